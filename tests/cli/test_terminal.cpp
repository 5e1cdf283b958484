// The stitch's progress and warnings as a terminal and a pipe receive them:
// both on standard error; on a terminal one bar redrawn in place that moves
// within the steps and never goes back, a warning on a line of its own in
// plain words and the bar after it; on a pipe one line per step and no "\r".
// The log file keeps the warning with its time and source.
#include "common/IdealRig.h"
#include "common/TestUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qptest::CommandResult;
using qptest::runQuadpano;

// The library's warning for --gyro on a photo without an orientation record.
const char kWarning[] = "quadpano: warning: the panorama is not levelled: ";

struct TerminalRun {
    int exitCode = -1;
    QByteArray terminal; // standard error, a pseudo-terminal
    QByteArray out;      // standard output, a file
};

// Runs quadpano with standard error on a pseudo-terminal 200 columns wide
// and standard output into `outFile`.
TerminalRun runOnTerminal(const QStringList& args, const QString& workDir, const QString& outFile)
{
    TerminalRun run;
    QList<QByteArray> bytes;
    bytes << QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/quadpano"));
    for (const QString& a : args)
        bytes << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const QByteArray out = QFile::encodeName(outFile);
    const QByteArray dir = QFile::encodeName(workDir);

    struct winsize size {};
    size.ws_col = 200;
    size.ws_row = 50;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child < 0)
        return run;
    if (child == 0) {
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::chdir(dir.constData()) != 0)
            ::_exit(120);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            run.terminal.append(buffer, int(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the child's side is closed
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    run.out = qptest::readFile(outFile);
    return run;
}

class Terminal : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        ASSERT_TRUE(dir->isValid());
        for (int i = 0; i < 4; ++i) {
            QImage photo(64, 48, QImage::Format_RGB32);
            photo.fill(QColor(90 + 20 * i, 120, 150));
            ASSERT_TRUE(photo.save(file(QStringLiteral("lens%1.jpg").arg(i))));
        }
        ASSERT_TRUE(qp::writeCalibrationFile(file("rig.pts"), qptest::idealCalibration(64, 48)));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static QString file(const QString& name) { return dir->filePath(name); }
    // A stitch whose finishing step warns (--gyro, photo 0 has no record).
    static QStringList warningStitch(const QString& log, const QStringList& more = {})
    {
        QStringList args{"stitch", "--gyro", "--log", log, "--calib", file("rig.pts"), "-o", file("pano.jpg")};
        args << more;
        for (int i = 0; i < 4; ++i)
            args << file(QStringLiteral("lens%1.jpg").arg(i));
        return args;
    }
    // The log file keeps the warning with its time, level and source.
    static void expectLogged(const QString& log)
    {
        const QString text = QString::fromUtf8(qptest::readFile(log));
        static const QRegularExpression line(
            QStringLiteral(R"(\[\d\d-\d\d \d\d:\d\d:\d\d\]\[0\]\[warn\]\[qp::finishPanorama\] the panorama is not levelled: )"));
        EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
    }

    static QTemporaryDir* dir;
};
QTemporaryDir* Terminal::dir = nullptr;

TEST_F(Terminal, OnATerminalOneBarMovesWithinTheStepsAndAWarningHasItsOwnLine)
{
    const TerminalRun r = runOnTerminal(warningStitch(file("tty.log")), dir->path(), file("tty.out"));
    const QString tty = QString::fromLocal8Bit(r.terminal);
    ASSERT_EQ(r.exitCode, 0) << tty.toStdString();
    // Standard output: the result only.
    EXPECT_EQ(r.out, QByteArray("wrote ") + QFile::encodeName(file("pano.jpg")) + " (8000 x 4000)\n");

    // Every redraw starts at the line's start and erases it; percents never go back.
    static const QRegularExpression bar(QStringLiteral("\r\033\\[K\\[[#-]{30}\\] +(\\d+)%  \\d\\d:\\d\\d, (\\d\\d:\\d\\d|--:--) left  "));
    QList<int> percents;
    for (auto it = bar.globalMatch(tty); it.hasNext();)
        percents << it.next().captured(1).toInt();
    ASSERT_GE(percents.size(), 7) << tty.toStdString();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()))
        << tty.toStdString();
    EXPECT_EQ(percents.last(), 100);
    // Within the steps: some value the steps never report (they end at
    // 5, 10, 30, 40, 85, 95 and 100; the hemisphere blend alone takes seconds).
    const QList<int> stepEnds{0, 5, 10, 30, 40, 85, 95, 100};
    EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [&](int p) { return !stepEnds.contains(p); }))
        << tty.toStdString();
    EXPECT_TRUE(tty.contains(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d left")))) << "no time left shown";

    // The warning: the bar erased, the words alone on their line (the
    // terminal ends it with CR LF), then the bar again.
    const int at = tty.indexOf(QLatin1String(kWarning));
    ASSERT_GE(at, 0) << tty.toStdString();
    EXPECT_TRUE(at == 0 || tty.mid(at - 4, 4) == QLatin1String("\r\033[K") || tty.mid(at - 2, 2) == QLatin1String("\r\n"))
        << tty.mid(qMax(0, at - 80), 160).toStdString();
    const int end = tty.indexOf(QLatin1String("\r\n"), at);
    ASSERT_GT(end, at);
    const QString warning = tty.mid(at, end - at);
    EXPECT_FALSE(warning.contains(QLatin1Char('\033'))) << warning.toStdString();
    EXPECT_FALSE(warning.contains(QLatin1Char('\r'))) << warning.toStdString();
    EXPECT_TRUE(bar.match(tty, end).hasMatch()) << "no bar after the warning";
    // No colour, time or function name anywhere on the terminal.
    EXPECT_FALSE(tty.contains(QLatin1String("\033[3"))) << tty.toStdString();
    EXPECT_FALSE(tty.contains(QLatin1String("[warn]"))) << tty.toStdString();
    EXPECT_FALSE(tty.contains(QLatin1String("finishPanorama"))) << tty.toStdString();
    // The bar is gone at the end.
    EXPECT_TRUE(tty.endsWith(QLatin1String("\r\033[K"))) << tty.right(200).toStdString();
    expectLogged(file("tty.log"));
}

TEST_F(Terminal, OnAPipeOneLinePerStepAndTheWarningAsAPlainLine)
{
    const CommandResult r = runQuadpano(warningStitch(file("pipe.log")), dir->path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("wrote %1 (8000 x 4000)\n").arg(file("pano.jpg")));
    EXPECT_FALSE(r.err.contains(QLatin1Char('\r'))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1Char('\033'))) << r.err.toStdString();
    const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList progress;
    int warnings = 0;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("progress: ")))
            progress << line.section(QLatin1Char(' '), 1, 1);
        warnings += line.startsWith(QLatin1String(kWarning));
    }
    EXPECT_EQ(progress, QStringList({"5%", "10%", "30%", "40%", "85%", "95%", "100%"})) << r.err.toStdString();
    EXPECT_EQ(warnings, 1) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("[warn]"))) << r.err.toStdString();
    expectLogged(file("pipe.log"));

    // --quiet: neither progress nor the library's warning, which the log keeps.
    const CommandResult quiet = runQuadpano(warningStitch(file("quiet.log"), {"--quiet"}), dir->path());
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err.toStdString();
    EXPECT_TRUE(quiet.out.isEmpty()) << quiet.out.toStdString();
    EXPECT_FALSE(quiet.err.contains(QLatin1String("progress:"))) << quiet.err.toStdString();
    EXPECT_FALSE(quiet.err.contains(QLatin1String(kWarning))) << quiet.err.toStdString();
    expectLogged(file("quiet.log"));
}

// batch: the shot lines and the library's warning on standard error, plain,
// the summary on standard output, the warning whole in the log file.
TEST_F(Terminal, BatchOnAPipeWarnsAsAStitchDoes)
{
    QFile manifest(file("shots.jsonl"));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(R"({"photos": ["lens0.jpg", "lens1.jpg", "lens2.jpg", "lens3.jpg"], "output": "a.jpg"})" "\n");
    manifest.close();
    const CommandResult r = runQuadpano(
        {"batch", "--gyro", "--log", file("batch.log"), "--calib", file("rig.pts"), file("shots.jsonl"), "-o", file("out")},
        dir->path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1Char('\r'))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1Char('\033'))) << r.err.toStdString();
    const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^quadpano: warning: the panorama is not levelled: "))).size(), 1)
        << r.err.toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^\\[1/1\\] a.jpg: written "))).size(), 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QLatin1String("batch: 1 shots: 1 written"))) << r.out.toStdString();
    expectLogged(file("batch.log"));
}

} // namespace
