#include "support/HLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstring>

HLog* gLog = new HLog();

HLog::HLog() { construct(Options()); }

HLog::HLog(const Options& options) { construct(options); }

HLog::~HLog()
{
    delete file;
    delete[] lineBuffer;
}

void HLog::construct(const Options& options)
{
    threshold = options.threshold;
    consoleOutput = options.consoleOutput;
    fileOutput = false;
    showFile = options.showFile;
    showLine = options.showLine;
    showFunction = options.showFunction;
    colourOutput = options.colourOutput;
    console = options.console;
    setLogDir(options.logDir);
    fileOutput = true;
    file = new QFile(filePath_);
    // WriteOnly alone: a log file holds the lines of the current process only.
    file->open(QIODevice::WriteOnly);
    lineBuffer = new char[lineBufferSize];
}

void HLog::setLogDir(const QString& directory)
{
    QDir(QDir::currentPath()).mkpath(directory);
    filePath_ = QStringLiteral("%1/cpu.log.txt").arg(directory);
}

const char* HLog::levelName(int level)
{
    switch (level) {
    case Verbose: return "verbose";
    case Info: return "info";
    case Trace: return "trace";
    case Warn: return "warn";
    case Error: return "error";
    default: return "default";
    }
}

#define QP_HLOG_ENTRY(name, value)                                                                 \
    void HLog::name(const char* sourceFile, int line, const char* function, const char* tag,       \
                    const char* format, ...)                                                       \
    {                                                                                              \
        if (threshold > value)                                                                     \
            return;                                                                                \
        va_list arguments;                                                                         \
        va_start(arguments, format);                                                               \
        output(value, sourceFile, line, function, tag, format, arguments);                         \
        va_end(arguments);                                                                         \
    }

QP_HLOG_ENTRY(verbose, Verbose)
QP_HLOG_ENTRY(info, Info)
QP_HLOG_ENTRY(trace, Trace)
QP_HLOG_ENTRY(warn, Warn)
QP_HLOG_ENTRY(error, Error)
#undef QP_HLOG_ENTRY

namespace {
// Appends a formatted piece to buf[used..limit); returns the new length, never past limit.
int appendv(char* buf, int used, int limit, const char* format, va_list arguments)
{
    if (used >= limit)
        return used;
    const int n = std::vsnprintf(buf + used, static_cast<size_t>(limit - used), format, arguments);
    if (n < 0)
        return used;
    return used + n < limit ? used + n : limit - 1; // vsnprintf keeps one byte for the NUL
}

int append(char* buf, int used, int limit, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    used = appendv(buf, used, limit, format, arguments);
    va_end(arguments);
    return used;
}
} // namespace

void HLog::output(int level, const char* sourceFile, int line, const char* function,
                  const char* tag, const char* format, va_list arguments)
{
    QMutexLocker lock(&mutex);
    const char* name = levelName(level);
    const QByteArray stamp =
        QDateTime::currentDateTime().toString(QString::fromStdString(timeFormat)).toLocal8Bit();

    // Room for CR LF and the NUL is kept back, so a long message is cut but
    // the line still ends as every line does.
    const int limit = lineBufferSize - 2;
    int used = 0;
    used = append(lineBuffer, used, limit, "[%s][%d]", stamp.constData(), 0);
    used = append(lineBuffer, used, limit, "[%s]", name);
    if (showFile)
        used = append(lineBuffer, used, limit, "[%s]", sourceFile ? sourceFile : "");
    if (showLine)
        used = append(lineBuffer, used, limit, "[%d]", line);
    if (showFunction)
        used = append(lineBuffer, used, limit, "[%s]", function ? function : "");
    if (tag)
        used = append(lineBuffer, used, limit, "[%s]", tag);
    used = append(lineBuffer, used, limit, " ");
    used = appendv(lineBuffer, used, limit, format, arguments);
    lineBuffer[used++] = '\r';
    lineBuffer[used++] = '\n';
    lineBuffer[used] = '\0';

    std::FILE* out = console ? console : stdout;
    if (consoleOutput) {
        if (colourOutput) {
            switch (level) {
            case Verbose:
            case Info:
            case Trace: std::fprintf(out, "\033[0m%s", lineBuffer); break;
            case Warn: std::fprintf(out, "\033[33m%s\033[0m", lineBuffer); break;
            case Error: std::fprintf(out, "\033[31m%s\033[0m", lineBuffer); break;
            default: break;
            }
        } else {
            std::fprintf(out, "%s", lineBuffer);
        }
    }
    if (fileOutput && file) {
        file->write(lineBuffer, used);
        file->flush();
    }
    std::fflush(out);
}
