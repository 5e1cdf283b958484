#pragma once

#include "support/Export.h"
#include "support/Log.h"

#include <QMutex>
#include <QString>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#if defined(__GNUC__)
#define QP_PRINTF_CHECK __attribute__((format(printf, 6, 7)))
#else
#define QP_PRINTF_CHECK
#endif


// The system's one logger. Each call writes at most one line, to the host's
// sink (qp::setLogSink), or to the console (coloured by level) and a file,
// flushed at once. The process-wide instance is quiet until its host
// chooses: a sink, a file (our programs: the XDG state folder), or the
// widget's classic settings (the console and "logs/cpu.log.txt" in the
// working folder). A file is opened at its first line and appended to, so a
// process that logs nothing (--help) touches no file.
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
        // Open (create) the file at the first line instead of at once.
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

    // For hosts, before anything is logged: where the log goes (the file and
    // its folder are created at the first line and appended to; a link or
    // anything but a regular file there is never written; empty: no file),
    // the console stream (null: standard output) and whether lines go to the
    // console at all.
    void setLogFile(const QString& path);
    void setConsole(std::FILE* stream);
    void setConsoleOutput(bool on);
    // Every line to `sink` only (the console and file are left alone); empty: back to them.
    void setSink(qp::LogSink sink);
    void setThreshold(int level);
    // The widget's classic settings (console, "logs/cpu.log.txt" in the
    // working folder), unless the host has chosen a sink, file or console.
    void useClassicSettings();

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
    std::shared_ptr<const qp::LogSink> sink;
    bool hostChose = false; // a sink, file or console set by the host
};

// The process-wide instance, created (quiet) while the library loads.
QUADPANO_EXPORT extern HLog* gLog;

// Call-site helpers: source file tag and qualified function name are given by the caller.
#define QP_LOG_INFO(file, func, ...) gLog->info(file, __LINE__, func, nullptr, __VA_ARGS__)
#define QP_LOG_WARN(file, func, ...) gLog->warn(file, __LINE__, func, nullptr, __VA_ARGS__)
#define QP_LOG_ERROR(file, func, ...) gLog->error(file, __LINE__, func, nullptr, __VA_ARGS__)

// For hosts: Qt's own debug and warning messages go to the log file only
// (warnings as warn lines), not to the console; a fatal one still ends the
// process with its text on standard error.
QUADPANO_EXPORT void routeQtMessagesToLog();
