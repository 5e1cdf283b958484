/*
 * Tests HLog's line layout, level threshold, console colour, truncation, escaping, appending,
 * thread safety, sink redirection and classic-settings fallback. Most tests build a CapturedLog,
 * which points a fresh logger at a temporary folder and a tmpfile console, then reads both outputs
 * back. fileText reopens the log path on each call, and consoleText flushes and rewinds the
 * console stream. kStamp is the pattern every line must start with. Every check reads the file
 * right after the logging calls return, so each line is expected on disk by then.
 */
#include "support/HLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A logger writing into a private folder, its console captured in a temp file.
struct CapturedLog {
    // Declared first so it is destroyed last, after the logger that writes into it.
    QTemporaryDir dir;
    // Anonymous temporary stream handed to the logger as its console, so the console output can be
    // read back; it is closed in the destructor.
    std::FILE* console = std::tmpfile();
    std::unique_ptr<HLog> log;

    explicit CapturedLog(HLog::Options options = HLog::Options())
    {
        // Replaces any folder the caller chose, so each test writes only under its own temporary
        // directory; the logs subfolder does not exist yet.
        options.logDir = dir.path() + QStringLiteral("/logs");
        options.console = console;
        log.reset(new HLog(options));
    }
    ~CapturedLog() { std::fclose(console); }

    QByteArray fileText() const
    {
        QFile f(log->filePath());
        // A log that is absent or cannot be opened reads as empty, which the threshold and sink
        // tests rely on.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray consoleText() const
    {
        // Flushing before the rewind puts buffered writes into the stream; reading then starts
        // from the beginning, so each call returns the whole console text so far.
        std::fflush(console);
        std::rewind(console);
        QByteArray out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, console)) > 0)
            out.append(buf, int(n));
        return out;
    }
};

// Regex for the line prefix: [dd-dd dd:dd:dd] of digits followed by a literal [0]; the backslashes
// are doubled for the C++ literal.
const char* kStamp = "\\[\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\[0\\]";

} // namespace

TEST(HLog, LineLayoutWithDefaults)
{
    CapturedLog c;
    // With default options only the level and function appear in brackets, with no file name or
    // line number.
    c.log->error("BlendThread", 12, "BlendThread::BlendImage", nullptr, "memory not enough!");
    const QString line = QString::fromLatin1(c.fileText());
    // Anchored at both ends, so the file must hold exactly this one line ending in CR LF.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1\\[error\\]\\[BlendThread::BlendImage\\] memory not enough!\r\n$")
                                       .arg(QLatin1String(kStamp)))
                    .match(line)
                    .hasMatch())
        << line.toStdString();
    // Red on the console, the reset after CR LF.
    const QByteArray con = c.consoleText();
    EXPECT_TRUE(con.startsWith("\033[31m["));
    EXPECT_TRUE(con.endsWith("memory not enough!\r\n\033[0m"));
}

TEST(HLog, FileLineAndTagBrackets)
{
    HLog::Options o;
    o.showFile = true;
    o.showLine = true;
    o.colourOutput = false;
    CapturedLog c(o);
    // The tag io comes last in brackets, after the function; the printf-style arguments are
    // formatted, so n=%d with 3 gives n=3.
    c.log->warn("CPUTabWidget", 77, "CPUTabWidget::Read_PTS_File", "io", "n=%d", 3);
    const QString line = QString::fromLatin1(c.fileText());
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^%1\\[warn\\]\\[CPUTabWidget\\]\\[77\\]\\[CPUTabWidget::Read_PTS_File\\]\\[io\\] n=3\r\n$")
                        .arg(QLatin1String(kStamp)))
                    .match(line)
                    .hasMatch())
        << line.toStdString();
    EXPECT_EQ(c.consoleText(), c.fileText()); // no colour codes when colour is off
}

TEST(HLog, ThresholdLetsOnlyWarnAndErrorThrough)
{
    CapturedLog c;
    // The default threshold drops these three levels from both outputs.
    c.log->verbose("f", 1, "fn", nullptr, "v");
    c.log->info("f", 1, "fn", nullptr, "i");
    c.log->trace("f", 1, "fn", nullptr, "t");
    EXPECT_TRUE(c.fileText().isEmpty());
    EXPECT_TRUE(c.consoleText().isEmpty());
    c.log->warn("f", 1, "fn", nullptr, "w");
    c.log->error("f", 1, "fn", nullptr, "e");
    const QList<QByteArray> lines = c.fileText().split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty tail
    EXPECT_TRUE(lines[0].contains("[warn]"));
    EXPECT_TRUE(lines[1].contains("[error]"));
    EXPECT_TRUE(c.consoleText().startsWith("\033[33m")); // yellow warn
}

TEST(HLog, LowerThresholdWritesInfoUncoloured)
{
    HLog::Options o;
    // Threshold 1 lets info through; on the console its line starts with the reset code ESC[0m
    // instead of a colour.
    o.threshold = 1;
    CapturedLog c(o);
    c.log->info("f", 1, "fn", nullptr, "hello");
    EXPECT_TRUE(c.fileText().contains("[info][fn] hello\r\n"));
    EXPECT_TRUE(c.consoleText().startsWith("\033[0m["));
}

TEST(HLog, LongMessageIsCutAndStillEndsWithCrLf)
{
    CapturedLog c;
    const std::string big(10000, 'x');
    // The text goes through %s, so the 10000 bytes are formatted as data rather than used as the
    // format string.
    c.log->error("f", 1, "fn", nullptr, "%s", big.c_str());
    c.log->error("f", 1, "fn", nullptr, "after");
    const QList<QByteArray> lines = c.fileText().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].size() + 1, 4095); // with its LF: the 4096-byte buffer less its NUL
    // The cut removes message text, not the line ending: the byte before CR is still an x.
    EXPECT_TRUE(lines[0].endsWith("xxx\r"));
    // The next call writes a whole line of its own, so nothing from the cut line spills into it.
    EXPECT_TRUE(lines[1].endsWith("after\r"));
}

// Names from outside reach log lines (a manifest's output names, photo
// paths): their control characters are shown, never obeyed, on the console
// and in the file; a tab stays a tab.
TEST(HLog, ControlCharactersInMessagesAreEscaped)
{
    CapturedLog c;
    // The argument carries ESC, LF, CR and DEL; each is expected back as a \xNN escape in
    // lower-case hex, while the tab passes through unchanged.
    c.log->error("f", 1, "fn", nullptr, "cannot read %s", "evil\033[31mred\nwritten pano.jpg\r\x7f\tend");
    const QByteArray expected = "cannot read evil\\x1b[31mred\\x0awritten pano.jpg\\x0d\\x7f\tend\r\n";
    const QByteArray file = c.fileText();
    EXPECT_TRUE(file.endsWith(expected)) << file.toStdString();
    // Only the terminating LF remains, so the embedded newline cannot split the entry into two
    // lines.
    EXPECT_EQ(file.count('\n'), 1);
    const QByteArray con = c.consoleText();
    EXPECT_TRUE(con.contains(expected)) << con.toStdString();
    EXPECT_EQ(con.count('\033'), 2); // the line's own colour and its reset only
}

// A run that logs nothing (--version) leaves the last run's lines alone;
// one that logs adds its lines after them.
TEST(HLog, OpeningAppendsToAnExistingFile)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/logs");
    {
        // Seeds the default file name inside logDir; the inner scope closes the file before the
        // logger opens it.
        QFile f(dir.path() + "/logs/cpu.log.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content\r\n");
    }
    HLog::Options o;
    o.logDir = dir.path() + "/logs";
    o.consoleOutput = false;
    HLog log(o);
    log.error("f", 1, "fn", nullptr, "new line");
    QFile f(dir.path() + "/logs/cpu.log.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("old content\r\n")) << text.constData();
    EXPECT_TRUE(text.endsWith("new line\r\n")) << text.constData();
}

TEST(HLog, ManyThreadsNeverInterleave)
{
    HLog::Options o;
    o.consoleOutput = false;
    CapturedLog c(o);
    // 8 threads of 300 calls give 2400 lines, each long enough that mixed writes would break the
    // pattern.
    const int threads = 8, perThread = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                c.log->error("f", i, "fn", nullptr, "thread %d message %d %s", t, i, "payload-payload-payload");
        });
    for (auto& th : pool)
        th.join();
    const QList<QByteArray> lines = c.fileText().split('\n');
    // One line per call plus the empty tail after the last LF, so no line was lost or merged.
    ASSERT_EQ(lines.size(), threads * perThread + 1);
    QRegularExpression re(QStringLiteral("^%1\\[error\\]\\[fn\\] thread \\d+ message \\d+ payload-payload-payload\r$")
                              .arg(QLatin1String(kStamp)));
    // Every line must match whole; the order of lines across threads is not checked.
    for (int i = 0; i < threads * perThread; ++i)
        ASSERT_TRUE(re.match(QString::fromLatin1(lines[i])).hasMatch()) << lines[i].constData();
}

TEST(HLog, ProcessInstanceExists)
{
    // gLog must already exist without any test creating it.
    ASSERT_NE(gLog, nullptr);
}

// A host's sink gets every line (level, message, where from) and nothing
// reaches the console or a file; an empty sink goes back to them.
TEST(HLog, SinkTakesEveryLineInsteadOfConsoleAndFile)
{
    CapturedLog c;
    struct Line {
        qp::LogLevel level;
        std::string message, source;
    };
    std::vector<Line> lines;
    // While a sink is set it receives the message without stamp or brackets, the level, and a
    // source string.
    c.log->setSink([&](qp::LogLevel level, const std::string& message, const std::string& source) {
        lines.push_back({level, message, source});
    });
    c.log->warn("Stitcher", 3, "Stitcher::stitch", nullptr, "lens %d sees nothing", 2);
    // With an empty function name the source is the first argument, Output.
    c.log->error("Output", 4, "", nullptr, "disk full");
    // The threshold still applies before the sink, so this call never reaches it.
    c.log->info("f", 1, "fn", nullptr, "below the threshold");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, qp::LogLevel::Warn);
    EXPECT_EQ(lines[0].message, "lens 2 sees nothing");
    EXPECT_EQ(lines[0].source, "Stitcher::stitch");
    EXPECT_EQ(lines[1].level, qp::LogLevel::Error);
    EXPECT_EQ(lines[1].source, "Output"); // no function: the source file's tag
    EXPECT_TRUE(c.consoleText().isEmpty());
    EXPECT_TRUE(c.fileText().isEmpty());
    // Passing nullptr restores file and console output.
    c.log->setSink(nullptr);
    c.log->error("f", 1, "fn", nullptr, "back");
    EXPECT_TRUE(c.fileText().contains("back"));
}

// The widget's classic settings never override what the host chose.
TEST(HLog, ClassicSettingsOnlyWhenTheHostChoseNothing)
{
    QTemporaryDir dir;
    HLog::Options o;
    // No folder and no console, so the logger starts with no file path at all.
    o.logDir.clear();
    o.consoleOutput = false;
    HLog quiet(o);
    EXPECT_TRUE(quiet.filePath().isEmpty());
    quiet.useClassicSettings();
    // When nothing was chosen, useClassicSettings sets the relative path logs/cpu.log.txt.
    EXPECT_EQ(quiet.filePath(), QStringLiteral("logs/cpu.log.txt"));

    HLog chosen(o);
    // An explicitly set file is kept: useClassicSettings leaves it unchanged.
    chosen.setLogFile(dir.filePath("mine.log"));
    chosen.useClassicSettings();
    EXPECT_EQ(chosen.filePath(), dir.filePath("mine.log"));
}
