// The widget's host-facing behaviour: reading the calibration and source
// lists, refusing bad input with the right code, collecting the photos and
// starting exactly one job, progress, and the end of a job.
#include "common/TestUtil.h"
#include "widget/CPUTabWidget.h"
#include "io/CalibrationFile.h"
#include "finish/Output.h"
#include "widget/ImageLoadThread.h"
#include "widget/Preview_Progress.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

// Reaches the widget's private state; the widget names this struct its friend.
struct CPUTabWidgetTestAccess {
    // Each accessor returns a reference to the live member, so tests can both inspect the widget
    // and set its state directly.
    static QList<LensParameters>& lens(CPUTabWidget& w) { return w.lensParams; }
    static QList<CalibrationSize>& sizes(CPUTabWidget& w) { return w.calibSizes; }
    static QStringList& sources(CPUTabWidget& w) { return w.sourceFiles; }
    static QList<QImage*>& images(CPUTabWidget& w) { return w.images; }
    static bool stitching(CPUTabWidget& w) { return w.stitching; }
    static QLabel* label(CPUTabWidget& w, int i) { return w.pictureLabels[i]; }
    static Preview_Progress* dialog(CPUTabWidget& w) { return w.progressDialog; }
    static const qp::StitchOptions& options(CPUTabWidget& w) { return w.options; }
    // Every photo loader, current or replaced, has delivered its photo or is gone.
    static bool loadersReported(CPUTabWidget& w)
    {
        // Both the current loaders and the replaced ones are checked; any entry that still tests
        // true is a loader not yet reported, and it makes the answer false.
        for (const auto* list : {&w.currentLoaders, &w.staleLoaders})
            for (const auto& loader : *list)
                if (loader)
                    return false;
        return true;
    }
    // The state Update_Pictures leaves before the loaders report.
    static void expectPhotos(CPUTabWidget& w, int count)
    {
        // Held photos are deleted first; then come count empty slots and arrived flags all false,
        // so tests can call ReceiveImage without loading files.
        qDeleteAll(w.images);
        w.images.clear();
        for (int i = 0; i < count; ++i)
            w.images.append(nullptr);
        w.arrived = QVector<bool>(count, false);
    }
};
using Access = CPUTabWidgetTestAccess;

namespace {

// Counts job starts instead of running a stitch.
class ObservedWidget : public CPUTabWidget {
public:
    // jobs counts StartBlendJob calls; lensAtStart copies the records as they were at the last
    // call, to see what a job would have used.
    int jobs = 0;
    QList<LensParameters> lensAtStart;

protected:
    // Overriding the start keeps tests from stitching; no base call is made, so nothing runs.
    void StartBlendJob() override
    {
        ++jobs;
        lensAtStart = Access::lens(*this);
    }
};

qp::CalibrationData goodCalibration()
{
    qp::CalibrationData data;
    for (int i = 0; i < 4; ++i) {
        LensParameters l;
        // The yaws are 0, 90, 180 and 270; the box 300..4300 × 0..3456 on a 4608 × 3456
        // calibration is what the rescale tests derive from.
        l.yaw = 90.0f * i;
        l.roll = 0.5f;
        l.pitch = -1.0f;
        l.fov = 200.0f;
        l.radialA = 0.01f;
        l.cropLeft = 300;
        l.cropRight = 4300;
        l.cropTop = 0;
        l.cropBottom = 3456;
        data.lenses.append(l);
        data.sizes.append(CalibrationSize{4608, 3456});
    }
    return data;
}

bool sameRecords(const QList<LensParameters>& a, const QList<LensParameters>& b)
{
    // Lists of different lengths differ at once; the records are then compared bit for bit.
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(LensParameters)) != 0)
            return false;
    return true;
}

struct Crop {
    int left, right, top, bottom;
};
Crop cropOf(const LensParameters& l)
{
    return Crop{l.cropLeft, l.cropRight, l.cropTop, l.cropBottom};
}

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        messages.clear();
        // Every box in these fixture tests must carry the title Warning; only its text is kept for
        // comparison.
        CPUTabWidget::setMessageHandler([this](const QString& title, const QString& text) {
            EXPECT_EQ(title, QStringLiteral("Warning"));
            messages << text;
        });
    }
    // The handler captures this fixture, so it must be removed before the fixture is destroyed.
    void TearDown() override { CPUTabWidget::setMessageHandler(nullptr); }

    QString path(const QString& name) const { return dir.filePath(name); }

    QString writeCalibration(const QString& name, const qp::CalibrationData& data)
    {
        EXPECT_TRUE(qp::writeCalibrationFile(path(name), data));
        return path(name);
    }
    QString writeBytes(const QString& name, const QByteArray& bytes)
    {
        // The path is returned even if the file could not be opened; the EXPECT records that
        // failure.
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(name);
    }
    // Small photos keep the loading quick: 1/8 of the calibration's 4608 x 3456, the smallest scale a stitch takes.
    QString writePhoto(const QString& name, int w = 576, int h = 432, const char* format = "JPG")
    {
        // One plain colour keeps the file small; the format is passed to save, so the extension
        // does not decide it.
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(40, 120, 200));
        EXPECT_TRUE(img.save(path(name), format));
        return path(name);
    }
    void setFourPhotos(CPUTabWidget& w, int width = 576, int height = 432)
    {
        w.SetSourceFiles(writePhoto("p0.jpg", width, height), writePhoto("p1.jpg", width, height),
                         writePhoto("p2.jpg", width, height), writePhoto("p3.jpg", width, height));
    }
    static void deliver(CPUTabWidget& w, int idx, QImage* img)
    {
        // ReceiveImage is reached by name and run at once on this thread, with no loader as
        // sender, as if a loader had reported photo idx.
        ASSERT_TRUE(QMetaObject::invokeMethod(&w, "ReceiveImage", Qt::DirectConnection, Q_ARG(int, idx),
                                              Q_ARG(QImage*, img), Q_ARG(ImageLoadThread*, nullptr)));
    }
    static QList<int> codes(const QSignalSpy& spy)
    {
        // Each entry is the first argument of one error_inform emission, read as the error enum
        // and stored as int.
        QList<int> out;
        for (const QList<QVariant>& args : spy)
            out << args.at(0).value<CPUTabWidget::ERR_NO>();
        return out;
    }

    QTemporaryDir dir;
    QStringList messages;
};

TEST_F(WidgetTest, ConstructionShowsPlaceholdersAndGeneratesTablesLater)
{
    CPUTabWidget w;
    // Right after construction no tables exist and the ready flag is clear.
    EXPECT_FALSE(w.IsGenerateTable());
    EXPECT_FALSE(w.tablesReadyFlag()->load());
    EXPECT_EQ(w.count(), 1);
    EXPECT_EQ(w.tabText(0), QStringLiteral("Project"));
    // All twelve labels show the placeholder at 150 × 150, though the compiled-in picture itself
    // is 226 × 172.
    for (int i = 0; i < 12; ++i) {
        const QPixmap pm = Access::label(w, i)->pixmap(Qt::ReturnByValue);
        ASSERT_FALSE(pm.isNull());
        EXPECT_EQ(pm.size(), QSize(150, 150)) << i;
    }
    // The placeholder is compiled in.
    EXPECT_EQ(QImage(QStringLiteral(":/Images/none_picture.png")).size(), QSize(226, 172));
    // Tables are generated later without any call from the test; up to five minutes are allowed.
    ASSERT_TRUE(qptest::waitFor([&] { return w.IsGenerateTable(); }, 300000));
    EXPECT_TRUE(w.tablesReadyFlag()->load());
}

TEST_F(WidgetTest, ProgressIsShownAndForwarded)
{
    CPUTabWidget w;
    QSignalSpy pos(&w, &CPUTabWidget::current_pos);
    QProgressBar* bar = Access::dialog(w)->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 0);
    // SetCurrentProgress moves the bar and forwards the value once through current_pos; the test
    // then expects AddCurrentProgress(50) to change neither.
    w.SetCurrentProgress(42);
    EXPECT_EQ(bar->value(), 42);
    ASSERT_EQ(pos.count(), 1);
    EXPECT_EQ(pos.at(0).at(0).toInt(), 42);
    w.AddCurrentProgress(50);
    EXPECT_EQ(bar->value(), 42);
    EXPECT_EQ(pos.count(), 1);
}

TEST(PreviewProgress, AddProgressCapsAtHundred)
{
    Preview_Progress twice(nullptr);
    QProgressBar* bar = twice.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    // AddProgress adds to the bar and stops at its maximum: 60 + 60 = 120 becomes 100.
    twice.AddProgress(60);
    EXPECT_EQ(bar->value(), 60);
    twice.AddProgress(60);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(twice.Value(), 100);

    Preview_Progress once(nullptr);
    once.AddProgress(98);
    EXPECT_EQ(once.Value(), 98);
    EXPECT_EQ(once.findChild<QProgressBar*>(QStringLiteral("progressBar"))->value(), 98);
    // ResetProgress takes the value back to 0.
    once.ResetProgress();
    EXPECT_EQ(once.Value(), 0);
}

TEST_F(WidgetTest, GoodCalibrationLoadsFourRecordsAndStartsOneJob)
{
    const QString calib = writeCalibration("rig.pts", goodCalibration());
    // Four records of 96 bytes plus the count make 388 bytes.
    EXPECT_EQ(QFileInfo(calib).size(), 388);
    ObservedWidget w;
    QSignalSpy errors(&w, &CPUTabWidget::error_inform);
    setFourPhotos(w);
    w.Read_PTS_File(calib);
    ASSERT_EQ(Access::lens(w).size(), 4);
    ASSERT_EQ(Access::sizes(w).size(), 4);
    // Lens 2's yaw is 90 × 2 = 180, read back exactly; the sizes come from the same file.
    EXPECT_EQ(Access::lens(w)[2].yaw, 180.0f);
    EXPECT_EQ(Access::sizes(w)[3].width, 4608);

    ASSERT_TRUE(qptest::waitFor([&] { return w.jobs > 0; }, 20000));
    // A second start would show once every loader has reported.
    ASSERT_TRUE(qptest::waitFor([&] { return Access::loadersReported(w); }, 20000));
    // Posted events are drained so that a late second start, if any, is counted before jobs is
    // checked.
    qptest::drainPostedEvents();
    EXPECT_EQ(w.jobs, 1);
    EXPECT_TRUE(Access::stitching(w));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    for (QImage* img : Access::images(w)) {
        ASSERT_NE(img, nullptr);
        // Each collected photo keeps the written size, 576 × 432, in 32-bit RGB.
        EXPECT_EQ(img->size(), QSize(576, 432));
        EXPECT_EQ(img->format(), QImage::Format_RGB32);
    }
    // Labels 0-3 show the photos, the others keep the placeholder.
    EXPECT_NE(Access::label(w, 0)->pixmap(Qt::ReturnByValue).size(), QSize(150, 150));
    EXPECT_EQ(Access::label(w, 4)->pixmap(Qt::ReturnByValue).size(), QSize(150, 150));

    // While stitching another read is refused without a code.
    w.Read_PTS_File(calib);
    // The refusal is a message box only: error_inform stays silent.
    EXPECT_EQ(messages, QStringList{QStringLiteral("Stitching in progress")});
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(WidgetTest, ReadingTwiceEqualsReadingOnce)
{
    const QString calib = writeCalibration("rig.pts", goodCalibration());
    ObservedWidget w;
    setFourPhotos(w);
    w.Read_PTS_File(calib);
    const QList<LensParameters> first = Access::lens(w);
    w.Read_PTS_File(calib); // before any photo of the first load arrived
    // Reading the same file again gives the same records bit for bit, not records rescaled or
    // appended twice.
    EXPECT_TRUE(sameRecords(Access::lens(w), first));
    EXPECT_EQ(Access::sizes(w).size(), 4);
    // The first load's photos are dropped; one job starts with one rescale.
    ASSERT_TRUE(qptest::waitFor([&] { return w.jobs > 0; }, 20000));
    ASSERT_TRUE(qptest::waitFor([&] { return Access::loadersReported(w); }, 20000));
    qptest::drainPostedEvents();
    EXPECT_EQ(w.jobs, 1);
    // Four slots remain, not eight.
    EXPECT_EQ(Access::images(w).size(), 4);
}

TEST_F(WidgetTest, WrongLensCountIsRefusedWithCodeTwo)
{
    QByteArray bytes = qptest::readFile(writeCalibration("rig.pts", goodCalibration()));
    ASSERT_EQ(bytes.size(), 388);
    for (const int count : {3, 5}) {
        ObservedWidget w;
        setFourPhotos(w);
        w.Read_PTS_File(path("rig.pts")); // records present before the bad read
        ASSERT_EQ(Access::lens(w).size(), 4);
        messages.clear();
        QSignalSpy errors(&w, &CPUTabWidget::error_inform);
        // Byte 3 is the low byte of the big-endian count, so 4 becomes 3 or 5 and the rest of the
        // file stays valid.
        bytes[3] = char(count);
        w.Read_PTS_File(writeBytes("count.pts", bytes));
        // A wrong count gets its own code while the box says Source image file error; the records
        // read before are cleared.
        EXPECT_EQ(codes(errors), QList<int>{CPUTabWidget::ERR_PTS_LENS_COUNT}) << count;
        EXPECT_EQ(messages, QStringList{QStringLiteral("Source image file error")});
        EXPECT_TRUE(Access::lens(w).isEmpty());
        EXPECT_TRUE(Access::sizes(w).isEmpty());
    }
}

TEST_F(WidgetTest, NoSourcesIsRefusedBeforeTheFileIsOpened)
{
    ObservedWidget w;
    QSignalSpy errors(&w, &CPUTabWidget::error_inform);
    // A missing file: had it been opened, the refusal would be code 3.
    w.Read_PTS_File(path("does-not-exist.pts"));
    EXPECT_EQ(codes(errors), QList<int>{CPUTabWidget::ERR_SOURCE_FILES});
    EXPECT_EQ(messages, QStringList{QStringLiteral("Source image file error")});
    EXPECT_FALSE(w.LastErrorMessage().isEmpty());
}

TEST_F(WidgetTest, BadCalibrationFilesAreRefusedWithCodeThree)
{
    struct Case {
        const char* name;
        std::function<void(qp::CalibrationData&)> spoil;
        int truncateTo; // -1: keep the whole file
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Truncation at 200 cuts 4 bytes into lens 2's record (4 + 192 = 196); "count only" keeps just
    // the count; the other cases write a full-length file with one value spoiled.
    const QList<Case> cases = {
        {"short", [](qp::CalibrationData&) {}, 200},
        {"count only", [](qp::CalibrationData&) {}, 4},
        {"empty", [](qp::CalibrationData&) {}, 0},
        {"nan yaw", [nan](qp::CalibrationData& d) { d.lenses[1].yaw = nan; }, -1},
        {"infinite shift", [inf](qp::CalibrationData& d) { d.lenses[3].shiftY = inf; }, -1},
        {"fov 0", [](qp::CalibrationData& d) { d.lenses[0].fov = 0.0f; }, -1},
        {"fov 360", [](qp::CalibrationData& d) { d.lenses[2].fov = 360.0f; }, -1},
        {"fov negative", [](qp::CalibrationData& d) { d.lenses[2].fov = -10.0f; }, -1},
        {"size 0", [](qp::CalibrationData& d) { d.sizes[1].width = 0; }, -1},
        {"height negative", [](qp::CalibrationData& d) { d.sizes[1].height = -3456; }, -1},
        {"inverted crop", [](qp::CalibrationData& d) { std::swap(d.lenses[0].cropLeft, d.lenses[0].cropRight); }, -1},
        {"empty crop", [](qp::CalibrationData& d) { d.lenses[3].cropBottom = d.lenses[3].cropTop; }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qp::CalibrationData data = goodCalibration();
        c.spoil(data);
        QString file = writeCalibration("bad.pts", data);
        if (c.truncateTo >= 0)
            file = writeBytes("bad.pts", qptest::readFile(file).left(c.truncateTo));
        ObservedWidget w;
        setFourPhotos(w);
        // A good read first fills the records and starts the loaders, so the test sees the bad
        // read clear them.
        w.Read_PTS_File(writeCalibration("good.pts", goodCalibration()));
        messages.clear();
        QSignalSpy errors(&w, &CPUTabWidget::error_inform);
        w.Read_PTS_File(file);
        EXPECT_EQ(codes(errors), QList<int>{CPUTabWidget::ERR_PTS_FILE});
        EXPECT_EQ(messages, QStringList{QStringLiteral("Calibration file error")});
        EXPECT_TRUE(Access::lens(w).isEmpty());
        EXPECT_TRUE(Access::sizes(w).isEmpty());
        // The host's message starts with the same words as the box.
        EXPECT_TRUE(w.LastErrorMessage().startsWith(QStringLiteral("Calibration file error: "))) << w.LastErrorMessage().toStdString();
        // The good read's photos, once all are in, must not start a job.
        ASSERT_TRUE(qptest::waitFor([&] { return Access::loadersReported(w); }, 20000));
        qptest::drainPostedEvents();
        EXPECT_EQ(w.jobs, 0);
    }
    // A file that cannot be opened is refused the same way.
    ObservedWidget w;
    setFourPhotos(w);
    QSignalSpy errors(&w, &CPUTabWidget::error_inform);
    messages.clear();
    w.Read_PTS_File(path("missing.pts"));
    EXPECT_EQ(codes(errors), QList<int>{CPUTabWidget::ERR_PTS_FILE});
    EXPECT_EQ(messages, QStringList{QStringLiteral("Calibration file error")});
}

TEST_F(WidgetTest, BadPhotosAreRefusedWithCodeFourAndStartNoJob)
{
    const QString calib = writeCalibration("rig.pts", goodCalibration());
    const QString good = writePhoto("good.jpg");
    // Five thousand 'x' bytes under a .jpg name cannot be decoded; bigger is 640 wide against 576.
    const QString garbage = writeBytes("garbage.jpg", QByteArray(5000, 'x'));
    const QString bigger = writePhoto("bigger.jpg", 640, 432);
    const QString missing = path("missing.jpg");
    struct Case {
        const char* name;
        QString photo2;
        QString message;
    };
    const QList<Case> cases = {
        {"missing", missing, QStringLiteral("Image %1 does not exist").arg(missing)},
        {"undecodable", garbage, QStringLiteral("Image %1 could not be decoded").arg(garbage)},
        {"size mismatch", bigger, QStringLiteral("Image sizes differ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObservedWidget w;
        QSignalSpy errors(&w, &CPUTabWidget::error_inform);
        messages.clear();
        // The case's photo goes in the third slot; the other three are good.
        w.SetSourceFiles(good, good, c.photo2, good);
        w.Read_PTS_File(calib);
        ASSERT_TRUE(qptest::waitFor([&] { return !errors.isEmpty(); }, 20000));
        // The error may come before every loader has reported; both are awaited so that a late
        // photo cannot start a job unseen.
        ASSERT_TRUE(qptest::waitFor([&] { return Access::loadersReported(w); }, 20000));
        qptest::drainPostedEvents();
        EXPECT_EQ(codes(errors), QList<int>{CPUTabWidget::ERR_IMAGE_FILE});
        // Each failure has its own text; the text for a missing or undecodable photo names its
        // path.
        EXPECT_EQ(messages, QStringList{c.message});
        EXPECT_EQ(w.jobs, 0);
        EXPECT_FALSE(Access::stitching(w));
    }
}

TEST_F(WidgetTest, SourceInformationFile)
{
    CPUTabWidget w;
    // Split at ';' this gives four fields, each trimmed of spaces, tabs and line ends on both
    // sides, while the space inside "b c.jpg" stays.
    const QByteArray four = " a.jpg ;\n  b c.jpg;\r\n\tc.jpg\n;\nd.jpg \n";
    EXPECT_TRUE(w.ReadSourceInfomation(writeBytes("four.txt", four)));
    EXPECT_EQ(Access::sources(w), (QStringList{"a.jpg", "b c.jpg", "c.jpg", "d.jpg"}));

    // A trailing ';' makes a fifth, empty field, and three fields are too few; both are refused
    // and the list is left empty.
    EXPECT_FALSE(w.ReadSourceInfomation(writeBytes("five.txt", four + ";")));
    EXPECT_TRUE(Access::sources(w).isEmpty());
    EXPECT_FALSE(w.ReadSourceInfomation(writeBytes("three.txt", "a;b;c")));
    EXPECT_TRUE(Access::sources(w).isEmpty());
    w.SetSourceFiles("x", "y", "z", "w");
    // A list that cannot be opened also empties the files set just before.
    EXPECT_FALSE(w.ReadSourceInfomation(path("no-such-list.txt")));
    EXPECT_TRUE(Access::sources(w).isEmpty());

    // Non-ASCII names: UTF-8 as written on Linux, GBK as written on Windows.
    const QString names = QStringLiteral("镜头0.jpg;镜头1.jpg;镜头2.jpg;镜头3.jpg");
    const QStringList expected = names.split(';');
    EXPECT_TRUE(w.ReadSourceInfomation(writeBytes("utf8.txt", names.toUtf8())));
    EXPECT_EQ(Access::sources(w), expected);
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    ASSERT_NE(gbk, nullptr);
    // The same four names must come out of the UTF-8 file and the GBK file alike.
    EXPECT_TRUE(w.ReadSourceInfomation(writeBytes("gbk.txt", gbk->fromUnicode(names))));
    EXPECT_EQ(Access::sources(w), expected);
}

// Both the calibration and the photo have non-ASCII names; the job must start without any warning.
TEST_F(WidgetTest, PhotosWithNonAsciiPathsLoad)
{
    const QString calib = writeCalibration("标定.pts", goodCalibration());
    ObservedWidget w;
    const QString photo = writePhoto("照片.png", 576, 432, "PNG");
    w.SetSourceFiles(photo, photo, photo, photo);
    w.Read_PTS_File(calib);
    ASSERT_TRUE(qptest::waitFor([&] { return w.jobs > 0; }, 20000));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
}

// Rescale of the circle boxes: a square box of side 2r around the scaled centre.
TEST_F(WidgetTest, CircleBoxesAreRescaledToThePhoto)
{
    struct Case {
        int width, height;
        Crop expected;
    };
    // Calibrated on 4608 x 3456 with the box 300..4300 x 0..3456.
    const QList<Case> cases = {
        {4608, 3456, {300, 4300, -272, 3728}}, // same size: squared about its centre
        {2304, 1728, {150, 2150, -136, 1864}}, // half size
        {4608, 2592, {300, 4300, -704, 3296}}, // other aspect: shifted by half the height difference
    };
    // The box is 4000 wide about x = 2300, so its square has side 4000 about y = 1728: top 1728 −
    // 2000 = −272, bottom 3728. At half size everything halves. At 4608 × 2592 the height shrinks
    // by 864, so the centre moves up by 432 to 1296, giving −704..3296.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ObservedWidget w;
        // The sources, records and empty slots are set directly, bypassing file reading and
        // loading.
        Access::sources(w) = QStringList{"0", "1", "2", "3"};
        Access::lens(w) = goodCalibration().lenses;
        Access::sizes(w) = goodCalibration().sizes;
        Access::expectPhotos(w, 4);
        // Only photo 0 is delivered: its size alone decides the rescale, which every lens
        // receives.
        deliver(w, 0, new QImage(c.width, c.height, QImage::Format_RGB32));
        for (int i = 0; i < 4; ++i) {
            const Crop got = cropOf(Access::lens(w)[i]);
            EXPECT_EQ(got.left, c.expected.left);
            EXPECT_EQ(got.right, c.expected.right);
            EXPECT_EQ(got.top, c.expected.top);
            EXPECT_EQ(got.bottom, c.expected.bottom);
        }
    }
}

TEST_F(WidgetTest, PhotosInAnyOrderStartOneJobAndRescaleOnce)
{
    ObservedWidget w;
    Access::sources(w) = QStringList{"0", "1", "2", "3"};
    Access::lens(w) = goodCalibration().lenses;
    Access::sizes(w) = goodCalibration().sizes;
    Access::expectPhotos(w, 4);
    QImage* photos[4];
    for (QImage*& p : photos)
        p = new QImage(2304, 1728, QImage::Format_RGB32);

    // Photos 3 and 1 come first and change nothing; the records wait for photo 0.
    deliver(w, 3, photos[3]);
    deliver(w, 1, photos[1]);
    EXPECT_EQ(w.jobs, 0);
    EXPECT_EQ(Access::lens(w)[0].cropLeft, 300); // not rescaled before photo 0
    deliver(w, 0, photos[0]);
    EXPECT_EQ(w.jobs, 0);
    EXPECT_EQ(Access::lens(w)[0].cropLeft, 150);
    // Photo 2 completes the set and starts the one job.
    deliver(w, 2, photos[2]);
    EXPECT_EQ(w.jobs, 1);
    EXPECT_TRUE(Access::stitching(w));
    // Rescaled once: a second rescale would halve the box again.
    ASSERT_EQ(w.lensAtStart.size(), 4);
    // 2304 is half of 4608, so 300..4300 becomes 150..2150; a second rescale would have given
    // 75..1075.
    EXPECT_EQ(cropOf(w.lensAtStart[3]).left, 150);
    EXPECT_EQ(cropOf(w.lensAtStart[3]).right, 2150);
    EXPECT_EQ(Access::images(w)[2], photos[2]);
}

TEST_F(WidgetTest, ReceiveImageOutOfRangeChangesNothing)
{
    ObservedWidget w;
    Access::sources(w) = QStringList{"0", "1", "2", "3"};
    Access::lens(w) = goodCalibration().lenses;
    Access::sizes(w) = goodCalibration().sizes;
    Access::expectPhotos(w, 4);
    QImage outside(2304, 1728, QImage::Format_RGB32);
    // Indices 4 and 12 lie past the four slots and -1 lies before them; none may fill a slot,
    // rescale the records or start a job.
    for (int idx : {4, -1, 12}) {
        deliver(w, idx, &outside);
        for (QImage* img : Access::images(w))
            EXPECT_EQ(img, nullptr);
    }
    EXPECT_TRUE(sameRecords(Access::lens(w), goodCalibration().lenses));
    EXPECT_EQ(w.jobs, 0);
}

// Each way a job can end must clear the stitching state, report as expected and let the next read
// start a new job.
TEST_F(WidgetTest, JobEndsLeaveTheStitchingState)
{
    struct Case {
        const char* slot;
        int code; // 0: success
        QString message;
    };
    const QList<Case> cases = {
        {"stitch_task_finished", 0, QString()},
        {"stitch_task_failed", CPUTabWidget::ERR_STITCH_FAILED, QStringLiteral("Stitching failed")},
        {"stitch_task_failed", CPUTabWidget::ERR_OUTPUT_FILE, QStringLiteral("Output file could not be written")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ObservedWidget w;
        QSignalSpy errors(&w, &CPUTabWidget::error_inform);
        QSignalSpy saved(&w, &CPUTabWidget::success_save_image);
        setFourPhotos(w);
        const QString calib = writeCalibration("rig.pts", goodCalibration());
        w.Read_PTS_File(calib);
        ASSERT_TRUE(qptest::waitFor([&] { return w.jobs == 1; }, 20000));
        messages.clear();
        // The success slot takes no arguments; the failure slot takes the code and the library's
        // text.
        if (c.code == 0)
            ASSERT_TRUE(QMetaObject::invokeMethod(&w, c.slot, Qt::DirectConnection));
        else
            ASSERT_TRUE(QMetaObject::invokeMethod(&w, c.slot, Qt::DirectConnection, Q_ARG(int, c.code),
                                                  Q_ARG(QString, QStringLiteral("what went wrong"))));
        EXPECT_FALSE(Access::stitching(w));
        // Success emits success_save_image once and no code; a failure emits its code and shows
        // its own box text.
        EXPECT_EQ(saved.count(), c.code == 0 ? 1 : 0);
        EXPECT_EQ(codes(errors), c.code == 0 ? QList<int>{} : QList<int>{c.code});
        EXPECT_EQ(messages, c.code == 0 ? QStringList{} : QStringList{c.message});
        if (c.code != 0)
            EXPECT_TRUE(w.LastErrorMessage().contains(QStringLiteral("what went wrong")));
        // The widget takes the next job.
        w.Read_PTS_File(calib);
        ASSERT_TRUE(qptest::waitFor([&] { return w.jobs == 2; }, 20000));
    }
}

TEST(ImageLoadThread, HandsOverA32BitPhotoOrNull)
{
    QTemporaryDir dir;
    QImage grey(32, 24, QImage::Format_Grayscale8);
    grey.fill(100);
    const QString png = dir.filePath("grey.png");
    ASSERT_TRUE(grey.save(png));
    QFile bad(dir.filePath("bad.jpg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();

    for (const QString& file : {png, bad.fileName(), dir.filePath("absent.jpg")}) {
        ImageLoadThread loader(7, file);
        // got starts at an impossible non-null value and index at -1, so a missing signal cannot
        // pass for a null photo or for index 7.
        QImage* got = reinterpret_cast<QImage*>(1);
        int index = -1;
        QObject::connect(&loader, &ImageLoadThread::SendImage, [&](int idx, QImage* img, ImageLoadThread* from) {
            index = idx;
            got = img;
            EXPECT_EQ(from, &loader);
        });
        loader.start();
        // wait joins the loader thread before the results are read.
        loader.wait();
        EXPECT_EQ(index, 7);
        if (file == png) {
            ASSERT_NE(got, nullptr);
            // The greyscale PNG arrives converted to RGB32 with its grey value of 100 kept.
            EXPECT_EQ(got->format(), QImage::Format_RGB32);
            EXPECT_EQ(got->size(), QSize(32, 24));
            EXPECT_EQ(qGray(got->pixel(5, 5)), 100);
            // The delivered photo is deleted here by the receiver.
            delete got;
        } else {
            // An unreadable or absent file is reported with a null photo, still with its index.
            EXPECT_EQ(got, nullptr);
        }
    }
}

} // namespace

namespace {

// Threads of this process, from the kernel's own count.
int threadCount()
{
    // Linux's per-process status file has a "Threads:" line; where the file cannot be read or has
    // no such line the answer is -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

// A host that refuses its input at once destroys the widget before the
// event loop ever ran: the queued start-up call must not start a table writer
// then, which would outlive the widget and the application (it crashed at
// exit, using Qt after its teardown).
// The widget keeps the classic arithmetic unless told otherwise; each
// spelling its setter takes becomes an arithmetic and kernel of the jobs'
// options, and reads back as itself.
TEST_F(WidgetTest, ResamplingSetterReachesTheOptionsAndReadsBack)
{
    CPUTabWidget w;
    // A new widget reports Nearest and uses the classic arithmetic.
    EXPECT_EQ(w.ResamplingMode(), qp::Resampling::Nearest);
    EXPECT_EQ(Access::options(w).arithmetic, qp::Arithmetic::Classic);
    const struct {
        qp::Resampling spelling;
        qp::Arithmetic arithmetic;
        qp::Kernel kernel; // the sharp arithmetic's only
    } cases[] = {
        {qp::Resampling::Nearest, qp::Arithmetic::Classic, qp::Kernel::Cubic},
        {qp::Resampling::Linear, qp::Arithmetic::Sharp, qp::Kernel::Linear},
        {qp::Resampling::Cubic, qp::Arithmetic::Sharp, qp::Kernel::Cubic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qp::resamplingName(c.spelling));
        w.SetResampling(c.spelling);
        EXPECT_EQ(w.ResamplingMode(), c.spelling);
        EXPECT_EQ(Access::options(w).arithmetic, c.arithmetic);
        // The kernel is compared only for the sharp arithmetic; Nearest maps to the classic one.
        if (c.arithmetic == qp::Arithmetic::Sharp)
            EXPECT_EQ(Access::options(w).kernel, c.kernel);
    }
}

TEST(WidgetLifetime, DestroyedBeforeItsEventLoopLeavesNoTableWriter)
{
    QTemporaryDir cache;
    const QByteArray previous = qgetenv("XDG_CACHE_HOME");
    // The cache location is moved into a temporary folder for the test and restored at its end.
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    const int before = threadCount();
    ASSERT_GT(before, 0);
    { CPUTabWidget widget; }
    // Constructing and destroying a widget without ever running an event loop must leave the
    // thread count where it was.
    EXPECT_EQ(threadCount(), before);
    qputenv("XDG_CACHE_HOME", previous);
}

} // namespace

namespace {

// The output setters reach the job: a value the file cannot take ends it
// before any work, with the library's reason.
TEST_F(WidgetTest, OutputSettersReachTheJob)
{
    // Each case sets one output value the file cannot take; the expected reason comes from
    // qp::outputOptionsProblem itself.
    const QString calib = writeCalibration("rig.pts", goodCalibration());
    const QString output = path("pano.jpg");
    const struct {
        const char* name;
        std::function<void(CPUTabWidget&)> set;
        QString says;
    } cases[] = {
        {"quality", [](CPUTabWidget& w) { w.SetOutputQuality(0); }, qp::outputOptionsProblem(output, 0, 0, 0, 8)},
        {"size", [](CPUTabWidget& w) { w.SetOutputSize(1000, 1000); },
         qp::outputOptionsProblem(output, -1, 1000, 1000, 8)},
        {"depth", [](CPUTabWidget& w) { w.SetOutputDepth(16); }, qp::outputOptionsProblem(output, -1, 0, 0, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-empty reason proves the value is really refused; an empty one would let contains()
        // pass for any message.
        ASSERT_FALSE(c.says.isEmpty());
        CPUTabWidget w;
        w.SetResampling(qp::Resampling::Cubic); // no table files
        c.set(w);
        QSignalSpy errors(&w, &CPUTabWidget::error_inform);
        setFourPhotos(w);
        w.Set_Output_File(output);
        w.Read_PTS_File(calib);
        // The refusal is awaited rather than expected at once; up to two minutes are allowed.
        ASSERT_TRUE(qptest::waitFor([&] { return !errors.isEmpty(); }, 120000));
        EXPECT_EQ(codes(errors), QList<int>{CPUTabWidget::ERR_OUTPUT_FILE});
        EXPECT_TRUE(w.LastErrorMessage().contains(c.says)) << w.LastErrorMessage().toStdString();
        // Refused before any work, the job writes no file.
        EXPECT_FALSE(QFile::exists(output));
    }
}

} // namespace
