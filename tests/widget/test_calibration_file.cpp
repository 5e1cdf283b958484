// The calibration file: the exact big-endian 388-byte layout, the reader's
// refusals, and the JSON form of `quadpano calib`.
#include "common/TestUtil.h"
#include "io/CalibrationFile.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

// Every field differs from lens to lens, so a field written at the wrong offset or in the wrong
// record cannot round-trip unnoticed; lens 1's yaw is -45 and lens 3's height 3459, the values
// spot-checked below.
qp::CalibrationData sample()
{
    qp::CalibrationData d;
    for (int i = 0; i < 4; ++i) {
        LensParameters l;
        l.yaw = -135.0f + 90.0f * float(i);
        l.roll = 0.25f * float(i) - 0.4f;
        l.pitch = -1.5f + float(i);
        l.fov = 200.0f + 0.1f * float(i);
        l.radialA = 0.01f * float(i);
        l.radialB = -0.02f;
        l.radialC = 0.1f;
        l.shiftX = 3.5f - float(i);
        l.shiftY = -2.25f;
        l.cropLeft = 576 + i;
        l.cropRight = 4032 - i;
        l.cropTop = 0;
        l.cropBottom = 3456 - 2 * i;
        d.lenses.append(l);
        CalibrationSize s;
        s.width = 4608;
        s.height = 3456 + i;
        d.sizes.append(s);
    }
    return d;
}

void appendBigEndian32(QByteArray& out, std::int32_t v)
{
    // Shifting the unsigned value puts the most significant byte first, so 4 becomes 00 00 00 04,
    // and negative values keep their two's-complement bits.
    const std::uint32_t u = std::uint32_t(v);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((u >> shift) & 0xffu));
}
void appendBigEndianDouble(QByteArray& out, double d)
{
    std::uint64_t u;
    // memcpy takes the double's bit pattern without aliasing problems; its eight bytes are then
    // written most significant first.
    std::memcpy(&u, &d, sizeof u);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(char((u >> shift) & 0xffu));
}

// The layout written by hand: count, then per lens nine doubles, four and two int32.
QByteArray expectedBytes(const qp::CalibrationData& d)
{
    QByteArray out;
    appendBigEndian32(out, d.lenses.size());
    for (int i = 0; i < d.lenses.size(); ++i) {
        const LensParameters& l = d.lenses[i];
        // Each float is widened to double, which is exact, so reading it back to float restores it
        // bit for bit.
        for (float f : {l.yaw, l.roll, l.pitch, l.fov, l.radialA, l.radialB, l.radialC, l.shiftX, l.shiftY})
            appendBigEndianDouble(out, double(f));
        // The calibration size follows each lens's crop, so a record is 9 × 8 + 6 × 4 = 96 bytes,
        // and four records plus the count make 4 + 384 = 388.
        for (std::int32_t v : {l.cropLeft, l.cropRight, l.cropTop, l.cropBottom, d.sizes[i].width, d.sizes[i].height})
            appendBigEndian32(out, v);
    }
    return out;
}

QByteArray written(const qp::CalibrationData& d)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    // This is EXPECT, not ASSERT, because an ASSERT can only return from a void function.
    EXPECT_TRUE(qp::writeCalibration(b, d));
    return bytes;
}

qp::CalibrationStatus readBytes(const QByteArray& bytes, qp::CalibrationData& out, QString* why)
{
    // QBuffer needs a non-const QByteArray, so the reader works on a copy and the caller's bytes
    // stay as given.
    QByteArray copy = bytes;
    QBuffer b(&copy);
    b.open(QIODevice::ReadOnly);
    return qp::readCalibration(b, out, why);
}

void expectEqual(const qp::CalibrationData& a, const qp::CalibrationData& b)
{
    ASSERT_EQ(a.lenses.size(), b.lenses.size());
    ASSERT_EQ(a.sizes.size(), b.sizes.size());
    for (int i = 0; i < a.lenses.size(); ++i) {
        // Records are compared byte for byte, so floats that look equal but differ in any bit
        // still fail.
        EXPECT_EQ(std::memcmp(&a.lenses[i], &b.lenses[i], sizeof(LensParameters)), 0) << "lens " << i;
        EXPECT_EQ(a.sizes[i].width, b.sizes[i].width);
        EXPECT_EQ(a.sizes[i].height, b.sizes[i].height);
    }
}

TEST(CalibrationFile, WritesTheBigEndianLayoutByteForByte)
{
    const qp::CalibrationData d = sample();
    const QByteArray bytes = written(d);
    EXPECT_EQ(bytes.size(), 388);
    EXPECT_EQ(bytes, expectedBytes(d));
    // Spot checks of the offsets: count, lens 1's yaw, lens 3's calibration height.
    EXPECT_EQ(bytes.left(4), QByteArray("\x00\x00\x00\x04", 4));
    QByteArray yaw1;
    appendBigEndianDouble(yaw1, -45.0);
    EXPECT_EQ(bytes.mid(4 + 96, 8), yaw1);
    QByteArray height3;
    appendBigEndian32(height3, 3459);
    // 92 is lens 0's width (76 + 4 × 4); three records on and one int further is lens 3's height
    // at 384, the file's last four bytes.
    EXPECT_EQ(bytes.mid(92 + 96 * 3 + 4, 4), height3);
}

TEST(CalibrationFile, ReadsBackWhatItWrote)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rig.pts"));
    QString why;
    ASSERT_TRUE(qp::writeCalibrationFile(path, sample(), &why)) << why.toStdString();
    EXPECT_EQ(qptest::readFile(path).size(), 388);
    qp::CalibrationData back;
    ASSERT_EQ(qp::readCalibrationFile(path, back, &why), qp::CalibrationStatus::Ok) << why.toStdString();
    expectEqual(back, sample());
    // Anything after the four records is ignored.
    ASSERT_EQ(readBytes(written(sample()) + QByteArray("trailing"), back, &why), qp::CalibrationStatus::Ok);
    expectEqual(back, sample());
}

// damage spoils a freshly written, valid file in place; status is what the reader must answer.
struct Refusal {
    const char* name;
    std::function<void(QByteArray&)> damage;
    qp::CalibrationStatus status;
};

void putDouble(QByteArray& b, int offset, double v)
{
    QByteArray d;
    appendBigEndianDouble(d, v);
    // Replacing exactly eight bytes here, and four in putInt, keeps the file's length, so only the
    // value changes.
    b.replace(offset, 8, d);
}
void putInt(QByteArray& b, int offset, std::int32_t v)
{
    QByteArray d;
    appendBigEndian32(d, v);
    b.replace(offset, 4, d);
}
// Offsets within the record of lens i.
int floatAt(int lens, int field) { return 4 + 96 * lens + 8 * field; }
// intAt(1, 1) = 76 + 96 + 4 = 176 is lens 1's cropRight; 76 = 4 + 9 × 8 skips the count and a
// record's doubles.
int intAt(int lens, int field) { return 76 + 96 * lens + 4 * field; } // 0-3 crop, 4-5 size

TEST(CalibrationFile, RefusesFilesThatCannotWork)
{
    using S = qp::CalibrationStatus;
    // In the sample, lens 1's cropLeft is 577, so "empty crop" makes its width zero; "inverted
    // crop" puts lens 3's cropBottom at -1, above cropTop 0; "only two lenses" keeps 4 + 192
    // bytes; "beyond float" overwrites a radialA with a double no float can hold.
    const Refusal cases[] = {
        {"count 3", [](QByteArray& b) { putInt(b, 0, 3); }, S::WrongLensCount},
        {"count 5", [](QByteArray& b) { putInt(b, 0, 5); }, S::WrongLensCount},
        {"empty", [](QByteArray& b) { b.clear(); }, S::Truncated},
        {"half a count", [](QByteArray& b) { b.truncate(2); }, S::Truncated},
        {"one byte short", [](QByteArray& b) { b.chop(1); }, S::Truncated},
        {"only two lenses", [](QByteArray& b) { b.truncate(4 + 2 * 96); }, S::Truncated},
        {"yaw NaN", [](QByteArray& b) { putDouble(b, floatAt(2, 0), std::nan("")); }, S::InvalidValues},
        {"shift infinite", [](QByteArray& b) { putDouble(b, floatAt(1, 8), HUGE_VAL); }, S::InvalidValues},
        {"beyond float", [](QByteArray& b) { putDouble(b, floatAt(0, 4), 1e300); }, S::InvalidValues},
        {"fov 0", [](QByteArray& b) { putDouble(b, floatAt(3, 3), 0.0); }, S::InvalidValues},
        {"fov negative", [](QByteArray& b) { putDouble(b, floatAt(0, 3), -200.0); }, S::InvalidValues},
        {"fov 360", [](QByteArray& b) { putDouble(b, floatAt(1, 3), 360.0); }, S::InvalidValues},
        {"width 0", [](QByteArray& b) { putInt(b, intAt(2, 4), 0); }, S::InvalidValues},
        {"height negative", [](QByteArray& b) { putInt(b, intAt(0, 5), -3456); }, S::InvalidValues},
        {"empty crop", [](QByteArray& b) { putInt(b, intAt(1, 1), 576 + 1); }, S::InvalidValues},
        {"inverted crop", [](QByteArray& b) { putInt(b, intAt(3, 3), -1); }, S::InvalidValues},
    };
    for (const Refusal& c : cases) {
        QByteArray bytes = written(sample());
        c.damage(bytes);
        // out starts full so the next checks prove that a refused read empties it rather than
        // leaving the old or a partial result.
        qp::CalibrationData out = sample();
        QString why;
        EXPECT_EQ(readBytes(bytes, out, &why), c.status) << c.name;
        EXPECT_TRUE(out.lenses.isEmpty() && out.sizes.isEmpty()) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
    // Accepted edge values.
    QByteArray bytes = written(sample());
    // 359.5 is still accepted, while 360 was refused above.
    putDouble(bytes, floatAt(0, 3), 359.5);
    putDouble(bytes, floatAt(1, 3), 90.0); // the least that reaches the neighbours
    qp::CalibrationData out;
    // A null reason pointer is accepted.
    EXPECT_EQ(readBytes(bytes, out, nullptr), S::Ok);
}

TEST(CalibrationFile, ReportsFilesItCannotOpenOrWrite)
{
    QTemporaryDir dir;
    qp::CalibrationData out;
    QString why;
    EXPECT_EQ(qp::readCalibrationFile(dir.filePath(QStringLiteral("missing.pts")), out, &why),
              qp::CalibrationStatus::CannotOpen);
    EXPECT_TRUE(why.contains(QStringLiteral("missing.pts")));
    // A folder that does not exist makes the write fail with a reason.
    EXPECT_FALSE(qp::writeCalibrationFile(dir.filePath(QStringLiteral("no/such/folder/rig.pts")), sample(), &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST(CalibrationJson, RoundTripsWithReadableNumbers)
{
    const QByteArray json = qp::calibrationToJson(sample());
    // Floats in their shortest form; every field and the calibration size are there.
    EXPECT_TRUE(json.contains("\"roll\": -0.4")) << json.constData();
    EXPECT_TRUE(json.contains("\"fov\": 200.1")) << json.constData();
    EXPECT_FALSE(json.contains("0000000")) << json.constData();
    for (const char* key : {"yaw", "pitch", "radialA", "radialB", "radialC", "shiftX", "shiftY", "cropLeft", "cropRight",
                            "cropTop", "cropBottom", "calibWidth", "calibHeight"})
        EXPECT_EQ(json.count(QByteArray("\"") + key + "\""), 4) << key;
    qp::CalibrationData back;
    QString why;
    ASSERT_TRUE(qp::calibrationFromJson(json, back, &why)) << why.toStdString();
    expectEqual(back, sample());
}

TEST(CalibrationJson, RefusesIncompleteOrMalformedInput)
{
    // The damaged inputs below are edits of this good output; an edit whose text is not found
    // leaves the output unchanged and its case fails, so they depend on lens 0's fov printing as
    // 200, its crops as 576 and 4032, and shiftY as -2.25.
    QByteArray good = qp::calibrationToJson(sample());
    const struct {
        const char* name;
        QByteArray json;
        const char* reason; // part of the message
    } cases[] = {
        {"not JSON", "{\"lenses\": [", "not JSON"},
        {"an array", "[1, 2]", "the JSON root is an array"},
        {"no lenses", "{\"lens\": []}", "no \"lenses\""},
        {"empty lenses", "{\"lenses\": []}", "no \"lenses\""},
        {"lenses not an array", "{\"lenses\": 4}", "no \"lenses\""},
        {"lens not an object", "{\"lenses\": [4]}", "lens 0 is not an object"},
        {"missing fov", QByteArray(good).replace("\"fov\"", "\"fob\""), "lens 0: fov missing"},
        {"fov a string", QByteArray(good).replace("\"fov\": 200,", "\"fov\": \"200\","), "lens 0: fov missing or not a number"},
        {"missing height", QByteArray(good).replace("\"calibHeight\"", "\"calibHeigth\""), "calibHeight"},
        {"fractional crop", QByteArray(good).replace("\"cropLeft\": 576,", "\"cropLeft\": 576.5,"), "lens 0: cropLeft"},
        {"crop beyond int32", QByteArray(good).replace("\"cropRight\": 4032,", "\"cropRight\": 4032000000,"), "lens 0: cropRight"},
        {"shift beyond float", QByteArray(good).replace("\"shiftY\": -2.25", "\"shiftY\": -1e300"), "shiftY is too large"},
    };
    // Each input must be refused, and the reason must contain the listed words.
    for (const auto& c : cases) {
        qp::CalibrationData out;
        QString why;
        EXPECT_FALSE(qp::calibrationFromJson(c.json, out, &why)) << c.name;
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << c.name << ": " << why.toStdString();
    }
}

} // namespace
