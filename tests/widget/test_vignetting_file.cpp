/*
 * Tests for the lens fall-off sidecar: where its path lies beside a calibration file, that written
 * coefficients read back, and that bad files are refused. Each refusal must give a reason
 * containing a given phrase. Every file is written into a QTemporaryDir, which is removed when the
 * test ends.
 */
#include "io/VignettingFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Succeeds only if the file opens and every byte is written, so a short write fails the case setup
// instead of feeding a truncated file to the reader.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Only the last suffix is swapped: "my.rig.pts" keeps "my.rig", and a bare name with no suffix
// just gains ".vignetting.json".
TEST(VignettingFile, SidecarSitsBesideTheCalibration)
{
    EXPECT_EQ(qp::vignettingSidecarPath(QStringLiteral("/cams/rig.pts")), QStringLiteral("/cams/rig.vignetting.json"));
    EXPECT_EQ(qp::vignettingSidecarPath(QStringLiteral("/cams/my.rig.pts")),
              QStringLiteral("/cams/my.rig.vignetting.json"));
    EXPECT_EQ(qp::vignettingSidecarPath(QStringLiteral("rig")), QStringLiteral("rig.vignetting.json"));
}

TEST(VignettingFile, WrittenValuesReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rig.vignetting.json"));
    // Mixed signs and an all-zero lens check that no lens is dropped or defaulted on the way back.
    const qp::Vignetting lenses[4] = {{-0.35, 0.0, 0.0}, {-0.3, -0.05, 0.01}, {0.0, 0.0, 0.0}, {-0.1, -0.2, 0.05}};
    QString why;
    ASSERT_TRUE(qp::writeVignettingFile(path, lenses, &why)) << why.toStdString();
    qp::Vignetting back[4];
    ASSERT_TRUE(qp::readVignettingFile(path, back, &why)) << why.toStdString();
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(back[k].k1, lenses[k].k1);
        EXPECT_DOUBLE_EQ(back[k].k2, lenses[k].k2);
        EXPECT_DOUBLE_EQ(back[k].k3, lenses[k].k3);
    }
}

// Each case pairs a malformed file with a phrase the reason must contain.
TEST(VignettingFile, RefusesWhatIsNotAFallOffWithAReason)
{
    QTemporaryDir dir;
    const QByteArray lens = R"({"k1": -0.3})";
    const struct {
        QByteArray text;
        const char* words;
    } cases[] = {
        {"not json", "is not a fall-off file"},
        {"[1, 2]", "root is not an object"},
        {R"({"lenses": [)" + lens + "," + lens + "," + lens + "," + lens + "]}", "\"format\""},
        {R"({"format": "quadpano-vignetting-1", "lenses": [)" + lens + "," + lens + "]}", "four lenses"},
        {R"({"format": "quadpano-vignetting-1", "lenses": [)" + lens + "," + lens + "," + lens + R"(, {"k1": "a"}]})",
         "k1 of lens 3 is not a number"},
        // Brighter than the centre by more than twice, or black at the rim: no lens.
        {R"({"format": "quadpano-vignetting-1", "lenses": [)" + lens + "," + lens + R"(, {"k1": -1.0}, )" + lens + "]}",
         "fall-off of lens 2"},
        {R"({"format": "quadpano-vignetting-1", "lenses": [{"k1": 3}, )" + lens + "," + lens + "," + lens + "]}",
         "fall-off of lens 0"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A counter gives each case its own file, so one case's text never reaches the next.
        const QString path = dir.filePath(QStringLiteral("case%1.json").arg(n++));
        ASSERT_TRUE(writeText(path, c.text));
        qp::Vignetting out[4];
        QString why;
        EXPECT_FALSE(qp::readVignettingFile(path, out, &why)) << c.text.constData();
        EXPECT_TRUE(why.contains(QLatin1String(c.words))) << c.text.constData() << ": " << why.toStdString();
    }
    qp::Vignetting out[4];
    QString why;
    // Reading a folder must also fail and still explain why.
    EXPECT_FALSE(qp::readVignettingFile(dir.path(), out, &why)); // a folder
    EXPECT_FALSE(why.isEmpty());
}

} // namespace
