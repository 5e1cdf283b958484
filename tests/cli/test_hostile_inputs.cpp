// The table of hostile cases (issue 16): every way of feeding the quadpano
// command something a user or an attacker might give it, one row each, with
// the exit code, the words the message must hold, and the files that must
// not exist or must be unchanged afterwards. A new fault found gets a row.
//
// Rows that need a small full file system or a read-only one mount a tmpfs
// and are skipped where that is not allowed (not root, no mount). Kills at
// exact moments of a file write come from kill_at.cpp, preloaded into the
// program.
#include "common/TestUtil.h"
#include "sim/Simulator.h"
#include "geometry/ProjectionTables.h"
#include "support/PhotoFile.h"
#include "io/CalibrationFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QString gDir; // the fixture folder, "{d}" in a row

QString expand(const QString& s) { return QString(s).replace(QStringLiteral("{d}"), gDir); }

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A JPEG with one more segment (marker 0xFF `marker`) right after its start.
QByteArray withSegment(QByteArray jpeg, int marker, const QByteArray& payload)
{
    const int length = payload.size() + 2;
    QByteArray segment;
    segment.append(char(0xFF)).append(char(marker)).append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    return jpeg.insert(2, segment);
}

QByteArray digest(const QString& path)
{
    QFileInfo info(path);
    if (info.isSymLink() && !info.exists())
        return "dangling:" + QFile::encodeName(info.symLinkTarget());
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "absent";
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result().toHex();
}

bool canMount()
{
    static const int ok = [] {
        if (::geteuid() != 0)
            return 0;
        QTemporaryDir d;
        if (::mount("tmpfs", QFile::encodeName(d.path()).constData(), "tmpfs", 0, "size=64k") != 0)
            return 0;
        ::umount(QFile::encodeName(d.path()).constData());
        return 1;
    }();
    return ok == 1;
}

// A tmpfs of `kb` kilobytes at `path`; read-only after `prepare` when asked.
bool mountSmall(const QString& path, int kb, bool readOnly, const std::function<void()>& prepare = {})
{
    QDir().mkpath(path);
    const QByteArray p = QFile::encodeName(path);
    const QByteArray size = "size=" + QByteArray::number(kb) + "k";
    if (::mount("tmpfs", p.constData(), "tmpfs", 0, size.constData()) != 0)
        return false;
    if (prepare)
        prepare();
    if (readOnly && ::mount("tmpfs", p.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, size.constData()) != 0)
        return false;
    return true;
}

void unmount(const QString& path) { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }

// Fills a file system to the last byte.
void fill(const QString& folder)
{
    QFile f(folder + QStringLiteral("/filler"));
    f.open(QIODevice::WriteOnly);
    const QByteArray block(4096, 'x');
    while (f.write(block) == block.size() && f.flush()) {
    }
    QByteArray one(1, 'x');
    while (f.write(one) == 1 && f.flush()) {
    }
}

struct Run {
    int exitCode = -1; // -1 timed out, -2 crashed
    QString out, err;
    qint64 ms = 0;
    qint64 peakKb = 0;
};

// Sanitizer builds run several times slower: every time limit stretches.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 6;
#else
constexpr int kSlowdown = 1;
#endif

const QString& quadpanoProgram()
{
    static const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/quadpano");
    return program;
}

// Private cache, state and runtime folders: the cache folder decides where
// the table files go ($XDG_CACHE_HOME/quadpano).
QProcessEnvironment commandEnvironment(const QString& cache, const QString& state)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    env.insert(QStringLiteral("XDG_STATE_HOME"), state);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), gDir + QStringLiteral("/runtime"));
    return env;
}

// Runs quadpano with private cache, state and runtime folders.
Run runCommand(const QStringList& args, const QString& cache, const QString& state, int timeoutMs,
               const QByteArray& input, int memoryLimitMb, const QString& shell = QString(), bool noHome = false)
{
    QProcess p;
    p.setWorkingDirectory(gDir);
    QProcessEnvironment env = commandEnvironment(cache, state);
    if (noHome) {
        for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            env.remove(QLatin1String(name));
    }
    p.setProcessEnvironment(env);
    const QString program = quadpanoProgram();
    QElapsedTimer clock;
    clock.start();
    if (!shell.isEmpty()) {
        p.start(QStringLiteral("/bin/bash"), QStringList{QStringLiteral("-c"), shell, program} + args);
    } else if (memoryLimitMb > 0) {
        // Address space limited through the shell; GNU time reports the peak.
        p.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"),
                            QStringLiteral("ulimit -v %1; exec \"$0\" \"$@\"").arg(memoryLimitMb * 1024), program} +
                    args);
    } else {
        p.start(program, args);
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    Run r;
    if (!p.waitForFinished(timeoutMs * kSlowdown)) {
        p.kill();
        p.waitForFinished();
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }
    r.ms = clock.elapsed();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// One hostile case.
struct Row {
    const char* finding;      // the issue's finding or class
    const char* name;
    QStringList args;         // "{d}" is the fixture folder
    int exitCode;
    QStringList says;         // words on standard error, where warnings go too (or output: "out:" prefix)
    QStringList absent;       // files that must not exist afterwards
    QStringList unchanged;    // files whose bytes must not change
    std::function<bool()> setup = {};   // false: skip the row (e.g. no mount here)
    std::function<void()> after = {};   // extra checks, then clean-up
    int timeoutMs = 20000;    // a refusal is quick: this also proves "no hang"
    QString cache = QStringLiteral("{d}/cache");
    QString state = QStringLiteral("{d}/state");
    QByteArray input = {};
    int memoryLimitMb = 0;
    // Run through bash: the command is "$0" "$@" and this its shell text
    // around it, e.g. "ulimit -f 64; exec \"$0\" \"$@\"".
    QString shell = {};
    bool noHome = false; // HOME and the XDG folders unset
    int stderrLines = 1; // lines of words a run may say (a batch one per failed shot)
};

class HostileInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir(QDir::current().absoluteFilePath(QStringLiteral("hostile-XXXXXX")));
        ASSERT_TRUE(dir->isValid());
        gDir = dir->path();
        QDir(gDir).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(gDir + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(gDir).mkpath(QStringLiteral("cache"));
        QDir(gDir).mkpath(QStringLiteral("state"));

        // A small rig: photos of a quarter of the camera's size, rendered once.
        qpsim::RigOptions options;
        options.photoWidth = 1152;
        options.photoHeight = 864;
        options.panoWidth = 800;
        options.panoHeight = 400;
        QString why;
        ASSERT_TRUE(qpsim::renderRig(options, gDir + QStringLiteral("/rig"), &why)) << qPrintable(why);
        const QString rig = gDir + QStringLiteral("/rig/");
        calib = qp::CalibrationData();
        ASSERT_EQ(qp::readCalibrationFile(rig + QStringLiteral("rig.pts"), calib), qp::CalibrationStatus::Ok);

        auto writeCalib = [&](const QString& name, const std::function<void(qp::CalibrationData&)>& change) {
            qp::CalibrationData d = calib;
            change(d);
            QFile f(gDir + QLatin1Char('/') + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(qp::writeCalibration(f, d));
        };
        writeCalib(QStringLiteral("fov.pts"), [](qp::CalibrationData& d) { d.lenses[2].fov = 0.001f; });
        writeCalib(QStringLiteral("radial.pts"), [](qp::CalibrationData& d) { d.lenses[1].radialA = 1e30f; });
        writeCalib(QStringLiteral("fold.pts"), [](qp::CalibrationData& d) {
            d.lenses[1].radialA = -4.0f;
            d.lenses[1].radialB = 2.0f;
        });
        writeCalib(QStringLiteral("crop.pts"), [](qp::CalibrationData& d) {
            d.lenses[0].cropLeft = -2147483000;
            d.lenses[0].cropRight = 2147483000;
        });
        writeCalib(QStringLiteral("yaw.pts"), [](qp::CalibrationData& d) { d.lenses[3].yaw = 1e30f; });
        // A crop box within the limits whose circle lies wholly beside the photo.
        writeCalib(QStringLiteral("away.pts"), [](qp::CalibrationData& d) {
            d.lenses[1].cropLeft = 1200;
            d.lenses[1].cropRight = 2000;
            d.lenses[1].cropTop = 900;
            d.lenses[1].cropBottom = 1700;
        });
        const QByteArray good = qptest::readFile(rig + QStringLiteral("rig.pts"));
        QByteArray three = good;
        three[3] = 3;
        writeBytes(gDir + QStringLiteral("/three.pts"), three);
        writeBytes(gDir + QStringLiteral("/long.pts"), good + QByteArray(1, '\0'));
        {
            QFile big(gDir + QStringLiteral("/huge.pts"));
            ASSERT_TRUE(big.open(QIODevice::WriteOnly));
            big.write(good);
            ASSERT_TRUE(big.resize(1024LL * 1024 * 1024)); // sparse: 1 GB
        }
        {
            QFile big(gDir + QStringLiteral("/huge.txt"));
            ASSERT_TRUE(big.open(QIODevice::WriteOnly));
            ASSERT_TRUE(big.resize(200LL * 1024 * 1024));
        }
        writeBytes(gDir + QStringLiteral("/semicolons.txt"), ";;;");
        writeBytes(gDir + QStringLiteral("/array.json"), "[1, 2, 3]");
        writeBytes(gDir + QStringLiteral("/calib.json"), qp::calibrationToJson(calib));
        writeBytes(gDir + QStringLiteral("/precious"), "the user's own file\n");
        ASSERT_EQ(::mkfifo(QFile::encodeName(gDir + QStringLiteral("/fifo")).constData(), 0600), 0);
        QDir(gDir).mkpath(QStringLiteral("folder.jpg"));
        ASSERT_TRUE(QFile::link(rig + QStringLiteral("rig.pts"), gDir + QStringLiteral("/calib-link.jpg")));
        ASSERT_TRUE(QFile::link(rig + QStringLiteral("sources.txt"), gDir + QStringLiteral("/list-link.png")));

        // A truncated photo: the first 60 % of lens 2.
        const QByteArray lens2 = qptest::readFile(rig + QStringLiteral("lens2.jpg"));
        writeBytes(gDir + QStringLiteral("/truncated.jpg"), lens2.left(lens2.size() * 6 / 10));
        // A tiny JPEG whose header claims 65000 x 65000 pixels.
        {
            QImage tiny(16, 16, QImage::Format_RGB32);
            tiny.fill(Qt::gray);
            const QString path = gDir + QStringLiteral("/huge-header.jpg");
            ASSERT_TRUE(tiny.save(path, "JPEG"));
            QByteArray bytes = qptest::readFile(path);
            const int sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
            ASSERT_GT(sof, 0);
            bytes[sof + 5] = char(0xFD);
            bytes[sof + 6] = char(0xE8); // height 65000
            bytes[sof + 7] = char(0xFD);
            bytes[sof + 8] = char(0xE8); // width 65000
            writeBytes(path, bytes);
        }
        // Photo 0 with an orientation record in an EXIF-like text, not in a
        // comment; and with one in a comment segment, where the camera
        // writes it (--gyro levels with that one).
        const QByteArray lens0 = qptest::readFile(rig + QStringLiteral("lens0.jpg"));
        writeBytes(gDir + QStringLiteral("/exif-record.jpg"),
                   withSegment(lens0, 0xE1, QByteArray("Exif") + QByteArray(2, '\0') + QByteArray(" desc 12,34,56,78,9A,BC,DE,F0 ")));
        writeBytes(gDir + QStringLiteral("/gyro-lens0.jpg"), withSegment(lens0, 0xFE, "03,E8,FC,18,12,34,00,00"));
    }

    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    static QStringList photos(const QString& replace0 = QString())
    {
        QStringList p;
        for (int i = 0; i < 4; ++i)
            p << gDir + QStringLiteral("/rig/lens%1.jpg").arg(i);
        if (!replace0.isEmpty())
            p[2] = replace0;
        return p;
    }

    static QTemporaryDir* dir;
    static qp::CalibrationData calib;
};
QTemporaryDir* HostileInputs::dir = nullptr;
qp::CalibrationData HostileInputs::calib;

void checkRow(const Row& row)
{
    SCOPED_TRACE(std::string(row.finding) + ": " + row.name);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space, stops under
    // ptrace (its leak check) and must come first among the libraries: rows
    // that limit the address space, trace or preload run in the plain build.
    if (row.memoryLimitMb > 0 || row.shell.contains(QLatin1String("LD_PRELOAD")) ||
        row.shell.contains(QLatin1String("strace"))) {
        std::printf("[ SKIPPED  ] %s: %s (not under AddressSanitizer)\n", row.finding, row.name);
        return;
    }
#endif
    if (row.setup && !row.setup()) {
        std::printf("[ SKIPPED  ] %s: %s (needs a tmpfs mount: root)\n", row.finding, row.name);
        if (row.after)
            row.after();
        return;
    }
    QStringList args;
    for (const QString& a : row.args)
        args << expand(a);
    QMap<QString, QByteArray> before;
    for (const QString& f : row.unchanged)
        before.insert(expand(f), digest(expand(f)));
    const Run r = runCommand(args, expand(row.cache), expand(row.state), row.timeoutMs, row.input, row.memoryLimitMb,
                             expand(row.shell), row.noHome);
    EXPECT_EQ(r.exitCode, row.exitCode) << "stderr: " << r.err.left(2000).toStdString()
                                        << "\nstdout: " << r.out.right(2000).toStdString();
    for (const QString& word : row.says) {
        if (word == QLatin1String("out-empty"))
            EXPECT_TRUE(r.out.isEmpty()) << "stdout: " << r.out.toStdString();
        else if (word.startsWith(QLatin1String("out:")))
            EXPECT_TRUE(r.out.contains(expand(word.mid(4)))) << "stdout lacks '" << word.mid(4).toStdString()
                                                              << "': " << r.out.right(2000).toStdString();
        else
            EXPECT_TRUE(r.err.contains(expand(word))) << "stderr lacks '" << word.toStdString()
                                                      << "': " << r.err.left(2000).toStdString();
    }
    // Never a colour code where no terminal is, never a whole huge path.
    EXPECT_FALSE(r.out.contains(QLatin1Char('\033')));
    EXPECT_FALSE(r.err.contains(QLatin1Char('\033')));
    EXPECT_LT(r.err.size(), 4000 * row.stderrLines);
    for (const QString& f : row.absent)
        EXPECT_FALSE(QFileInfo(expand(f)).exists() || QFileInfo(expand(f)).isSymLink()) << qPrintable(expand(f));
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(digest(it.key()), it.value()) << qPrintable(it.key()) << " changed";
    // The largest peak of any finished child so far: a row that raises it
    // is the most memory-hungry yet.
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("[   ROW    ] %-4s %-52s exit %d in %lld ms (children's peak so far %ld MiB)\n", row.finding,
                row.name, r.exitCode, static_cast<long long>(r.ms), usage.ru_maxrss / 1024);
    if (row.after)
        row.after();
}

const QString kOut = QStringLiteral("{d}/out.jpg");
const QString kRigPts = QStringLiteral("{d}/rig/rig.pts");
const QString kSources = QStringLiteral("{d}/rig/sources.txt");
const QString kLens0 = QStringLiteral("{d}/rig/lens0.jpg");

QStringList stitch(const QStringList& extra) { return QStringList{QStringLiteral("stitch"), QStringLiteral("--quiet")} + extra; }
QStringList rigPhotos()
{
    return {QStringLiteral("{d}/rig/lens0.jpg"), QStringLiteral("{d}/rig/lens1.jpg"), QStringLiteral("{d}/rig/lens2.jpg"),
            QStringLiteral("{d}/rig/lens3.jpg")};
}
QStringList withPhoto2(const QString& photo)
{
    QStringList p = rigPhotos();
    p[2] = photo;
    return p;
}

// A classic stitch of the rig to `output`: the arithmetic that reads the
// table files (every stitch writes them, in the background).
QStringList classicStitch(const QString& output, bool quiet = true)
{
    QStringList args{QStringLiteral("stitch")};
    if (quiet)
        args << QStringLiteral("--quiet");
    args << QStringLiteral("--resample") << QStringLiteral("nearest") << QStringLiteral("--calib") << expand(kRigPts)
         << QStringLiteral("-o") << output;
    for (const QString& photo : rigPhotos())
        args << expand(photo);
    return args;
}

// Starts quadpano without waiting for it.
std::unique_ptr<QProcess> startCommand(const QStringList& args, const QProcessEnvironment& env)
{
    auto p = std::make_unique<QProcess>();
    p->setWorkingDirectory(gDir);
    p->setProcessEnvironment(env);
    p->start(quadpanoProgram(), args);
    return p;
}

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

constexpr int kStitchTimeoutMs = 600000;

// Refusals: each is quick, writes nothing and leaves its inputs alone.
TEST_F(HostileInputs, RefusedBeforeAnyWork)
{
    const QStringList inputs{kRigPts, kSources, kLens0, QStringLiteral("{d}/precious")};
    const QString longPath = QStringLiteral("{d}/") + QString(100000, QLatin1Char('a')) + QStringLiteral(".jpg");
    const QList<Row> rows = {
        // 1: FIFOs would block for ever.
        {"1", "a FIFO as a photo", stitch({"--calib", kRigPts, "-o", kOut}) + withPhoto2("{d}/fifo"), 3,
         {"is a FIFO"}, {kOut}, inputs},
        {"1", "a FIFO as --calib", stitch({"--calib", "{d}/fifo", "-o", kOut}) + rigPhotos(), 3, {"is a FIFO"}, {kOut},
         inputs},
        {"1", "a FIFO as --sources", stitch({"--calib", kRigPts, "--sources", "{d}/fifo", "-o", kOut}), 3,
         {"is a FIFO"}, {kOut}, inputs},
        {"1", "calib show of a FIFO", {"calib", "show", "{d}/fifo"}, 3, {"is a FIFO"}, {}, {}},
        {"1", "calib write from a FIFO", {"calib", "write", "{d}/fifo", "{d}/written.pts"}, 3, {"is a FIFO"},
         {"{d}/written.pts"}, {}},
        // 2: endless or huge text.
        {"2", "--sources /dev/zero", stitch({"--calib", kRigPts, "--sources", "/dev/zero", "-o", kOut}), 3,
         {"is a device"}, {kOut}, inputs},
        {"2", "a 200 MB source list", stitch({"--calib", kRigPts, "--sources", "{d}/huge.txt", "-o", kOut}), 3,
         {"more than any source list"}, {kOut}, inputs},
        // 4: the output is an input.
        {"4", "output is photo 0", stitch({"--calib", kRigPts, "-o", kLens0}) + rigPhotos(), 5,
         {"output not written", "is the input"}, {}, inputs},
        {"4", "output is photo 0 spelt otherwise",
         stitch({"--calib", kRigPts, "-o", "{d}/rig/../rig/./lens0.jpg"}) + rigPhotos(), 5, {"is the input"}, {},
         inputs},
        {"4", "output is a link to the calibration", stitch({"--calib", kRigPts, "-o", "{d}/calib-link.jpg"}) + rigPhotos(),
         5, {"is the input"}, {}, inputs},
        {"4", "output is a link to the source list",
         stitch({"--calib", kRigPts, "--sources", kSources, "-o", "{d}/list-link.png"}), 5, {"is the input"}, {},
         inputs},
        {"4", "calib write over its own JSON", {"calib", "write", "{d}/calib.json", "{d}/calib.json"}, 5,
         {"is the JSON input"}, {}, {"{d}/calib.json"}},
        // 7c, 9: photos.
        {"7c", "a truncated photo", stitch({"--calib", kRigPts, "-o", kOut}) + withPhoto2("{d}/truncated.jpg"), 3,
         {"damaged or truncated"}, {kOut}, inputs},
        {"9", "a 65000 x 65000 header", stitch({"--calib", kRigPts, "-o", kOut}) + withPhoto2("{d}/huge-header.jpg"), 3,
         {"65000 x 65000", "200 megapixels"}, {kOut}, inputs, {}, {}, 10000},
        // 7d, 8: calibrations no lens has.
        {"7d", "fov 0.001", stitch({"--calib", "{d}/fov.pts", "-o", kOut}) + rigPhotos(), 3,
         {"Calibration file error", "lens 2", "fov 0.001"}, {kOut}, inputs},
        {"7d", "radial term 1e30", stitch({"--calib", "{d}/radial.pts", "-o", kOut}) + rigPhotos(), 3,
         {"lens 1", "radialA"}, {kOut}, inputs},
        {"7d", "a radial polynomial that folds back", stitch({"--calib", "{d}/fold.pts", "-o", kOut}) + rigPhotos(), 3,
         {"lens 1", "fold back"}, {kOut}, inputs},
        {"8", "crop values near 2^31", stitch({"--calib", "{d}/crop.pts", "-o", kOut}) + rigPhotos(), 3,
         {"lens 0", "crop box"}, {kOut}, inputs},
        {"8", "yaw 1e30", stitch({"--calib", "{d}/yaw.pts", "-o", kOut}) + rigPhotos(), 3, {"lens 3", "yaw"}, {kOut},
         inputs},
        // 10: the warning comes before the work (here the calibration then stops it).
        {"10", "--gyro without a record in a comment", stitch({"--gyro", "--calib", "{d}/yaw.pts", "-o", kOut, "{d}/exif-record.jpg",
                                                               "{d}/rig/lens1.jpg", "{d}/rig/lens2.jpg", "{d}/rig/lens3.jpg"}),
         3, {"will not be levelled", "outside its comment segment"}, {kOut}, inputs},
        {"10", "--gyro without any record", stitch({"--gyro", "--calib", "{d}/yaw.pts", "-o", kOut}) + rigPhotos(), 3,
         {"will not be levelled", "holds no orientation record"}, {kOut}, inputs},
        // 11: messages that say what is wrong.
        {"11", "three lenses is a calibration error", stitch({"--calib", "{d}/three.pts", "-o", kOut}) + rigPhotos(), 3,
         {"calibration file", "holds 3 lenses"}, {kOut}, inputs},
        {"11", "a folder as a photo", stitch({"--calib", kRigPts, "-o", kOut}) + withPhoto2("{d}/folder.jpg"), 3,
         {"is a folder"}, {kOut}, inputs},
        {"11", "a ';;;' source list", stitch({"--calib", kRigPts, "--sources", "{d}/semicolons.txt", "-o", kOut}), 3,
         {"names no photo 0"}, {kOut}, inputs},
        {"11", "a dangling link where the cache folder is",
         {"stitch", "--calib", "{d}/three.pts", "-o", kOut, rigPhotos()[0], rigPhotos()[1], rigPhotos()[2], rigPhotos()[3]}, 3,
         {"holds 3 lenses", "{d}/linkcache/quadpano is a link (to {d}/link-target), not a folder of ours"},
         {kOut, "{d}/link-target"}, inputs,
         [] {
             QDir().mkpath(gDir + QStringLiteral("/linkcache"));
             return QFile::link(gDir + QStringLiteral("/link-target"), gDir + QStringLiteral("/linkcache/quadpano"));
         },
         {}, 20000, "{d}/linkcache"},
        {"11", "a JSON array as calibration", {"calib", "write", "{d}/array.json", "{d}/written.pts"}, 3,
         {"root is an array"}, {"{d}/written.pts"}, {}},
        {"11", "--saturation 1e-50 is a number", stitch({"--saturation", "1e-50", "--calib", "{d}/yaw.pts", "-o", kOut}) + rigPhotos(),
         3, {"yaw"}, {kOut}, inputs},
        {"11", "a 100 KB path is cut in the message", stitch({"--calib", kRigPts, "-o", kOut}) + withPhoto2(longPath), 3,
         {"characters)"}, {kOut}, inputs},
        {"11", "no log lines in --quiet output", stitch({"--calib", "{d}/long.pts", "-o", kOut}) + withPhoto2("{d}/fifo"), 3,
         {"is a FIFO", "out-empty"}, {kOut}, inputs},
        // 12: outputs we cannot write, refused before the stitch.
        {"12", "output .gif", stitch({"--calib", kRigPts, "-o", "{d}/pano.gif"}) + rigPhotos(), 5,
         {"unknown image type 'gif'"}, {"{d}/pano.gif"}, inputs, {}, {}, 10000},
        {"12", "output .webp", stitch({"--calib", kRigPts, "-o", "{d}/pano.webp"}) + rigPhotos(), 5,
         {"unknown image type 'webp'"}, {"{d}/pano.webp"}, inputs, {}, {}, 10000},
        {"12", "output without suffix", stitch({"--calib", kRigPts, "-o", "{d}/pano"}) + rigPhotos(), 5,
         {"no suffix"}, {"{d}/pano"}, inputs, {}, {}, 10000},
        {"12", "output folder read-only", stitch({"--calib", kRigPts, "-o", "{d}/ro/pano.jpg"}) + rigPhotos(), 5,
         {"Read-only file system"}, {"{d}/ro/pano.jpg"}, inputs,
         [] { return canMount() && mountSmall(gDir + QStringLiteral("/ro"), 64, true); },
         [] { unmount(gDir + QStringLiteral("/ro")); }, 10000},
        // 14: calibration file sizes.
        {"14", "a 1 GB calibration file", stitch({"--calib", "{d}/huge.pts", "-o", kOut}) + rigPhotos(), 3,
         {"more than any calibration file"}, {kOut}, inputs, {}, {}, 10000},
        {"14", "a 389-byte calibration is warned about", {"calib", "show", "{d}/long.pts"}, 0,
         {"1 bytes after the 388"}, {}, {"{d}/long.pts"}},
        // 3, 11: a full disk under calib write.
        {"3", "calib write onto a full disk", {"calib", "write", "{d}/calib.json", "{d}/full/rig.pts"}, 5,
         {"{d}/full/rig.pts", "No space left on device"}, {}, {"{d}/full/rig.pts"},
         [] {
             if (!canMount())
                 return false;
             return mountSmall(gDir + QStringLiteral("/full"), 64, false, [] {
                 QFile::copy(gDir + QStringLiteral("/rig/rig.pts"), gDir + QStringLiteral("/full/rig.pts"));
                 fill(gDir + QStringLiteral("/full"));
             });
         },
         [] { unmount(gDir + QStringLiteral("/full")); }},
    };
    for (const Row& row : rows)
        checkRow(row);
}

// 7d: a calibration within every limit that still points a lens at no part
// of its photo fails the job once the photos are expanded (a quarter of the
// panorama would be black), with the stitch's code and no output.
TEST_F(HostileInputs, LensThatContributesNothingFailsTheJob)
{
    const Row row{"7d", "a lens that contributes nothing", stitch({"--calib", "{d}/away.pts", "-o", kOut}) + rigPhotos(), 4,
                  {"stitch failed", "lens 1 contributes nothing"}, {kOut}, {kRigPts, kLens0}, {}, {}, 60000};
    checkRow(row);
}

// 6: the log. Help touches no file; a link where the log goes is left alone
// (its target unchanged); the library's old default folder is not used by
// our hosts.
TEST_F(HostileInputs, LogFileIsOpenedSafely)
{
    QDir(gDir).mkpath(QStringLiteral("state-link/quadpano"));
    ASSERT_TRUE(QFile::link(gDir + QStringLiteral("/precious"),
                            gDir + QStringLiteral("/state-link/quadpano/cpu.log.txt")));
    const QList<Row> rows = {
        {"6", "--help touches no file", {"--help"}, 0, {"out:usage: quadpano"}, {"{d}/fresh-state/quadpano", "{d}/logs"},
         {}, {}, {}, 10000, "{d}/cache", "{d}/fresh-state"},
        {"6", "stitch --help touches no file", {"stitch", "--help"}, 0, {"out:--calib"},
         {"{d}/fresh-state/quadpano", "{d}/logs"}, {}, {}, {}, 10000, "{d}/cache", "{d}/fresh-state"},
        {"6", "a link at the log is not followed", stitch({"--calib", "{d}/three.pts", "-o", kOut}) + rigPhotos(), 3,
         {"holds 3 lenses"}, {"{d}/logs"}, {"{d}/precious"}, {}, {}, 20000, "{d}/cache", "{d}/state-link"},
        // The log is opened at its first line: a refusal that logs nothing
        // leaves no file, neither there nor in the working folder.
        {"6", "--log FILE is where the log goes",
         {"stitch", "--log", "{d}/my.log", "--calib", "{d}/fifo", "-o", kOut, "a.jpg", "b.jpg", "c.jpg", "d.jpg"}, 3,
         {"is a FIFO"}, {"{d}/logs", "{d}/my.log"}, {}, {}, {}},
    };
    for (const Row& row : rows)
        checkRow(row);
}

// Whole stitches with a hostile cache or table files: they succeed with the
// right tables and never write through a link. The classic arithmetic reads
// the table files (the sharp stitch computes its positions), so these run it.
TEST_F(HostileInputs, HostileCacheStillGivesTheRightPanorama)
{
    const QString c = gDir + QStringLiteral("/c5");
    // Every row's panorama is the first row's, byte for byte: tables
    // rewritten or computed in memory give the same pixels.
    static QByteArray first;
    const auto samePanorama = [] {
        if (!QFileInfo::exists(gDir + QStringLiteral("/out.jpg")))
            return; // a skipped row (its exit code speaks for a failed one)
        const QByteArray pano = qptest::readFile(gDir + QStringLiteral("/out.jpg"));
        if (first.isEmpty())
            first = pano;
        else
            EXPECT_TRUE(pano == first) << "a panorama differs from the first row's";
        QFile::remove(gDir + QStringLiteral("/out.jpg"));
    };
    const QList<Row> rows = {
        // 5: links in the cache.
        {"5", "links at the table files", stitch({"--resample", "nearest", "--calib", kRigPts, "-o", kOut}) + rigPhotos(), 0, {},
         {"{d}/outside-target"}, {"{d}/precious"},
         [c] {
             QDir().mkpath(c + QStringLiteral("/quadpano"));
             QFile::link(gDir + QStringLiteral("/precious"), c + QStringLiteral("/quadpano/ptable.dat"));
             QFile::link(gDir + QStringLiteral("/outside-target"), c + QStringLiteral("/quadpano/sptable.dat"));
             return true;
         },
         [c, samePanorama] {
             for (const char* t : {"ptable.dat", "sptable.dat"}) {
                 const QFileInfo info(c + QStringLiteral("/quadpano/") + QLatin1String(t));
                 EXPECT_FALSE(info.isSymLink()) << t;
                 EXPECT_EQ(info.size(), 128000000) << t;
             }
             samePanorama();
         },
         240000, c},
        // 7a: tables of the right size holding zeros are repaired.
        {"7a", "zero-filled tables", stitch({"--resample", "nearest", "--calib", kRigPts, "-o", kOut}) + rigPhotos(), 0, {}, {}, {},
         [c] {
             for (const char* t : {"ptable.dat", "sptable.dat"}) {
                 QFile f(c + QStringLiteral("/quadpano/") + QLatin1String(t));
                 f.remove();
                 f.open(QIODevice::WriteOnly);
                 f.resize(128000000);
             }
             return true;
         },
         [c, samePanorama] {
             EXPECT_TRUE(qptest::readFile(c + QStringLiteral("/quadpano/ptable.dat")).left(4096) != QByteArray(4096, '\0'));
             samePanorama();
         },
         240000, c},
        // 7b: a short table in a read-only cache: computed in memory, and said.
        {"7b", "short tables in a read-only cache", {"stitch", "--resample", "nearest", "--calib", kRigPts, "-o", kOut, rigPhotos()[0], rigPhotos()[1], rigPhotos()[2], rigPhotos()[3]},
         0, {"computing the table in memory"}, {}, {},
         [] {
             return canMount() && mountSmall(gDir + QStringLiteral("/rocache/quadpano"), 1024, true, [] {
                        QFile::setPermissions(gDir + QStringLiteral("/rocache/quadpano"),
                                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                        writeBytes(gDir + QStringLiteral("/rocache/quadpano/ptable.dat"), QByteArray(1000, 'x'));
                        writeBytes(gDir + QStringLiteral("/rocache/quadpano/sptable.dat"), QByteArray(1000, 'x'));
                    });
         },
         [samePanorama] {
             unmount(gDir + QStringLiteral("/rocache/quadpano"));
             samePanorama();
         },
         240000, "{d}/rocache"},
        // 11: a file where the cache folder should be.
        {"11", "a file where the cache folder is", {"stitch", "--resample", "nearest", "--calib", kRigPts, "-o", kOut, rigPhotos()[0], rigPhotos()[1], rigPhotos()[2], rigPhotos()[3]},
         0, {"{d}/filecache/quadpano is a file, not a folder", "computing the table in memory"}, {}, {},
         [] {
             QDir().mkpath(gDir + QStringLiteral("/filecache"));
             writeBytes(gDir + QStringLiteral("/filecache/quadpano"), "not a folder");
             return true;
         },
         samePanorama, 240000, "{d}/filecache"},
        // Full disk: tables onto a full cache are not written (the system's
        // reason and the path said), leave no partial file, and the stitch
        // computes them in memory, as with a read-only cache.
        {"full", "tables onto a full cache", {"stitch", "--resample", "nearest", "--calib", kRigPts, "-o", kOut, rigPhotos()[0], rigPhotos()[1], rigPhotos()[2], rigPhotos()[3]},
         0,
         {"cannot write {d}/fullcache/quadpano/ptable.dat: No space left on device",
          "cannot write {d}/fullcache/quadpano/sptable.dat: No space left on device",
          "computing the table in memory"},
         {}, {},
         [] {
             return canMount() && mountSmall(gDir + QStringLiteral("/fullcache/quadpano"), 1024, false,
                                             [] { fill(gDir + QStringLiteral("/fullcache/quadpano")); });
         },
         [samePanorama] {
             if (!canMount())
                 return;
             const QString tables = gDir + QStringLiteral("/fullcache/quadpano");
             EXPECT_EQ(QDir(tables).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                       QStringList{QStringLiteral("filler")});
             unmount(tables);
             samePanorama();
         },
         240000, "{d}/fullcache"},
    };
    for (const Row& row : rows)
        checkRow(row);
}

// Concurrency: three stitches started together on an empty table cache all
// succeed; the tables they leave are byte-identical to those a lone stitch
// writes on an empty cache, and their panoramas to the lone one.
TEST_F(HostileInputs, ConcurrentStitchesOnAnEmptyCache)
{
    const QString state = gDir + QStringLiteral("/state");
    const QString lonePano = gDir + QStringLiteral("/lone.jpg");
    const ::Run lone = runCommand(classicStitch(lonePano), gDir + QStringLiteral("/lonecache"), state, kStitchTimeoutMs, {}, 0);
    ASSERT_EQ(lone.exitCode, 0) << lone.err.toStdString();
    const QByteArray reference = qptest::readFile(lonePano);
    const QString clean = gDir + QStringLiteral("/lonecache/quadpano");
    ASSERT_TRUE(qp::tableFileTrusted(qp::TableKind::Plane, clean + QStringLiteral("/ptable.dat")));
    ASSERT_TRUE(qp::tableFileTrusted(qp::TableKind::Sphere, clean + QStringLiteral("/sptable.dat")));

    const QString cache = gDir + QStringLiteral("/racecache");
    QDir().mkpath(cache);
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(startCommand(classicStitch(gDir + QStringLiteral("/race%1.jpg").arg(i)),
                                    commandEnvironment(cache, state)));
    for (int i = 0; i < 3; ++i) {
        QProcess& p = *runs[i];
        ASSERT_TRUE(p.waitForFinished(kStitchTimeoutMs * kSlowdown)) << "stitch " << i;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "stitch " << i;
        EXPECT_EQ(p.exitCode(), 0) << "stitch " << i << ": " << p.readAllStandardError().toStdString();
        EXPECT_TRUE(qptest::readFile(gDir + QStringLiteral("/race%1.jpg").arg(i)) == reference) << "stitch " << i;
    }
    EXPECT_EQ(folderEntries(cache + QStringLiteral("/quadpano")),
              (QStringList{QStringLiteral("ptable.dat"), QStringLiteral("sptable.dat")}));
    for (const char* t : {"/ptable.dat", "/sptable.dat"})
        EXPECT_EQ(digest(cache + QStringLiteral("/quadpano") + QLatin1String(t)), digest(clean + QLatin1String(t))) << t;
    std::printf("[   ROW    ] conc three stitches on an empty cache: lone %lld ms\n", static_cast<long long>(lone.ms));
}

// SIGKILL at moments of table generation and of the final save: a table
// file is under its own name only when whole (a later run trusts nothing
// partial), the previous panorama survives untouched, and the next run
// removes what the killed ones left and writes whole tables and the same
// panorama. The exact moments come from a small library preloaded into the
// program (kill_at.cpp); the last kill comes from outside, once the progress
// has passed 95 (combining and saving).
TEST_F(HostileInputs, KilledStitchLeavesNothingTrusted)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library does not go with AddressSanitizer";
#endif
    const QString state = gDir + QStringLiteral("/state");
    const QString outFolder = gDir + QStringLiteral("/killout");
    const QString output = outFolder + QStringLiteral("/pano.jpg");
    QDir().mkpath(outFolder);
    // The previous panorama, from a stitch on an empty cache of its own,
    // whose tables are the clean generation.
    const ::Run first = runCommand(classicStitch(output), gDir + QStringLiteral("/cleancache"), state, kStitchTimeoutMs, {}, 0);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QByteArray previous = qptest::readFile(output);
    ASSERT_FALSE(previous.isEmpty());
    // Untouched: the same file (a rename would bring another inode), the same bytes.
    const auto inode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<qint64>(st.st_ino) : qint64(-1);
    };
    const qint64 previousInode = inode(output);
    const QString clean = gDir + QStringLiteral("/cleancache/quadpano");
    const QMap<QString, QByteArray> cleanDigest{
        {QStringLiteral("ptable.dat"), digest(clean + QStringLiteral("/ptable.dat"))},
        {QStringLiteral("sptable.dat"), digest(clean + QStringLiteral("/sptable.dat"))}};

    const QString cache = gDir + QStringLiteral("/killcache");
    const QString tables = cache + QStringLiteral("/quadpano");
    QDir().mkpath(tables);

    // After each kill: the previous panorama as it was; a table file under
    // its own name trusted and exact; anything else one of our hidden
    // temporaries (no reader opens them, the next writer removes them).
    const auto expectNothingPartial = [&] {
        EXPECT_TRUE(qptest::readFile(output) == previous) << "the previous panorama changed";
        EXPECT_EQ(inode(output), previousInode) << "the previous panorama was replaced";
        for (const QString& name : folderEntries(outFolder))
            EXPECT_TRUE(name == QLatin1String("pano.jpg") || name.startsWith(QLatin1String(".pano.jpg.quadpano-")))
                << qPrintable(name);
        for (const QString& name : folderEntries(tables)) {
            if (cleanDigest.contains(name)) {
                const qp::TableKind kind = name == QLatin1String("ptable.dat") ? qp::TableKind::Plane : qp::TableKind::Sphere;
                EXPECT_TRUE(qp::tableFileTrusted(kind, tables + QLatin1Char('/') + name)) << qPrintable(name);
                EXPECT_EQ(digest(tables + QLatin1Char('/') + name), cleanDigest.value(name)) << qPrintable(name);
            } else {
                EXPECT_TRUE(name.startsWith(QLatin1String(".ptable.dat.quadpano-")) ||
                            name.startsWith(QLatin1String(".sptable.dat.quadpano-")))
                    << qPrintable(name);
            }
        }
    };

    struct Moment {
        const char* name;
        QString folder;     // watched by the preloaded library
        QString afterBytes; // kill once this many bytes went into its unnamed files
        QString atRename;   // or just before this name is taken in it
        QString missing;    // the file being written: not under its name yet
        QString hidden;     // a hidden temporary of ours that the kill leaves
    };
    const QString tablesReal = QFileInfo(tables).canonicalFilePath();
    const QString outReal = QFileInfo(outFolder).canonicalFilePath();
    // In this order each run finds what the one before left: no tables,
    // then the plane table, then both.
    const QList<Moment> moments = {
        {"the plane table half written", tablesReal, QStringLiteral("64000000"), {}, QStringLiteral("ptable.dat"), {}},
        {"the plane table whole, before its rename", tablesReal, {}, QStringLiteral("ptable.dat"),
         QStringLiteral("ptable.dat"), QStringLiteral(".ptable.dat.quadpano-")},
        {"the sphere table half written", tablesReal, QStringLiteral("192000000"), {}, QStringLiteral("sptable.dat"), {}},
        {"the sphere table whole, before its rename", tablesReal, {}, QStringLiteral("sptable.dat"),
         QStringLiteral("sptable.dat"), QStringLiteral(".sptable.dat.quadpano-")},
        {"the panorama half written", outReal, QStringLiteral("1000000"), {}, {}, {}},
        {"the panorama whole, before its rename", outReal, {}, QStringLiteral("pano.jpg"), {},
         QStringLiteral(".pano.jpg.quadpano-")},
    };
    QElapsedTimer clock;
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        clock.start();
        QProcessEnvironment env = commandEnvironment(cache, state);
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QP_KILL_AT_LIBRARY));
        env.insert(QStringLiteral("QP_KILL_FOLDER"), m.folder);
        if (!m.afterBytes.isEmpty())
            env.insert(QStringLiteral("QP_KILL_AFTER_BYTES"), m.afterBytes);
        if (!m.atRename.isEmpty())
            env.insert(QStringLiteral("QP_KILL_AT_RENAME"), m.atRename);
        auto p = startCommand(classicStitch(output), env);
        ASSERT_TRUE(p->waitForFinished(kStitchTimeoutMs * kSlowdown));
        EXPECT_EQ(p->exitStatus(), QProcess::CrashExit) << "not killed: " << p->readAllStandardError().toStdString();
        expectNothingPartial();
        if (!m.missing.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(tables + QLatin1Char('/') + m.missing));
        if (!m.hidden.isEmpty()) {
            const QStringList left = folderEntries(m.folder == outReal ? outFolder : tables);
            EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const QString& n) { return n.startsWith(m.hidden); }))
                << "no hidden temporary: " << qPrintable(left.join(QLatin1Char(' ')));
        }
        std::printf("[   ROW    ] kill %-52s after %lld ms\n", m.name, static_cast<long long>(clock.elapsed()));
    }

    // From outside, as a user would, once the progress has passed 95: the
    // combine step, here with the classic levelling (a JPEG round trip, then
    // the save), which leaves a second or so to hit.
    {
        SCOPED_TRACE("after progress 95");
        clock.start();
        QStringList args = classicStitch(output, false);
        args.replace(args.indexOf(expand(kLens0)), gDir + QStringLiteral("/gyro-lens0.jpg"));
        args.insert(1, QStringLiteral("--gyro"));
        auto p = startCommand(args, commandEnvironment(cache, state));
        QByteArray seen;
        // Progress goes to standard error, with the warnings.
        p->setReadChannel(QProcess::StandardError);
        while (!seen.contains("progress: 95%") && p->waitForReadyRead(kStitchTimeoutMs * kSlowdown))
            seen += p->readAllStandardError();
        ASSERT_TRUE(seen.contains("progress: 95%")) << seen.toStdString();
        p->kill(); // SIGKILL
        p->waitForFinished();
        EXPECT_EQ(p->exitStatus(), QProcess::CrashExit) << "finished before the kill";
        EXPECT_FALSE(QString::fromLocal8Bit(seen + p->readAllStandardError()).contains(QLatin1String("not be levelled")));
        expectNothingPartial();
        std::printf("[   ROW    ] kill %-52s after %lld ms\n", "once the progress passed 95", static_cast<long long>(clock.elapsed()));
    }

    // The next run: whole tables, the same panorama, nothing else left.
    const ::Run last = runCommand(classicStitch(output), cache, state, kStitchTimeoutMs, {}, 0);
    EXPECT_EQ(last.exitCode, 0) << last.err.toStdString();
    EXPECT_TRUE(qptest::readFile(output) == previous) << "the panorama after the kills differs";
    EXPECT_EQ(folderEntries(outFolder), QStringList{QStringLiteral("pano.jpg")});
    EXPECT_EQ(folderEntries(tables), (QStringList{QStringLiteral("ptable.dat"), QStringLiteral("sptable.dat")}));
    for (auto it = cleanDigest.begin(); it != cleanDigest.end(); ++it)
        EXPECT_EQ(digest(tables + QLatin1Char('/') + it.key()), it.value()) << qPrintable(it.key());
}

// 12, 13, class "full disk": the panorama onto a full file system.
TEST_F(HostileInputs, FullDiskKeepsTheOldPanorama)
{
    if (!canMount())
        GTEST_SKIP() << "needs a tmpfs mount (root)";
    const QString full = gDir + QStringLiteral("/fullout");
    const Row row{"full", "panorama onto a full disk", stitch({"--calib", kRigPts, "-o", "{d}/fullout/pano.jpg"}) + rigPhotos(),
                  5, {"{d}/fullout/pano.jpg", "No space left on device"}, {}, {"{d}/fullout/pano.jpg"},
                  [full] {
                      return mountSmall(full, 2048, false, [full] {
                          writeBytes(full + QStringLiteral("/pano.jpg"), "the previous panorama");
                          fill(full);
                      });
                  },
                  [full] {
                      // Nothing but the old panorama and the filler.
                      const QStringList left = QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
                      EXPECT_EQ(left, (QStringList{QStringLiteral("filler"), QStringLiteral("pano.jpg")}));
                      unmount(full);
                  },
                  240000};
    checkRow(row);
}

// 2, resource limits: a machine (here a process limit) without the memory a
// stitch needs is refused before the work with exit 4 and the figures; an
// allocation failing later also ends with exit 4, never an abort.
TEST_F(HostileInputs, OutOfMemoryIsAnOrderlyFailure)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#endif
    const Row row{"2", "a stitch in 1 GB of address space", stitch({"--calib", kRigPts, "-o", kOut}) + rigPhotos(), 4,
                  {"stitch failed", "Not enough memory: the stitch needs about 1450 MiB"}, {kOut}, {kRigPts}, {}, {},
                  60000, "{d}/cache", "{d}/state", {}, 1024};
    checkRow(row);
}

// Third round, class 1: no write of ours replaces, empties or writes through
// an input of the run, another shot's photo, a FIFO, a device, a link or a
// folder; each is refused in words before any work, the inputs byte for byte
// as they were.
TEST_F(HostileInputs, DestructiveTargetsAreRefused)
{
    const QStringList inputs{kRigPts, kSources, kLens0, "{d}/rig/lens1.jpg", "{d}/rig/lens2.jpg", "{d}/rig/lens3.jpg",
                             "{d}/calib.json", "{d}/precious", "{d}/t-manifest.jsonl"};
    writeBytes(gDir + "/t-manifest.jsonl",
               "{\"photos\": [\"rig/lens0.jpg\", \"rig/lens1.jpg\", \"rig/lens2.jpg\", \"missing.jpg\"], \"output\": \"a.jpg\"}\n"
               "{\"photos\": [\"rig/lens1.jpg\", \"rig/lens1.jpg\", \"rig/lens2.jpg\", \"rig/lens3.jpg\"], \"output\": \"lens0.jpg\"}\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(gDir + "/fifo.jpg").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(gDir + "/fifo.pts").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(gDir + "/precious", gDir + "/precious-link.jpg"));
    ASSERT_TRUE(QFile::link(gDir + "/precious", gDir + "/precious-link.pts"));
    ASSERT_TRUE(QFile::link(gDir + "/precious", gDir + "/precious-link.log"));
    // A device node of our own (root only): never /dev/full itself.
    const auto device = [](const char* name) {
        return [name] {
            const QByteArray path = QFile::encodeName(gDir + "/" + name);
            return QFileInfo(gDir + "/" + name).exists() || ::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 7)) == 0;
        };
    };
    const QStringList rig = rigPhotos();
    const QList<Row> rows = {
        {"1", "--log is the calibration", {"stitch", "--log", kRigPts, "--calib", kRigPts, "-o", kOut, rig[0], rig[1], rig[2], rig[3]},
         5, {"output not written", "--log", "is the input"}, {kOut}, inputs},
        {"1", "--log is a photo", {"stitch", "--log", kLens0, "--calib", kRigPts, "-o", kOut, rig[0], rig[1], rig[2], rig[3]}, 5,
         {"--log", "is the input"}, {kOut}, inputs},
        {"1", "--log is the source list", {"stitch", "--log", kSources, "--calib", kRigPts, "--sources", kSources, "-o", kOut}, 5,
         {"--log", "is the input"}, {kOut}, inputs},
        {"1", "--log is the manifest", {"batch", "--log", "{d}/t-manifest.jsonl", "--calib", kRigPts, "{d}/t-manifest.jsonl", "-o", "{d}/bout"}, 5,
         {"--log", "is the input"}, {"{d}/bout"}, inputs},
        {"1", "--log is a photo the manifest names", {"batch", "--log", "{d}/rig/lens2.jpg", "--calib", kRigPts, "{d}/t-manifest.jsonl", "-o", "{d}/bout"}, 5,
         {"--log", "an input of the batch"}, {"{d}/bout"}, inputs},
        {"1", "--log is a FIFO", {"stitch", "--log", "{d}/fifo", "--calib", "{d}/three.pts", "-o", kOut, rig[0], rig[1], rig[2], rig[3]}, 5,
         {"--log", "is a FIFO"}, {kOut}, inputs},
        {"1", "--log is a link", {"stitch", "--log", "{d}/precious-link.log", "--calib", "{d}/three.pts", "-o", kOut, rig[0], rig[1], rig[2], rig[3]}, 5,
         {"--log", "symbolic link"}, {kOut}, inputs},
        {"1", "--log is a device", {"stitch", "--log", "{d}/dev.log", "--calib", "{d}/three.pts", "-o", kOut, rig[0], rig[1], rig[2], rig[3]}, 5,
         {"--log", "is a device"}, {kOut}, inputs, device("dev.log")},
        {"1", "-o is a FIFO", stitch({"--calib", kRigPts, "-o", "{d}/fifo.jpg"}) + rig, 5, {"is a FIFO"}, {}, inputs},
        {"1", "-o is a link", stitch({"--calib", kRigPts, "-o", "{d}/precious-link.jpg"}) + rig, 5, {"symbolic link"}, {}, inputs},
        {"1", "-o is a folder", stitch({"--calib", kRigPts, "-o", "{d}/folder.jpg"}) + rig, 5, {"is a folder"}, {}, inputs},
        {"1", "-o is a device", stitch({"--calib", kRigPts, "-o", "{d}/dev.jpg"}) + rig, 5, {"is a device"}, {}, inputs,
         device("dev.jpg")},
        {"1", "a batch output is another shot's photo", {"batch", "--quiet", "--calib", kRigPts, "{d}/t-manifest.jsonl", "-o", "{d}/rig"}, 5,
         {"lens0.jpg", "an input of the batch; it would be overwritten", "missing.jpg does not exist"}, {}, inputs, {},
         [] { QFile::remove(gDir + "/rig/batch-report.json"); }},
        {"1", "--save-vignetting onto a FIFO", stitch({"--save-vignetting", "--calib", "{d}/sv/rig.pts", "-o", kOut}) + rig, 5,
         {"rig.vignetting.json: it is a FIFO"}, {kOut}, inputs,
         [] {
             QDir(gDir).mkpath(QStringLiteral("sv"));
             return QFile::copy(gDir + "/rig/rig.pts", gDir + "/sv/rig.pts") &&
                    ::mkfifo(QFile::encodeName(gDir + "/sv/rig.vignetting.json").constData(), 0600) == 0;
         }},
        {"1", "calib write onto a FIFO", {"calib", "write", "{d}/calib.json", "{d}/fifo.pts"}, 5, {"is a FIFO"}, {}, inputs,
         {}, [] { EXPECT_TRUE(QFileInfo(gDir + "/fifo.pts").exists() && !QFileInfo(gDir + "/fifo.pts").isFile()); }},
        {"1", "calib write onto a link", {"calib", "write", "{d}/calib.json", "{d}/precious-link.pts"}, 5, {"symbolic link"}, {},
         inputs, {}, [] { EXPECT_TRUE(QFileInfo(gDir + "/precious-link.pts").isSymLink()); }},
        {"1", "calib write onto a device", {"calib", "write", "{d}/calib.json", "{d}/dev.pts"}, 5, {"is a device"}, {}, inputs,
         device("dev.pts"), [] { EXPECT_FALSE(QFileInfo(gDir + "/dev.pts").isFile()); }},
        {"1", "calib export onto a FIFO", {"calib", "export", kRigPts, "{d}/fifo.pts"}, 5, {"is a FIFO"}, {}, inputs},
        {"1", "calib write onto a folder", {"calib", "write", "{d}/calib.json", "{d}/folder.jpg"}, 5, {"is a folder"}, {}, inputs},
        {"1", "calib show to a full disk", {"calib", "show", kRigPts}, 5, {"cannot write to standard output", "No space left"}, {},
         inputs, {}, {}, 20000, "{d}/cache", "{d}/state", {}, 0, "exec \"$0\" \"$@\" > /dev/full"},
        {"1", "batch --list to a full disk", {"batch", "--list", "--calib", kRigPts, "{d}/t-manifest.jsonl", "-o", "{d}/bout"}, 5,
         {"cannot write to standard output"}, {}, inputs, {}, {}, 20000, "{d}/cache", "{d}/state", {}, 0,
         "exec \"$0\" \"$@\" > /dev/full"},
        {"1", "--version to a full disk", {"--version"}, 5, {"cannot write to standard output"}, {}, {}, {}, {}, 20000,
         "{d}/cache", "{d}/state", {}, 0, "exec \"$0\" \"$@\" > /dev/full"},
    };
    for (const Row& row : rows)
        checkRow(row);
}

// Class 2: a reader that goes away, a file-size limit and a closed standard
// output end in words, never by a signal; a panorama is written whole or not
// at all.
TEST_F(HostileInputs, LimitsEndInWordsNotBySignals)
{
    const QString pano = QStringLiteral("{d}/limits/pano.jpg");
    QDir(gDir).mkpath(QStringLiteral("limits"));
    const auto noTemporaries = [] {
        EXPECT_EQ(folderEntries(gDir + "/limits").filter(QStringLiteral(".quadpano-")), QStringList());
    };
    const QStringList args = QStringList{"stitch", "--calib", kRigPts, "-o", pano} + rigPhotos();
    const QList<Row> rows = {
        {"2", "progress and output into a pipe closed after one line", args, 0, {}, {}, {kRigPts, kLens0}, {},
         [&] {
             EXPECT_EQ(qptest::readFile(gDir + "/limits/head.txt").count('\n'), 1);
             EXPECT_TRUE(QImage(gDir + "/limits/pano.jpg").size() == QSize(8000, 4000));
             QFile::remove(gDir + "/limits/pano.jpg");
         },
         kStitchTimeoutMs, "{d}/cache", "{d}/state", {}, 0,
         "\"$0\" \"$@\" 2>&1 | head -1 > \"$PWD/limits/head.txt\"; exit ${PIPESTATUS[0]}"},
        {"2", "stitch under a 64 KB file-size limit", args, 5, {"output not written", "File too large"}, {pano}, {kRigPts},
         {}, noTemporaries, kStitchTimeoutMs, "{d}/cache", "{d}/state", {}, 0, "ulimit -f 64; exec \"$0\" \"$@\""},
        {"2", "batch under a 64 KB file-size limit", {"batch", "--quiet", "--calib", kRigPts, "{d}/limits-manifest.jsonl", "-o", "{d}/limits"}, 5,
         {"output not written", "File too large"}, {pano}, {kRigPts}, [] {
             writeBytes(gDir + "/limits-manifest.jsonl",
                        "{\"photos\": [\"rig/lens0.jpg\", \"rig/lens1.jpg\", \"rig/lens2.jpg\", \"rig/lens3.jpg\"], \"output\": \"pano.jpg\"}\n");
             return true;
         },
         noTemporaries, kStitchTimeoutMs, "{d}/cache", "{d}/state", {}, 0, "ulimit -f 64; exec \"$0\" \"$@\""},
        {"2", "calib write under a zero file-size limit", {"calib", "write", "{d}/calib.json", "{d}/limits/rig.pts"}, 5,
         {"File too large"}, {"{d}/limits/rig.pts"}, {"{d}/calib.json"}, {}, noTemporaries, 20000, "{d}/cache", "{d}/state", {},
         0, "ulimit -f 0; exec \"$0\" \"$@\""},
        {"2", "progress with standard output and error closed", args + QStringList{"--log", "{d}/limits/closed.log"}, 0, {}, {}, {kRigPts},
         {},
         [] {
             const QByteArray log = qptest::readFile(gDir + "/limits/closed.log");
             EXPECT_FALSE(log.contains("progress:")) << log.left(2000).constData();
             EXPECT_FALSE(log.contains("wrote ")) << log.left(2000).constData();
             EXPECT_TRUE(QImage(gDir + "/limits/pano.jpg").size() == QSize(8000, 4000));
             QFile::remove(gDir + "/limits/pano.jpg");
         },
         kStitchTimeoutMs, "{d}/cache", "{d}/state", {}, 0, "exec \"$0\" \"$@\" >&- 2>&-"},
    };
    for (const Row& row : rows)
        checkRow(row);
}

// Class 3: photos that do not fit the calibration and formats that cannot
// hold the panorama are refused before any work.
TEST_F(HostileInputs, WhatCannotBeStitchedIsRefusedBeforeTheWork)
{
    const auto photosOf = [](const QString& name, int width, int height) {
        QImage photo(gDir + "/rig/lens0.jpg");
        photo = photo.scaled(width, height);
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            paths << QStringLiteral("{d}/%1%2.jpg").arg(name).arg(i);
            EXPECT_TRUE(photo.save(expand(paths.last())));
        }
        return paths;
    };
    const QStringList inputs{kRigPts, kLens0};
    QList<Row> rows = {
        {"3", "four 1 x 1 photos", stitch({"--calib", kRigPts, "-o", kOut}) + photosOf("one", 1, 1), 3,
         {"input refused", "1 x 1 pixels", "at least 32"}, {kOut}, inputs, {}, {}, 10000},
        {"3", "photos of another shape", stitch({"--calib", kRigPts, "-o", kOut}) + photosOf("wide", 1152, 648), 3,
         {"1152 x 648", "calibrated on 1152 x 864"}, {kOut}, inputs, {}, {}, 10000},
        {"3", "photos scaled below 1/8", stitch({"--calib", kRigPts, "-o", kOut}) + photosOf("tiny", 128, 96), 3,
         {"less than 1/8"}, {kOut}, inputs, {}, {}, 10000},
        {"3", "a batch shot of another shape", {"batch", "--quiet", "--calib", kRigPts, "{d}/shape-manifest.jsonl", "-o", "{d}/shape"}, 3,
         {"calibrated on 1152 x 864"}, {"{d}/shape/w.jpg"}, inputs,
         [] {
             writeBytes(gDir + "/shape-manifest.jsonl",
                        "{\"photos\": [\"wide0.jpg\", \"wide1.jpg\", \"wide2.jpg\", \"wide3.jpg\"], \"output\": \"w.jpg\"}\n");
             return true;
         }, {}, 20000},
        {"3", "a batch output .ico", {"batch", "--quiet", "--calib", kRigPts, "{d}/ico-manifest.jsonl", "-o", "{d}/ico"}, 5,
         {"unknown image type 'ico'"}, {"{d}/ico/p.ico"}, inputs,
         [] {
             writeBytes(gDir + "/ico-manifest.jsonl",
                        "{\"photos\": [\"rig/lens0.jpg\", \"rig/lens1.jpg\", \"rig/lens2.jpg\", \"rig/lens3.jpg\"], \"output\": \"p.ico\"}\n");
             return true;
         }, {}, 10000},
    };
    for (const char* suffix : {"ico", "cur", "xbm", "pbm", "xpm", "bmp"}) {
        const QString out = QStringLiteral("{d}/pano.%1").arg(QLatin1String(suffix));
        rows.append(Row{"3", suffix, stitch({"--calib", kRigPts, "-o", out}) + rigPhotos(), 5,
                        {QStringLiteral("unknown image type '%1' (one of jpg, jpeg, png, tif, tiff)").arg(QLatin1String(suffix))},
                        {out}, inputs, {}, {}, 10000});
    }
    for (const Row& row : rows)
        checkRow(row);
}

// The rule for photos against the calibration's photo size, stated once.
TEST(PhotoSize, SameShapeScaledDownToAnEighth)
{
    const CalibrationSize camera{4608, 3456};
    const struct {
        int width, height;
        bool taken;
    } cases[] = {
        {4608, 3456, true},  {2304, 1728, true},  {576, 432, true},   {577, 433, true}, {9216, 6912, true},
        {575, 431, false},   {4608, 2592, false}, {3456, 4608, false}, {1, 1, false},   {31, 24, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qp::photoSizeProblem(camera, c.width, c.height).isEmpty(), c.taken) << c.width << " x " << c.height;
    EXPECT_TRUE(qp::photoSizeProblem(CalibrationSize{}, 64, 48).isEmpty()) << "unknown calibration size";
    EXPECT_FALSE(qp::photoSizeProblem(CalibrationSize{}, 16, 16).isEmpty());
}

// Classes 4 to 6: bounded reading, names shown and written as given, strict
// sidecars and simulator options, no home.
TEST_F(HostileInputs, BoundedCostsNamesAndSmallerCases)
{
    // A project of 3 million control-point lines and no image: read in its
    // 64 MB, never split into millions of copies.
    {
        QFile pto(gDir + "/huge.pto");
        ASSERT_TRUE(pto.open(QIODevice::WriteOnly));
        const QByteArray lines = QByteArray("c n0 N1 x1 y1 X1 Y1 t0\n").repeated(1 << 16);
        while (pto.size() < (60 << 20))
            pto.write(lines);
    }
    {
        QByteArray five;
        for (int i = 0; i < 5; ++i)
            five += "i w1152 h864 f2 v200\n";
        writeBytes(gDir + "/five.pto", five);
    }
    // Photo 0 a JPEG header in a 100 GB sparse file: --gyro reads its header only.
    const auto sparse = [] {
        QFile f(gDir + "/sparse.jpg");
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(qptest::readFile(gDir + "/rig/lens0.jpg").left(4096));
        return f.resize(100LL << 30);
    };
    QDir(gDir).mkpath(QStringLiteral("vig"));
    const QString vigCalib = QStringLiteral("{d}/vig/rig.pts");
    QFile::copy(gDir + "/rig/rig.pts", expand(vigCalib));
    const QByteArray nonUtf8 = QByteArray("lat\xe9.pts");
    const QString longName = QString(240, QLatin1Char('n')) + QStringLiteral(".pts");
    const QString tooLong = QString(300, QLatin1Char('n')) + QStringLiteral(".jpg");
    const QStringList inputs{kRigPts, kLens0};
    const QList<Row> rows = {
        {"4", "calib import of a 60 MB project in 400 MB", {"calib", "import", "{d}/huge.pto", "{d}/imported.pts"}, 3,
         {"holds 0 images"}, {"{d}/imported.pts"}, {"{d}/huge.pto"}, {}, {}, 20000, "{d}/cache", "{d}/state", {}, 400},
        {"4", "calib import of five images", {"calib", "import", "{d}/five.pto", "{d}/imported.pts"}, 3,
         {"line 5", "more than 4 images"}, {"{d}/imported.pts"}, {}},
        {"4", "--gyro on a 100 GB sparse photo 0", stitch({"--gyro", "--calib", kRigPts, "-o", kOut, "{d}/sparse.jpg"}) + rigPhotos().mid(1), 3,
         {"will not be levelled", "holds no orientation record", "more than any photo"}, {kOut}, inputs, sparse,
         [] { QFile::remove(gDir + "/sparse.jpg"); }, 10000},
        {"5", "a manifest name with ESC and a newline", {"batch", "--calib", kRigPts, "{d}/names.jsonl", "-o", "{d}/names"}, 3,
         {"evil\\x1b[31mred\\nwritten", "\\x00"}, {}, inputs,
         [] {
             writeBytes(gDir + "/names.jsonl",
                        "{\"photos\": [\"a\", \"b\", \"c\", \"d\"], \"output\": \"evil\\u001b[31mred\\nwritten\"}\n"
                        "{\"photos\": [\"a\", \"b\", \"c\", \"d\"], \"output\": \"nul\\u0000.jpg\"}\n");
             return true;
         }},
        {"5", "a non-UTF-8 name is written byte for byte", {"calib", "write", "{d}/calib.json"}, 0, {}, {}, {"{d}/calib.json"}, {},
         [nonUtf8] {
             const QByteArray path = QFile::encodeName(gDir) + "/" + nonUtf8;
             struct stat st;
             EXPECT_EQ(::stat(path.constData(), &st), 0) << "no file named lat\\xe9.pts";
             ::unlink(path.constData());
         },
         20000, "{d}/cache", "{d}/state", {}, 0, "exec \"$0\" \"$@\" \"$PWD/$(printf 'lat\\351.pts')\""},
        {"5", "a non-UTF-8 name is shown escaped", {"calib", "write", "{d}/calib.json"}, 5, {"lat\\xe9.pts", "is a FIFO"}, {}, {},
         [] { return ::mkfifo((QFile::encodeName(gDir) + "/lat\xe9.pts").constData(), 0600) == 0; },
         [] { ::unlink((QFile::encodeName(gDir) + "/lat\xe9.pts").constData()); }, 20000, "{d}/cache", "{d}/state", {}, 0,
         "exec \"$0\" \"$@\" \"$PWD/$(printf 'lat\\351.pts')\""},
        {"5", "a 244-byte name takes its temporary", {"calib", "write", "{d}/calib.json", "{d}/" + longName}, 0, {}, {},
         {"{d}/calib.json"}, {}, [longName] { EXPECT_TRUE(QFileInfo(gDir + "/" + longName).isFile()); }},
        {"5", "a 304-byte name is refused before the work", stitch({"--calib", kRigPts, "-o", "{d}/" + tooLong}) + rigPhotos(), 5,
         {"bytes, more than the 255"}, {}, inputs, {}, {}, 10000},
        {"6", "a fall-off sidecar with an unknown key", stitch({"--calib", vigCalib, "-o", kOut}) + rigPhotos(), 3,
         {"unknown key \"gain\" in lens 0"}, {kOut}, inputs,
         [] {
             writeBytes(gDir + "/vig/rig.vignetting.json",
                        "{\"format\": \"quadpano-vignetting-1\", \"lenses\": [{\"k1\": -0.3, \"gain\": 2}, {}, {}, {}]}");
             return true;
         }},
        {"6", "a fall-off sidecar of numbers", stitch({"--calib", vigCalib, "-o", kOut}) + rigPhotos(), 3,
         {"lens 0 is not an object"}, {kOut}, inputs,
         [] {
             writeBytes(gDir + "/vig/rig.vignetting.json", "{\"format\": \"quadpano-vignetting-1\", \"lenses\": [1, 2, 3, 4]}");
             return true;
         }},
        {"6", "simulate --fov 60", {"simulate", "--out", "{d}/sim60", "--fov", "60"}, 2, {"fov 60"}, {"{d}/sim60"}, {}},
        {"6", "simulate --yaws 400,...", {"simulate", "--out", "{d}/sim400", "--yaws", "400,-45,45,135"}, 2, {"yaw 400"},
         {"{d}/sim400"}, {}},
    };
    for (const Row& row : rows)
        checkRow(row);

    // Class 4: the report of a batch of 30 failing shots is written whole
    // twice (at the start and at the end), whatever the number of shots;
    // each shot adds one line to the journal. (Its time per shot is measured
    // by bench_batch_report.)
    {
        QByteArray manifest;
        for (int i = 0; i < 30; ++i)
            manifest += QStringLiteral("{\"photos\": [\"m%1.jpg\", \"b.jpg\", \"c.jpg\", \"d.jpg\"], \"output\": \"s%1.jpg\"}\n")
                            .arg(i)
                            .toUtf8();
        writeBytes(gDir + "/many.jsonl", manifest);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        Row count{"4", "the report of 30 failing shots", {"batch", "--quiet", "--calib", kRigPts, "{d}/many.jsonl", "-o", "{d}/many"}, 3,
                  {"s29.jpg: input refused"}, {"{d}/many/batch-report.journal"}, {}};
        count.setup = [strace] { return !strace.isEmpty(); };
        count.after = [] {
            const QList<QByteArray> calls = qptest::readFile(gDir + "/renames.txt").split('\n');
            const auto report = std::count_if(calls.begin(), calls.end(),
                                              [](const QByteArray& c) { return c.contains("batch-report.json\""); });
            EXPECT_EQ(report, 2) << "renames onto the report";
        };
        count.shell = strace + " -f -qq -e trace=rename,renameat,renameat2 -o \"$PWD/renames.txt\" \"$0\" \"$@\"";
        count.timeoutMs = 60000;
        count.stderrLines = 30;
        checkRow(count);
    }

    // Ctrl-C where the file system has no unnamed temporary files (the
    // writer's hidden named file exists for the whole write): the handler
    // removes it before the process dies by the signal.
    {
        QDir(gDir).mkpath(QStringLiteral("ctrlc"));
        const QString folder = QFileInfo(gDir + "/ctrlc").canonicalFilePath();
        Row ctrlC{"6", "Ctrl-C without O_TMPFILE leaves no hidden file", {"calib", "write", "{d}/calib.json", "{d}/ctrlc/rig.pts"}, -2,
                  {}, {"{d}/ctrlc/rig.pts"}, {"{d}/calib.json"}};
        ctrlC.after = [] { EXPECT_EQ(folderEntries(gDir + "/ctrlc"), QStringList()); };
        ctrlC.shell = QStringLiteral("LD_PRELOAD=%1 QP_NO_TMPFILE=1 QP_KILL_SIGNAL=INT QP_KILL_FOLDER=%2 "
                                     "QP_KILL_AT_RENAME=rig.pts exec \"$0\" \"$@\"")
                          .arg(QStringLiteral(QP_KILL_AT_LIBRARY), folder);
        checkRow(ctrlC);
    }

    // No home: nothing at the root of the file system (the rows above would
    // have made /.cache/quadpano and /.local/state/quadpano).
    const bool cacheBefore = QFileInfo::exists(QStringLiteral("/.cache/quadpano"));
    const bool stateBefore = QFileInfo::exists(QStringLiteral("/.local/state/quadpano"));
    Row home{"6", "HOME unset", stitch({"--calib", "{d}/three.pts", "-o", kOut}) + rigPhotos(), 3, {"holds 3 lenses"}, {kOut},
             inputs};
    home.noHome = true;
    checkRow(home);
    if (!cacheBefore)
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/.cache/quadpano")));
    if (!stateBefore)
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/.local/state/quadpano")));
}

} // namespace
