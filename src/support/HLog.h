#pragma once

#include "support/Export.h"

#include <QMutex>
#include <QString>
#include <cstdarg>
#include <cstdio>
#include <string>

#if defined(__GNUC__)
#define QP_PRINTF_CHECK __attribute__((format(printf, 6, 7)))
#else
#define QP_PRINTF_CHECK
#endif

class QFile;

// The system's one logger. Each call writes at most one line, to standard
// output (coloured by level) and to "logs/cpu.log.txt", flushed at once.
class QUADPANO_EXPORT HLog {
public:
    enum Level { Verbose = 1, Info = 2, Trace = 4, Warn = 8, Error = 15 };

    // What a test may change; the process-wide instance uses the defaults.
    struct Options {
        int threshold = 8;
        bool consoleOutput = true;
        bool showFile = false;
        bool showLine = false;
        bool showFunction = true;
        bool colourOutput = true;
        QString logDir = QStringLiteral("logs");
        std::FILE* console = nullptr; // null: standard output
    };

    HLog();
    explicit HLog(const Options& options);
    HLog(const HLog&) = delete;
    HLog& operator=(const HLog&) = delete;
    // Not virtual on purpose: the process-wide instance is never deleted;
    // instances made by tests are deleted through their own type.
    ~HLog();

    virtual void verbose(const char* sourceFile, int line, const char* function, const char* tag,
                         const char* format, ...) QP_PRINTF_CHECK;
    virtual void info(const char* sourceFile, int line, const char* function, const char* tag,
                      const char* format, ...) QP_PRINTF_CHECK;
    virtual void trace(const char* sourceFile, int line, const char* function, const char* tag,
                       const char* format, ...) QP_PRINTF_CHECK;
    virtual void warn(const char* sourceFile, int line, const char* function, const char* tag,
                      const char* format, ...) QP_PRINTF_CHECK;
    virtual void error(const char* sourceFile, int line, const char* function, const char* tag,
                       const char* format, ...) QP_PRINTF_CHECK;

    QString filePath() const { return filePath_; }
    static const char* levelName(int level);

private:
    void output(int level, const char* sourceFile, int line, const char* function, const char* tag,
                const char* format, va_list arguments);
    void setLogDir(const QString& directory);
    void construct(const Options& options);

    int threshold = 8;
    bool consoleOutput = true;
    bool fileOutput = false;
    bool showFile = false;
    bool showLine = false;
    bool showFunction = true;
    bool colourOutput = true;
    QFile* file = nullptr;
    char* lineBuffer = nullptr;
    int lineBufferSize = 4096;
    std::string timeFormat = "MM-dd hh:mm:ss";
    QString filePath_;
    QMutex mutex;
    std::FILE* console = nullptr;
};

// The process-wide instance, created while the library loads.
QUADPANO_EXPORT extern HLog* gLog;

// Call-site helpers: source file tag and qualified function name are given by the caller.
#define QP_LOG_INFO(file, func, ...) gLog->info(file, __LINE__, func, nullptr, __VA_ARGS__)
#define QP_LOG_WARN(file, func, ...) gLog->warn(file, __LINE__, func, nullptr, __VA_ARGS__)
#define QP_LOG_ERROR(file, func, ...) gLog->error(file, __LINE__, func, nullptr, __VA_ARGS__)
