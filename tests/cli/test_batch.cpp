// quadpano batch: folder and manifest inputs with their bad shots, skipping
// and --force, the shard arithmetic, the summary and report, and a batch
// killed with SIGKILL and run again. Every stitch makes a full 8000 x 4000
// panorama, so the fixtures keep to few shots of small photos.
#include "common/IdealRig.h"
#include "common/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using qptest::CommandResult;
using qptest::runQuadpano;

// The calibration written in SetUp is made for this same photo size, so these two constants also
// fix the size every fixture photo must have; change both together.
constexpr int kPhotoWidth = 64;
constexpr int kPhotoHeight = 48;

// The colour of each pixel depends on `seed`, so the lenses of a shot get different images. For
// example, seed 2 at x = 10 gives red (40 + 80) % 256 = 120. The parent folders are created first,
// which lets callers name nested shot folders directly. A failed ASSERT here returns only from
// this helper, not from the calling test.
void writePhoto(const QString& path, int seed)
{
    QImage photo(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
    for (int y = 0; y < kPhotoHeight; ++y)
        for (int x = 0; x < kPhotoWidth; ++x)
            photo.setPixel(x, y, qRgb((x * 4 + seed * 40) % 256, (y * 5 + seed * 20) % 256, (x + y) * 2 % 256));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(photo.save(path));
}

// Opening WriteOnly truncates an existing file, which makeShot relies on to cut a photo short in
// place. The result of write is not checked.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A shot folder with `count` photos lens0.jpg ...; `broken` (>= 0) is cut short.
void makeShot(const QString& folder, int count, int broken = -1)
{
    // The photo at index `broken` is first written whole and then overwritten with its first 300
    // bytes. It keeps its name, so makeShot(c, 4, 1) leaves c/lens1.jpg truncated, and the first
    // test expects that name in c's reason.
    for (int k = 0; k < count; ++k) {
        const QString path = QStringLiteral("%1/lens%2.jpg").arg(folder).arg(k);
        writePhoto(path, k);
        if (k == broken)
            writeFile(path, qptest::readFile(path).left(300));
    }
}

// An unreadable or non-JSON report gives an empty object, so the checks that follow fail on
// missing values rather than crash.
QJsonObject readReport(const QString& path)
{
    return QJsonDocument::fromJson(qptest::readFile(path)).object();
}

// Output name -> status of the first shot with that output, from a report's shot list.
QMap<QString, QString> statuses(const QJsonObject& report)
{
    // Only the first shot for an output counts. In the manifest test, row 0 writes one.jpg and row
    // 7 fails as a duplicate of it; keeping the first gives one.jpg -> written.
    QMap<QString, QString> out;
    for (const QJsonValue& v : report.value("shots").toArray()) {
        const QString output = v.toObject().value("output").toString();
        if (!out.contains(output))
            out.insert(output, v.toObject().value("status").toString());
    }
    return out;
}

bool isPanorama(const QString& path)
{
    QImage image;
    // A file that cannot be decoded counts as not a panorama, as does any size other than the full
    // 8000 x 4000.
    return QImageReader(path).read(&image) && image.size() == QSize(8000, 4000);
}

// What tells a file that was rewritten from one left alone.
QString identity(const QString& path)
{
    // The inode changes when a new file is renamed over the old one, and the nanosecond
    // modification time changes on a rewrite in place. Equal strings before and after a run
    // therefore mean the file was left alone. If stat fails, the result is an empty string.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1/%2.%3").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
}

// Each test gets its own temporary folder, removed afterwards, and SetUp writes rig.pts into it
// before any test body runs.
class Batch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(qp::writeCalibrationFile(calib(), qptest::idealCalibration(kPhotoWidth, kPhotoHeight)));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString calib() const { return dir.filePath("rig.pts"); }

    QTemporaryDir dir;
};

TEST_F(Batch, FolderOfShotsWritesTheGoodOnesReportsTheBadAndSkipsThemWhenRunAgain)
{
    // Four shots are made: a (good), b (only 3 photos), c (lens1 truncated) and d (photos named by
    // sources.txt). The hidden folder and the output folder inside `shots` must not be counted,
    // which gives "4 shots".
    const QString shots = path("shots");
    makeShot(shots + "/a", 4);
    makeShot(shots + "/b", 3);
    makeShot(shots + "/c", 4, 1);
    // d names its photos in sources.txt, relative to its folder.
    for (int k = 0; k < 4; ++k)
        writePhoto(QStringLiteral("%1/d/raw/x%2.png").arg(shots).arg(3 - k), k);
    // Entries are separated by ';' and line breaks. x3.png was written with seed 0, so the photo
    // listed first is the seed-0 image.
    writeFile(shots + "/d/sources.txt", "raw/x3.png; raw/x2.png;\nraw/x1.png; raw/x0.png\n");
    ASSERT_TRUE(QDir().mkpath(shots + "/.hidden"));
    // The output folder inside the input is not a shot.
    const QString out = shots + "/out";

    const CommandResult first = runQuadpano({"batch", "--calib", calib(), shots, "-o", out}, dir.path());
    // The exit code 3 is the one for a refused input, which both b and c get.
    EXPECT_EQ(first.exitCode, 3) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains("batch: 4 shots: 2 written, 0 skipped (already written), 2 failed"))
        << first.out.toStdString();
    EXPECT_TRUE(isPanorama(out + "/a.jpg"));
    EXPECT_TRUE(isPanorama(out + "/d.jpg"));
    EXPECT_FALSE(QFile::exists(out + "/b.jpg"));
    EXPECT_FALSE(QFile::exists(out + "/c.jpg"));
    // Standard error: the progress, one line per shot in the batch's order
    // (no "\r" into a pipe), then one line per failed shot with its reason.
    EXPECT_FALSE(first.err.contains('\r')) << first.err.toStdString();
    // The expected 6 lines are 4 progress lines (one per shot) followed by 2 failure lines (b and
    // c).
    QStringList errors = first.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), 6) << first.err.toStdString();
    // 'a' + i gives the shot names a..d, which shows the progress follows the sorted folder order.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(errors[i].startsWith(QStringLiteral("[%1/4] %2: ").arg(i + 1).arg(QChar('a' + i))))
            << errors[i].toStdString();
    // Dropping the 4 progress lines leaves the failures in shot order: b, then c.
    errors = errors.mid(4);
    EXPECT_TRUE(errors[0].startsWith("quadpano: b: input refused: ") && errors[0].contains("holds 3 photos"))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith("quadpano: c: input refused: ") && errors[1].contains("lens1.jpg"))
        << errors[1].toStdString();

    const QJsonObject report = readReport(out + "/batch-report.json");
    EXPECT_EQ(report.value("format").toString(), "quadpano-batch-report-1");
    EXPECT_TRUE(report.value("finished").toBool());
    const QJsonObject counts = report.value("counts").toObject();
    EXPECT_EQ(counts.value("shots").toInt(), 4);
    EXPECT_EQ(counts.value("written").toInt(), 2);
    EXPECT_EQ(counts.value("skipped").toInt(), 0);
    EXPECT_EQ(counts.value("failed").toInt(), 2);
    EXPECT_EQ(counts.value("pending").toInt(), 0);
    const QMap<QString, QString> expected{
        {"a.jpg", "written"}, {"b.jpg", "failed"}, {"c.jpg", "failed"}, {"d.jpg", "written"}};
    EXPECT_EQ(statuses(report), expected);
    // Index 2 is shot c, because the report keeps the batch's order a, b, c, d.
    const QJsonObject c = report.value("shots").toArray().at(2).toObject();
    EXPECT_EQ(c.value("exitCode").toInt(), 3);
    EXPECT_TRUE(c.value("reason").toString().contains("lens1.jpg"));

    // Again: nothing is stitched twice, the bad shots still fail.
    const QString a = identity(out + "/a.jpg"), d = identity(out + "/d.jpg");
    // This second run is identical to the first; a.jpg and d.jpg must keep their identity and be
    // reported as skipped.
    const CommandResult again = runQuadpano({"batch", "--calib", calib(), shots, "-o", out}, dir.path());
    EXPECT_EQ(again.exitCode, 3);
    EXPECT_TRUE(again.out.contains("batch: 4 shots: 0 written, 2 skipped (already written), 2 failed"))
        << again.out.toStdString();
    EXPECT_EQ(identity(out + "/a.jpg"), a);
    EXPECT_EQ(identity(out + "/d.jpg"), d);
    const QMap<QString, QString> skipped{
        {"a.jpg", "skipped"}, {"b.jpg", "failed"}, {"c.jpg", "failed"}, {"d.jpg", "skipped"}};
    EXPECT_EQ(statuses(readReport(out + "/batch-report.json")), skipped);
}

TEST_F(Batch, ManifestShotsFailAloneAndForceRedoesAWrittenOne)
{
    for (int k = 0; k < 4; ++k)
        writePhoto(path(QStringLiteral("m/photos/lens%1.jpg").arg(k)), k);
    const QString good = R"("photos/lens0.jpg", "photos/lens1.jpg", "photos/lens2.jpg", "photos/lens3.jpg")";
    const struct {
        const char* output; // the shot's output in the report ("" for none)
        QString line;
        const char* reason; // part of the reason, or null for the one good shot
    } rows[] = {
        {"one.jpg", QStringLiteral(R"({"photos": [%1], "output": "one.jpg", "note": "extra fields are fine"})").arg(good), nullptr},
        {"three.jpg", R"({"photos": ["photos/lens0.jpg", "photos/lens1.jpg", "photos/lens2.jpg"], "output": "three.jpg"})",
         "3 photos given"},
        {"missing.jpg",
         R"({"photos": ["photos/lens0.jpg", "photos/none.jpg", "photos/lens2.jpg", "photos/lens3.jpg"], "output": "missing.jpg"})",
         "none.jpg"},
        {"../escape.jpg", QStringLiteral(R"({"photos": [%1], "output": "../escape.jpg"})").arg(good), "plain file name"},
        {"", QStringLiteral(R"({"photos": [%1], "output": "%2"})").arg(good, path("abs.jpg")), "plain file name"},
        {"sub/x.jpg", QStringLiteral(R"({"photos": [%1], "output": "sub/x.jpg"})").arg(good), "plain file name"},
        {".hidden.jpg", QStringLiteral(R"({"photos": [%1], "output": ".hidden.jpg"})").arg(good), "plain file name"},
        {"one.jpg", QStringLiteral(R"({"photos": [%1], "output": "one.jpg"})").arg(good), "already used by shot 1"},
        {"", QStringLiteral(R"({"photos": [%1]})").arg(good), "\"output\" must be a file name"},
        {"", "not json", "line 11: not a JSON object"},
        {"victim.jpg",
         R"({"photos": ["photos/lens0.jpg", "photos/lens1.jpg", "../out/victim.jpg", "photos/lens3.jpg"], "output": "victim.jpg"})",
         "victim.jpg"},
    };
    QByteArray manifest;
    for (const auto& row : rows) {
        manifest += row.line.toUtf8() + '\n';
        if (&row == &rows[0])
            manifest += "\n"; // blank lines are no shots
    }
    writeFile(path("m/shots.jsonl"), manifest);
    // A shot whose output would replace one of its own photos.
    writePhoto(path("out/victim.jpg"), 2);
    const QByteArray victim = qptest::readFile(path("out/victim.jpg"));
    const QString out = path("out");
    const QStringList args{"batch", "--quiet", "--calib", calib(), path("m/shots.jsonl"), "-o", out};

    // The highest code among the failed shots: 5 for the output refused.
    const CommandResult first = runQuadpano(args, dir.path());
    // Row 10 is refused with 5, and the other refusals use 3; the highest, 5, wins.
    EXPECT_EQ(first.exitCode, 5) << first.err.toStdString();
    EXPECT_TRUE(first.out.isEmpty()) << first.out.toStdString();
    // With --quiet there is no progress, so standard error holds exactly one line per failed shot:
    // 10.
    EXPECT_EQ(first.err.count('\n'), 10) << first.err.toStdString();
    const QJsonObject report = readReport(out + "/batch-report.json");
    const QJsonArray shots = report.value("shots").toArray();
    ASSERT_EQ(shots.size(), 11);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject shot = shots.at(i).toObject();
        EXPECT_EQ(shot.value("index").toInt(), i);
        // An empty `output` marks rows whose report entry has no usable output name, so the name
        // is not compared.
        if (*rows[i].output)
            EXPECT_EQ(shot.value("output").toString(), QLatin1String(rows[i].output));
        if (!rows[i].reason) {
            EXPECT_EQ(shot.value("status").toString(), "written");
            continue;
        }
        EXPECT_EQ(shot.value("status").toString(), "failed");
        EXPECT_TRUE(shot.value("reason").toString().contains(QLatin1String(rows[i].reason)))
            << shot.value("reason").toString().toStdString();
    }
    EXPECT_EQ(report.value("counts").toObject().value("failed").toInt(), 10);
    EXPECT_EQ(shots.at(10).toObject().value("exitCode").toInt(), 5);
    // Nothing but the one panorama and the report, nothing outside, and the
    // photo in the output folder untouched.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"batch-report.json", "one.jpg", "victim.jpg"}));
    EXPECT_EQ(qptest::readFile(path("out/victim.jpg")), victim);
    EXPECT_FALSE(QFile::exists(path("escape.jpg")));
    EXPECT_FALSE(QFile::exists(path("abs.jpg")));
    EXPECT_TRUE(isPanorama(out + "/one.jpg"));

    const QString before = identity(out + "/one.jpg");
    // The failures repeat, so the exit code stays 5 even though one.jpg is only skipped.
    const CommandResult skip = runQuadpano(args, dir.path());
    EXPECT_EQ(skip.exitCode, 5);
    EXPECT_EQ(statuses(readReport(out + "/batch-report.json")).value("one.jpg"), "skipped");
    EXPECT_EQ(identity(out + "/one.jpg"), before);

    // --force restitches one.jpg, which must change its identity. The other rows still fail, so
    // the exit code is still 5.
    const CommandResult forced = runQuadpano(QStringList(args) << "--force", dir.path());
    EXPECT_EQ(forced.exitCode, 5);
    const QJsonObject redone = readReport(out + "/batch-report.json");
    EXPECT_EQ(statuses(redone).value("one.jpg"), "written");
    EXPECT_TRUE(redone.value("force").toBool());
    EXPECT_NE(identity(out + "/one.jpg"), before);
    EXPECT_TRUE(isPanorama(out + "/one.jpg"));
}

TEST_F(Batch, ShardsCoverEveryShotExactlyOnceAndBadSharesAreRefused)
{
    const int shots = 7;
    QByteArray manifest;
    for (int i = 0; i < shots; ++i)
        manifest += QStringLiteral(R"({"photos": ["a.jpg", "b.jpg", "c.jpg", "d.jpg"], "output": "s%1.jpg"})" "\n")
                        .arg(i)
                        .toUtf8();
    writeFile(path("shots.jsonl"), manifest);
    const QStringList base{"batch", "--list", "--calib", calib(), path("shots.jsonl"), "-o", path("out")};
    // For each N from 1 to 5, shard K/N must hold exactly the indices with index % N == K. The
    // union over all K, sorted, must be 0..6, so every shot appears once and none twice. For N =
    // 3, shard 1/3 gives 1 and 4.
    for (int n = 1; n <= 5; ++n) {
        QList<int> seen;
        for (int k = 0; k < n; ++k) {
            SCOPED_TRACE(QStringLiteral("%1/%2").arg(k).arg(n).toStdString());
            const CommandResult r = runQuadpano(QStringList(base) << "--shard" << QStringLiteral("%1/%2").arg(k).arg(n));
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
                const QStringList fields = line.split('\t');
                ASSERT_EQ(fields.size(), 3) << line.toStdString();
                const int index = fields[0].toInt();
                EXPECT_EQ(index % n, k);
                EXPECT_EQ(fields[1], "todo");
                EXPECT_EQ(fields[2], QStringLiteral("s%1.jpg").arg(index));
                seen << index;
            }
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, QList<int>({0, 1, 2, 3, 4, 5, 6})) << "N = " << n;
    }

    // The rejected forms are K >= N, a negative K, N = 0, a missing or extra part, non-digits, a
    // leading space, a trailing character and a number too large for an int. Each is a usage error
    // with exit 2 and nothing on standard output.
    for (const char* bad : {"3/3", "5/2", "-1/2", "1/0", "0/0", "x", "1", "1/2/3", "a/2", " 1/2", "1/2x", "1/", "/2",
                            "99999999999/3"}) {
        SCOPED_TRACE(bad);
        const CommandResult r = runQuadpano(QStringList(base) << QStringLiteral("--shard=%1").arg(bad));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains("--shard expects K/N")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // --shard with no value after it is also a usage error.
    EXPECT_EQ(runQuadpano(QStringList(base) << "--shard").exitCode, 2);
}

TEST_F(Batch, BadInvocationsAndInputsGiveTheirExitCode)
{
    makeShot(path("shots/a"), 4);
    ASSERT_TRUE(QDir().mkpath(path("empty")));
    writeFile(path("file"), "x");
    const QString shots = path("shots");
    const struct {
        const char* name;
        QStringList args;
        int exitCode;
        const char* says;
    } cases[] = {
        {"no calibration", {"batch", shots, "-o", path("out")}, 2, "--calib FILE is required"},
        {"no input", {"batch", "--calib", calib(), "-o", path("out")}, 2, "no INPUT"},
        {"two inputs", {"batch", "--calib", calib(), shots, shots, "-o", path("out")}, 2, "one INPUT is needed, 2 given"},
        {"no output folder", {"batch", "--calib", calib(), shots}, 2, "-o OUTDIR is required"},
        {"stitch-only option", {"batch", "--calib", calib(), shots, "-o", path("out"), "--sources", "x"}, 2,
         "unknown option '--sources'"},
        {"bad saturation", {"batch", "--calib", calib(), shots, "-o", path("out"), "--saturation", "3"}, 2,
         "--saturation expects a number"},
        {"missing input", {"batch", "--calib", calib(), path("none"), "-o", path("out")}, 3, "does not exist"},
        {"no shots", {"batch", "--calib", calib(), path("empty"), "-o", path("out")}, 3, "holds no shots"},
        {"missing calibration", {"batch", "--calib", path("none.pts"), shots, "-o", path("out")}, 3, "input refused"},
        {"output folder is a file", {"batch", "--calib", calib(), shots, "-o", path("file")}, 5, "output not written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = runQuadpano(c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        // Shot a is stitchable, so this check shows that no case got as far as writing its
        // panorama.
        EXPECT_FALSE(QFile::exists(path("out/a.jpg")));
    }
    const CommandResult help = runQuadpano({"batch", "--help"}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("usage: quadpano batch"));
    for (const char* option : {"--calib", "--output", "--force", "--shard", "--list", "--quiet"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
}

// SIGKILL once the first panorama is there, then the same batch again: every
// panorama complete, those written before the kill left alone, none stitched
// twice, and the report of each run says so.
TEST_F(Batch, KilledBatchFinishesTheRestWhenRunAgain)
{
    const QString shots = path("shots");
    for (const char* name : {"s1", "s2", "s3"})
        makeShot(shots + "/" + name, 4);
    const QString out = path("out");
    const QStringList args{"batch", "--calib", calib(), shots, "-o", out};

    // Started directly rather than through runQuadpano so that the test can kill it while it runs.
    QProcess batch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    batch.setProcessEnvironment(env);
    batch.start(QCoreApplication::applicationDirPath() + "/quadpano", args);
    ASSERT_TRUE(batch.waitForStarted());
    // Generous: a sanitizer build stitches several times slower.
    ASSERT_TRUE(qptest::waitFor([&] { return QFile::exists(out + "/s1.jpg") || batch.state() == QProcess::NotRunning; },
                                600000));
    ASSERT_EQ(batch.state(), QProcess::Running) << "the batch ended before it could be killed";
    batch.kill(); // SIGKILL
    ASSERT_TRUE(batch.waitForFinished(10000));

    // What the kill left: whole panoramas and a report that was never finished.
    // (A writer killed between naming its file and the rename leaves a
    // hidden ".NAME.quadpano-PID-N", which the next writer of NAME removes.)
    const QRegularExpression leftover(R"(^\..+\.quadpano-\d+-\d+$)");
    QMap<QString, QString> before;
    for (const QString& name : QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // Apart from the report, its journal and such temporaries, every entry must already be a
        // whole panorama; anything partial would fail isPanorama.
        if (name == "batch-report.json" || name == "batch-report.journal" || leftover.match(name).hasMatch())
            continue;
        EXPECT_TRUE(isPanorama(out + "/" + name)) << name.toStdString();
        before.insert(name, identity(out + "/" + name));
    }
    ASSERT_TRUE(before.contains("s1.jpg"));
    const QJsonObject partial = readReport(out + "/batch-report.json");
    EXPECT_FALSE(partial.value("finished").toBool());
    // A panorama finished before the kill must not be recorded as failed in the unfinished report.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_NE(statuses(partial).value(it.key()), "failed");

    const CommandResult rerun = runQuadpano(args, dir.path());
    ASSERT_EQ(rerun.exitCode, 0) << rerun.err.toStdString();
    const QJsonObject report = readReport(out + "/batch-report.json");
    EXPECT_TRUE(report.value("finished").toBool());
    const QMap<QString, QString> status = statuses(report);
    // There are three shot names whatever the kill left, and each panorama is then checked
    // individually.
    ASSERT_EQ(status.size(), 3);
    for (const char* name : {"s1.jpg", "s2.jpg", "s3.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isPanorama(out + "/" + name));
        // A panorama that existed before the rerun must be skipped with its identity unchanged;
        // the rest are newly written.
        if (before.contains(name)) {
            EXPECT_EQ(status.value(name), "skipped");
            EXPECT_EQ(identity(out + "/" + name), before.value(name));
        } else {
            EXPECT_EQ(status.value(name), "written");
        }
    }
    const QJsonObject counts = report.value("counts").toObject();
    EXPECT_EQ(counts.value("skipped").toInt(), before.size());
    // After the rerun the journal and any hidden temporaries are gone, leaving only the report and
    // the three panoramas.
    EXPECT_EQ(QDir(out).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"batch-report.json", "s1.jpg", "s2.jpg", "s3.jpg"}));
    // With no failures, written plus skipped must equal the 3 shots, so no shot was both kept and
    // stitched again.
    EXPECT_EQ(counts.value("written").toInt() + counts.value("skipped").toInt(), 3);
}

} // namespace
