// Careful file handling (issue 16): regular files only, size limits,
// atomic writes that never follow a link and leave nothing behind.
#include "support/HLog.h"
#include "support/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Files that are absent or unreadable read as the marker <absent>, which differs from empty
// content.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList entries(const QString& dir)
{
    // Lists hidden names too, sorted, so leftover temporaries whose names start with a dot are
    // seen.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(SafeFile, FifoFolderAndDeviceAreRefusedWithoutBlocking)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    // A FIFO with no writer, so a blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray bytes;
    QString why;
    EXPECT_FALSE(qp::readRegularFile(fifo, 1000, &bytes, &why)); // returns at once
    EXPECT_TRUE(why.contains("is a FIFO")) << qPrintable(why);
    EXPECT_FALSE(qp::readRegularFile(dir.path(), 1000, &bytes, &why));
    EXPECT_TRUE(why.contains("is a folder")) << qPrintable(why);
    // /dev/zero has no end, so reading it as a file would never finish.
    EXPECT_FALSE(qp::readRegularFile("/dev/zero", 1000, &bytes, &why));
    EXPECT_TRUE(why.contains("is a device")) << qPrintable(why);
    EXPECT_FALSE(qp::readRegularFile(dir.filePath("absent"), 1000, &bytes, &why));
    EXPECT_TRUE(why.contains("does not exist")) << qPrintable(why);
    // regularFileProblem reports the same kind of reason without reading.
    EXPECT_TRUE(qp::regularFileProblem(fifo).contains("FIFO"));
    EXPECT_TRUE(qp::regularFileProblem(dir.path()).contains("folder"));
}

TEST(SafeFile, LargerThanTheLimitIsRefusedUnread)
{
    QTemporaryDir dir;
    QFile big(dir.filePath("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // The 4 GB file takes no real space, and the refusal has to come from its size before anything
    // is read.
    ASSERT_TRUE(big.resize(1LL << 32)); // sparse 4 GB
    big.close();
    QByteArray bytes;
    QString why;
    // A limit of 388 bytes; the label appears in the refusal text.
    EXPECT_FALSE(qp::readRegularFile(big.fileName(), 388, &bytes, &why, "calibration file"));
    EXPECT_TRUE(why.contains("more than any calibration file")) << qPrintable(why);
    write(dir.filePath("small"), "abc");
    // A file exactly at its limit, 3 bytes of 3, is accepted.
    EXPECT_TRUE(qp::readRegularFile(dir.filePath("small"), 3, &bytes, &why));
    EXPECT_EQ(bytes, QByteArray("abc"));
}

TEST(SafeFile, SameFileSeesSpellingsAndLinks)
{
    QTemporaryDir dir;
    write(dir.filePath("a.jpg"), "x");
    ASSERT_TRUE(QFile::link(dir.filePath("a.jpg"), dir.filePath("link.jpg")));
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath("a.jpg")).constData(),
                     QFile::encodeName(dir.filePath("hard.jpg")).constData()), 0);
    // A path that goes through ./ and ../ back into the same folder.
    EXPECT_TRUE(qp::sameFile(dir.filePath("a.jpg"), dir.path() + "/./../" + QDir(dir.path()).dirName() + "/a.jpg"));
    EXPECT_TRUE(qp::sameFile(dir.filePath("link.jpg"), dir.filePath("a.jpg")));
    // A hard link is a second name for the same file, and the two count as one.
    EXPECT_TRUE(qp::sameFile(dir.filePath("hard.jpg"), dir.filePath("a.jpg")));
    // A missing file never matches.
    EXPECT_FALSE(qp::sameFile(dir.filePath("absent.jpg"), dir.filePath("a.jpg")));
}

TEST(SafeFile, AtomicWriteReplacesALinkNotItsTarget)
{
    QTemporaryDir dir;
    write(dir.filePath("precious"), "mine");
    ASSERT_TRUE(QFile::link(dir.filePath("precious"), dir.filePath("out.dat")));
    // out.dat points at a real file; dangling.dat points at a name that does not exist.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("dangling.dat")));
    QString why;
    ASSERT_TRUE(qp::writeFileAtomic(dir.filePath("out.dat"), "new", &why)) << qPrintable(why);
    ASSERT_TRUE(qp::writeFileAtomic(dir.filePath("dangling.dat"), "new", &why)) << qPrintable(why);
    // The link's target keeps its bytes, because the link itself was replaced.
    EXPECT_EQ(read(dir.filePath("precious")), QByteArray("mine"));
    EXPECT_FALSE(QFileInfo(dir.filePath("out.dat")).isSymLink());
    EXPECT_EQ(read(dir.filePath("out.dat")), QByteArray("new"));
    // The dangling link's target was not created either.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere")));
    // No temporary files are left in the folder.
    EXPECT_EQ(entries(dir.path()), (QStringList{"dangling.dat", "out.dat", "precious"}));
}

TEST(SafeFile, KilledWriterLeavesTheTargetAndNoFile)
{
    QTemporaryDir dir;
    write(dir.filePath("pano.jpg"), "previous");
    // The child writes 1 MB into an AtomicFile and kills itself before committing; the parent then
    // checks what remains.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qp::AtomicFile file(dir.filePath("pano.jpg"));
        QString why;
        file.open(&why);
        const QByteArray data(1 << 20, 'n');
        file.write(data.constData(), data.size(), &why);
        ::kill(::getpid(), SIGKILL); // before the commit
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Confirms the child died from the signal rather than reaching _exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read(dir.filePath("pano.jpg")), QByteArray("previous"));
    // Only pano.jpg remains: the kill left no temporary name behind.
    EXPECT_EQ(entries(dir.path()), QStringList{"pano.jpg"});
}

TEST(SafeFile, StaleTemporaryOfADeadWriterIsRemovedByTheNext)
{
    QTemporaryDir dir;
    // A name of ours whose process is gone (pid beyond pid_max is never alive).
    write(dir.filePath(".pano.jpg.quadpano-99999999-0"), "half");
    // Same naming as the line above, but pid 1 is always running, so this file must survive.
    write(dir.filePath(".pano.jpg.quadpano-1-0"), "pid 1 is alive: kept");
    QString why;
    ASSERT_TRUE(qp::writeFileAtomic(dir.filePath("pano.jpg"), "whole", &why)) << qPrintable(why);
    // Only the file of the dead pid was removed.
    EXPECT_EQ(entries(dir.path()), (QStringList{".pano.jpg.quadpano-1-0", "pano.jpg"}));
}

TEST(SafeFile, FailedWriteNamesPathAndReason)
{
    QString why;
    // The folder is missing, so the message must include the path and the system's error text.
    EXPECT_FALSE(qp::writeFileAtomic("/nonexistent-folder/x.jpg", "x", &why));
    EXPECT_TRUE(why.contains("/nonexistent-folder/x.jpg")) << qPrintable(why);
    EXPECT_TRUE(why.contains("No such file or directory")) << qPrintable(why);
    EXPECT_FALSE(qp::folderWriteProblem("/nonexistent-folder").isEmpty());
    QTemporaryDir dir;
    // A writable folder yields an empty problem string.
    EXPECT_TRUE(qp::folderWriteProblem(dir.path()).isEmpty());
    EXPECT_EQ(entries(dir.path()), QStringList()); // the probe left nothing
}

TEST(SafeFile, LongPathsAreCutForMessages)
{
    // 100000 characters must shrink to at most 220 and mention a count in characters; short paths
    // come back unchanged.
    const QString path(100000, QLatin1Char('a'));
    const QString shown = qp::displayPath(path);
    EXPECT_LE(shown.size(), 220);
    EXPECT_TRUE(shown.contains("characters"));
    EXPECT_EQ(qp::displayPath("short"), QString("short"));
}

// Finding 6: the log is opened without following a link, only as a regular
// file, and a process-wide logger that logs nothing touches no file.
TEST(HLogFile, LinkOrFifoAtTheLogIsNotWritten)
{
    QTemporaryDir dir;
    write(dir.filePath("precious"), "mine");
    ASSERT_TRUE(QFile::link(dir.filePath("precious"), dir.filePath("link.log")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.log")).constData(), 0600), 0);
    // Each name gets its own logger, which tries to write one line.
    for (const char* name : {"link.log", "fifo.log"}) {
        HLog::Options o;
        o.logFile = dir.filePath(name);
        o.consoleOutput = false;
        HLog log(o); // must not block on the FIFO either
        log.error("f", 1, "fn", nullptr, "a line");
    }
    // The link's target keeps its bytes.
    EXPECT_EQ(read(dir.filePath("precious")), QByteArray("mine"));
}

TEST(HLogFile, LazyLoggerTouchesNothingUntilItWrites)
{
    QTemporaryDir dir;
    HLog::Options o;
    o.logDir = dir.filePath("logs");
    // openLazily delays creating the folder and the file until the first line.
    o.openLazily = true;
    o.consoleOutput = false;
    HLog log(o);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("logs")));
    log.error("f", 1, "fn", nullptr, "now");
    EXPECT_TRUE(read(dir.filePath("logs/cpu.log.txt")).contains("now"));
    // Changing the file while opening lazily creates nothing until the next write.
    log.setLogFile(dir.filePath("state/quadpano/cpu.log.txt"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("state")));
    log.error("f", 1, "fn", nullptr, "there");
    EXPECT_TRUE(read(dir.filePath("state/quadpano/cpu.log.txt")).contains("there"));
}

TEST(HLogFile, ColourOnlyOnATerminal)
{
    QTemporaryDir dir;
    std::FILE* console = std::tmpfile();
    HLog::Options o;
    o.logDir = dir.filePath("logs");
    o.console = console;
    // Colour only when the console is a terminal; a tmpfile is not one, so no ESC byte may appear.
    o.colourOnlyOnTerminal = true;
    HLog log(o);
    log.error("f", 1, "fn", nullptr, "plain");
    std::fflush(console);
    std::rewind(console);
    // Zero-filled with one byte kept spare, so buf stays NUL-terminated for find.
    char buf[256] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, console);
    std::fclose(console);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(std::string(buf).find('\033'), std::string::npos) << buf;
}

} // namespace
