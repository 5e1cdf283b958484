#include "Terminal.h"

#include "Commands.h"
#include "Names.h"
#include "pipeline/Stitcher.h"
#include "support/HLog.h"
#include "support/Log.h"

#include <QtGlobal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qpcli {

StatusLine& StatusLine::instance()
{
    static StatusLine line(::isatty(::fileno(stderr)) == 1);
    return line;
}

StatusLine::StatusLine(bool terminal) : terminal(terminal) {}

void StatusLine::show(const QString& text)
{
    if (!terminal)
        return;
    int columns = 80;
    struct winsize size {};
    if (::ioctl(::fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        columns = size.ws_col;
    std::lock_guard<std::mutex> lock(mutex);
    // One column short of the width: a line that fills it would wrap on some terminals.
    current = escapedForDisplay(text).left(qMax(10, columns - 1));
    erase();
    redraw();
}

void StatusLine::print(const QString& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    erase();
    printLine(stderr, line);
    redraw();
}

void StatusLine::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    erase();
    current.clear();
}

void StatusLine::erase()
{
    if (!drawn)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}

void StatusLine::redraw()
{
    if (!terminal || current.isEmpty())
        return;
    std::fputs(current.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    drawn = true;
}

namespace {

// The log file as the library would write it without a sink: each line with
// its time, level and source.
std::shared_ptr<HLog> fileLogLikeTheLibrarys()
{
    HLog::Options options;
    options.consoleOutput = false;
    options.logDir.clear();
    options.logFile = gLog->filePath();
    options.openLazily = true;
    options.threshold = HLog::Verbose; // the library's own threshold chose the lines already
    return std::make_shared<HLog>(options);
}

} // namespace

ConsoleLog::ConsoleLog(bool console)
{
    gLog->setConsoleOutput(false);
    const std::shared_ptr<HLog> file = fileLogLikeTheLibrarys();
    qp::setLogSink([file, console](qp::LogLevel level, const std::string& message, const std::string& source) {
        const char* function = source.c_str();
        if (level >= qp::LogLevel::Error)
            file->error("", 0, function, nullptr, "%s", message.c_str());
        else if (level >= qp::LogLevel::Warn)
            file->warn("", 0, function, nullptr, "%s", message.c_str());
        else
            file->info("", 0, function, nullptr, "%s", message.c_str());
        // Qt's own messages stay in the file (a normal run prints none), and
        // so does the core's summary of a failed stitch: the command says
        // that itself, once.
        if (!console || level < qp::LogLevel::Warn || source == "Qt" || source == "Stitcher::stitch")
            return;
        const QString text = QString::fromStdString(message);
        StatusLine::instance().print(level >= qp::LogLevel::Error ? Words::tr("quadpano: error: %1").arg(text)
                                                                  : Words::tr("quadpano: warning: %1").arg(text));
    });
}

ConsoleLog::~ConsoleLog()
{
    qp::setLogSink(nullptr);
}

void StitchClock::restart()
{
    clock.restart();
    reportedPercent = 0;
    reportedAtMs = 0;
    shown = 0.0;
}

void StitchClock::stepEnded(int percent)
{
    reportedPercent = percent;
    reportedAtMs = clock.elapsed();
    shown = qMax(shown, double(percent));
}

double StitchClock::percent()
{
    if (reportedPercent >= 100 || reportedPercent <= 0)
        return shown; // done, or no pace known yet
    const int step = qp::stitchStepRunningAt(reportedPercent);
    if (step >= qp::kStitchSteps)
        return shown;
    const int end = qp::kStitchStepTable[step].percent;
    const double msPerPercent = double(qMax<qint64>(1, reportedAtMs)) / reportedPercent;
    const double expected = (end - reportedPercent) * msPerPercent;
    const double share = (clock.elapsed() - reportedAtMs) / expected;
    // At the pace so far up to 90 % of the step, then ever slower: a step
    // that takes longer than its share never shows as ended.
    const double f = share <= 0.9 ? share : 1.0 - 0.1 * std::exp(-(share - 0.9) / 0.1);
    shown = qMax(shown, reportedPercent + (end - reportedPercent) * f);
    return shown;
}

qint64 StitchClock::remainingMs()
{
    const double p = percent();
    if (p <= 0.0)
        return -1;
    return qint64(double(clock.elapsed()) * (100.0 - p) / p);
}

QString clockText(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

Ticker::Ticker(bool on, std::function<void()> tick)
{
    if (!on)
        return;
    thread = std::thread([this, tick] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return ended; })) {
            lock.unlock();
            tick();
            lock.lock();
        }
    });
}

void Ticker::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

} // namespace qpcli
