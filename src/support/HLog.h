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


// The system's one logger. Each call writes at most one line, to standard
// output (coloured by level) and to "logs/cpu.log.txt", flushed at once.
// The process-wide instance opens its file at the first line, so a process
// that logs nothing (--help) touches no file; our hosts point it at the XDG
// state folder first (setLogFile).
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
        QString logFile;              // a full path instead of logDir/cpu.log.txt
        std::FILE* console = nullptr; // null: standard output
        // Colour codes only when the console is a terminal.
        bool colourOnlyOnTerminal = false;
        // Open (create, empty) the file at the first line instead of at once.
        bool openLazily = false;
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

    QString filePath() const;

    // For hosts, before anything is logged: where the log goes (the file is
    // created or emptied at once, its folder created; a link or anything but
    // a regular file there is neither emptied nor written), the console stream (null:
    // standard output) and whether lines go to the console at all.
    void setLogFile(const QString& path);
    void setConsole(std::FILE* stream);
    void setConsoleOutput(bool on);

    // A warn-level line to the log file only (hosts route Qt's own warnings
    // here, so that a normal run prints none).
    void fileWarning(const char* function, const QString& message);
    static const char* levelName(int level);

private:
    void output(int level, const char* sourceFile, int line, const char* function, const char* tag,
                const char* format, va_list arguments, bool toConsole = true);
    void outputFileOnly(int level, const char* function, const char* format, ...);
    void setLogDir(const QString& directory);
    void construct(const Options& options);
    void openFile(); // with mutex held
    void closeFile();

    int threshold = 8;
    bool consoleOutput = true;
    bool fileOutput = false;
    bool showFile = false;
    bool showLine = false;
    bool showFunction = true;
    bool colourOutput = true;
    int fileFd = -1;
    bool fileTried = false; // opened, or failed to open, once
    bool colourOnlyOnTerminal = false;
    char* lineBuffer = nullptr;
    int lineBufferSize = 4096;
    std::string timeFormat = "MM-dd hh:mm:ss";
    QString filePath_;
    mutable QMutex mutex;
    std::FILE* console = nullptr;
};

// The process-wide instance, created while the library loads.
QUADPANO_EXPORT extern HLog* gLog;

// Call-site helpers: source file tag and qualified function name are given by the caller.
#define QP_LOG_INFO(file, func, ...) gLog->info(file, __LINE__, func, nullptr, __VA_ARGS__)
#define QP_LOG_WARN(file, func, ...) gLog->warn(file, __LINE__, func, nullptr, __VA_ARGS__)
#define QP_LOG_ERROR(file, func, ...) gLog->error(file, __LINE__, func, nullptr, __VA_ARGS__)

// For hosts: Qt's own debug and warning messages go to the log file only
// (warnings as warn lines), not to the console; a fatal one still ends the
// process with its text on standard error.
QUADPANO_EXPORT void routeQtMessagesToLog();
