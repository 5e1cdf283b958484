#pragma once

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Standard error as the commands share it with the library's warnings:
// progress and warnings go there, results to standard output.
namespace qpcli {

// On a terminal, one status line (the progress bar) redrawn in place; every
// other line printed clears it first and brings it back after, so nothing is
// ever written onto the bar. Elsewhere there is no status line and no "\r":
// lines only. Safe to call from any thread.
class StatusLine {
public:
    // The process's one status line: the log sink and the commands share it.
    static StatusLine& instance();

    bool onTerminal() const { return terminal; }
    // Shows `text` as the status line (nothing off a terminal); cut to the
    // terminal's width, so that it never wraps.
    void show(const QString& text);
    // One line of its own on standard error, above the status line.
    void print(const QString& line);
    // Removes the status line (before the results are printed).
    void clear();

    // For tests of the drawing: the status line on `terminal` or not.
    explicit StatusLine(bool terminal);

private:
    void erase();  // with the lock held
    void redraw(); // with the lock held
    std::mutex mutex;
    const bool terminal;
    QString current;
    bool drawn = false;
};

// While it lives, the library's warnings and errors (and the host's own
// log lines) reach standard error as "quadpano: warning: ..." lines above
// the status line, without colours, times or function names; the log file
// keeps them whole, with their time and source. With `console` false (--quiet)
// they go to the log file only.
class ConsoleLog {
public:
    explicit ConsoleLog(bool console);
    ~ConsoleLog();
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;
};

// The progress of one stitch as a bar shows it: between two reported steps
// it moves on at the pace the steps so far took, by the share of the time the
// step table gives the running step, and it slows down before the step's end
// rather than pass it. Never goes backwards.
class StitchClock {
public:
    StitchClock() { clock.start(); }
    void restart();
    // The stitch reported the end of the step that closes at `percent`.
    void stepEnded(int percent);
    // 0 .. 100, smooth.
    double percent();
    qint64 elapsedMs() const { return clock.elapsed(); }
    // The time left, from the pace so far; -1 while unknown.
    qint64 remainingMs();
    // The last percent the stitch reported.
    int reported() const { return reportedPercent; }

private:
    QElapsedTimer clock;
    int reportedPercent = 0;
    qint64 reportedAtMs = 0;
    double shown = 0.0;
};

// m:ss (h:mm:ss from an hour).
QString clockText(qint64 ms);

// Calls `tick` on its own thread every quarter second while it lives (not at
// all when `on` is false): the bar's clock runs on while a step works.
class Ticker {
public:
    Ticker(bool on, std::function<void()> tick);
    ~Ticker() { stop(); }
    // No tick after it returns.
    void stop();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
    std::thread thread;
};

} // namespace qpcli
