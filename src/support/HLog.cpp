/*
 * Formats log lines under one mutex and sends each one either to a host sink or to a console
 * stream and an append-only file. The five level entry points drop a line below the threshold,
 * then hand the arguments to output(). output() gives the bare message to the sink outside the
 * lock, or builds a bracketed line in the shared lineBuffer, escapes its control characters,
 * colours it for a terminal and writes it to the file, which it opens once, lazily. The setters
 * mark hostChose, so useClassicSettings() gives way to a host's choice, and the qp:: functions and
 * routeQtMessagesToLog() all act on gLog.
 */
#include "support/HLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A message may carry names from outside (file names, manifest entries):
// control characters are written as \xNN, so that none can move the
// terminal's cursor, colour it or forge a line of its own. Tabs stay.
int escapeControls(char* buffer, int from, int used, int limit)
{
    // Rebuilds buffer[from..used) in a string and copies it back, cut at limit, returning the new
    // end. For example, ESC (0x1b) becomes the four characters \x1b (c >> 4 is 1, c & 15 is 11,
    // giving 'b'), so a message made of control bytes can grow up to fourfold before the cut.
    static const char hex[] = "0123456789abcdef";
    std::string escaped;
    for (int i = from; i < used; ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            escaped += "\\x";
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        } else {
            escaped += static_cast<char>(c);
        }
    }
    const int n = std::min(static_cast<int>(escaped.size()), limit - from);
    std::memcpy(buffer + from, escaped.data(), static_cast<size_t>(n));
    return from + n;
}

// Quiet until the host chooses: no console, no file.
HLog::Options processOptions()
{
    // Starts from the Options defaults, so the threshold stays 8 (Warn), then turns off the
    // console and drops the default "logs" folder, so no file path is set. openLazily means a path
    // chosen later is only created when the first line arrives.
    HLog::Options o;
    o.consoleOutput = false;
    o.logDir.clear();
    o.colourOnlyOnTerminal = true;
    o.openLazily = true;
    return o;
}
} // namespace

// Built during static initialisation with the quiet options and never deleted, so gLog stays
// usable while other objects are being torn down.
HLog* gLog = new HLog();

HLog::HLog() { construct(processOptions()); }

HLog::HLog(const Options& options) { construct(options); }

HLog::~HLog()
{
    closeFile();
    delete[] lineBuffer;
}

QString HLog::filePath() const
{
    QMutexLocker lock(&mutex);
    return filePath_;
}

void HLog::closeFile()
{
    // Safe to call twice: fileFd is reset to -1, which output() reads as "no open file".
    if (fileFd >= 0)
        ::close(fileFd);
    fileFd = -1;
}

void HLog::setLogFile(const QString& path)
{
    QMutexLocker lock(&mutex);
    // Clearing fileTried makes the next line open the new path; an empty path turns file output
    // off entirely.
    closeFile();
    filePath_ = path;
    fileTried = false;
    fileOutput = !path.isEmpty();
    hostChose = true;
}

void HLog::setConsole(std::FILE* stream)
{
    QMutexLocker lock(&mutex);
    console = stream;
    hostChose = true;
}

void HLog::setConsoleOutput(bool on)
{
    QMutexLocker lock(&mutex);
    consoleOutput = on;
    hostChose = true;
}

void HLog::setSink(qp::LogSink newSink)
{
    QMutexLocker lock(&mutex);
    // An empty function is stored as a null pointer so that output()'s `if (sink)` test falls
    // through to the console and file. A shared_ptr lets output() keep its copy alive while it
    // calls the sink unlocked, even if another thread replaces the sink meanwhile.
    sink = newSink ? std::make_shared<const qp::LogSink>(std::move(newSink)) : nullptr;
    hostChose = true;
}

// Unlike the other setters this does not set hostChose, so a threshold alone does not block
// useClassicSettings().
void HLog::setThreshold(int level)
{
    QMutexLocker lock(&mutex);
    threshold = level;
}

void HLog::useClassicSettings()
{
    QMutexLocker lock(&mutex);
    // Any earlier host call to setLogFile, setConsole, setConsoleOutput or setSink wins over the
    // classic settings.
    if (hostChose)
        return;
    consoleOutput = true;
    closeFile();
    // The relative path "logs/cpu.log.txt" is resolved against the working folder at the moment
    // the file is opened.
    setLogDir(QStringLiteral("logs"));
    fileTried = false;
    fileOutput = true;
}

void HLog::openFile()
{
    // Set before any check so that a failed open is not retried on every line; only setLogFile()
    // and useClassicSettings() clear it.
    fileTried = true;
    if (filePath_.isEmpty())
        return;
    const QFileInfo info(filePath_);
    QDir().mkpath(info.path());
    // Never through a link, never anything but a regular file (a FIFO would
    // block, a device is not ours). Appended to: a run that logs nothing
    // leaves the last run's lines alone.
    const int fd = ::open(QFile::encodeName(filePath_).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fileFd = fd;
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
    colourOnlyOnTerminal = options.colourOnlyOnTerminal;
    // An explicit logFile takes precedence over logDir; with both empty, fileOutput stays false.
    if (!options.logFile.isEmpty())
        filePath_ = options.logFile;
    else if (!options.logDir.isEmpty())
        setLogDir(options.logDir);
    fileOutput = !filePath_.isEmpty();
    lineBuffer = new char[lineBufferSize];
    // Without openLazily the file is created here at once, even if nothing is ever logged.
    if (fileOutput && !options.openLazily)
        openFile();
}

void HLog::setLogDir(const QString& directory)
{
    // Only sets the path; each caller decides fileOutput and fileTried itself.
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

// The threshold check runs before any formatting or locking. For example, with threshold 8, info
// (2) and trace (4) are dropped, while warn (8) and error (15) pass.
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
    // Example: limit 4094 and used 4090 give vsnprintf 4 bytes, so it writes 3 characters and a
    // NUL but returns the full length, say 10. Since 4100 is not below the limit, the result is
    // 4093, the last written character.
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

void HLog::fileWarning(const char* function, const QString& message)
{
    if (threshold > Warn)
        return;
    // The message goes in through "%s", so a percent sign in Qt's text is never read as a format
    // directive.
    outputFileOnly(Warn, function, "%s", message.toLocal8Bit().constData());
}

void HLog::outputFileOnly(int level, const char* function, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // toConsole false keeps the line off the console; if a sink is set, the sink still receives
    // it, because output() checks the sink first.
    output(level, "", 0, function, nullptr, format, arguments, false);
    va_end(arguments);
}

void HLog::output(int level, const char* sourceFile, int line, const char* function,
                  const char* tag, const char* format, va_list arguments, bool toConsole)
{
    QMutexLocker lock(&mutex);
    if (sink) {
        // The host's sink gets the message alone, called without the lock so
        // that it may log or take its time.
        const std::shared_ptr<const qp::LogSink> to = sink;
        // The sink's text is neither escaped nor given a line end, and is cut at the buffer size.
        // Its source is the function name, or the source file when the function is empty.
        const int n = appendv(lineBuffer, 0, lineBufferSize, format, arguments);
        const std::string message(lineBuffer, size_t(n));
        const std::string source = function && *function ? function : (sourceFile ? sourceFile : "");
        lock.unlock();
        (*to)(qp::LogLevel(level), message, source);
        return;
    }
    // With no destination, the method returns before the cost of formatting the timestamp.
    if (!consoleOutput && !fileOutput)
        return;
    const char* name = levelName(level);
    const QByteArray stamp =
        QDateTime::currentDateTime().toString(QString::fromStdString(timeFormat)).toLocal8Bit();

    // Room for CR LF and the NUL is kept back, so a long message is cut but
    // the line still ends as every line does.
    const int limit = lineBufferSize - 2;
    int used = 0;
    // The layout is [stamp][0][level], then [file], [line] and [function] as configured, then
    // [tag] when one is given, a space, and the message.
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
    // Only the formatted message is escaped; the bracketed prefix is left as built.
    const int messageStart = used;
    used = appendv(lineBuffer, used, limit, format, arguments);
    used = escapeControls(lineBuffer, messageStart, used, limit);
    lineBuffer[used++] = '\r';
    lineBuffer[used++] = '\n';
    lineBuffer[used] = '\0';

    std::FILE* out = console ? console : stdout;
    if (consoleOutput && toConsole) {
        // Colour is used when colourOutput is on and either terminal-only colouring is off or the
        // stream is a tty; a level outside the five prints nothing on this path.
        if (colourOutput && (!colourOnlyOnTerminal || ::isatty(::fileno(out)) == 1)) {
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
    // The lazy open happens here, at the first line that needs a file; fileTried stops a failed
    // open from being repeated.
    if (fileOutput && !fileTried)
        openFile();
    if (fileOutput && fileFd >= 0) {
        const char* p = lineBuffer;
        int left = used;
        // Loops to finish partial writes; an error or zero-byte write drops the rest of the line.
        while (left > 0) {
            const ssize_t n = ::write(fileFd, p, static_cast<size_t>(left));
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<int>(n);
        }
    }
    // Flushes the console stream (standard output when none is set) after every line, even when
    // the line only went to the file.
    std::fflush(out);
}

namespace {
// Debug and info messages are dropped. A fatal message is printed to stderr and aborts the
// process, as Qt's own handler would end it. Warnings and critical messages become warn lines in
// the file only.
void qtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        return;
    case QtFatalMsg:
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
        std::abort();
    default:
        if (gLog)
            gLog->fileWarning("Qt", message);
    }
}
} // namespace

void routeQtMessagesToLog()
{
    // Replaces Qt's message handler for the whole process.
    qInstallMessageHandler(qtMessageToLog);
}

namespace qp {

void setLogSink(LogSink sink)
{
    gLog->setSink(std::move(sink));
}

void setLogFile(const std::filesystem::path& file)
{
    // The path is passed as UTF-8 text, then stored and opened through HLog::setLogFile.
    gLog->setLogFile(QString::fromStdString(file.u8string()));
}

void setLogLevel(LogLevel level)
{
    // LogLevel values match HLog::Level numerically, so the cast keeps the same ordering.
    gLog->setThreshold(int(level));
}

} // namespace qp
