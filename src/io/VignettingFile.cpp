/*
 * Reads, checks and writes the per-lens fall-off coefficients kept in a small JSON file beside a
 * calibration. readVignettingFile loads the bytes under a size cap and hands them to
 * parseVignetting. The parser refuses a wrong format tag, an unknown key, a lens count other than
 * four, a coefficient that is not a number and an implausible fall-off, and reports one reason
 * through the optional why. writeVignettingFile emits the same two-key layout, so its output holds
 * no key the parser would refuse as unknown.
 */
#include "io/VignettingFile.h"

#include "support/SafeFile.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace qp {

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(VignettingFile)
};

const char* const kFormat = "quadpano-vignetting-1";
// The size cap handed to readRegularFile; 64 KiB is far above what four lenses of three numbers
// need.
constexpr qint64 kMaxBytes = 64 * 1024;

// Callers may pass a null why when they want only the verdict; the reason is then dropped.
void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}
} // namespace

QString vignettingSidecarPath(const QString& calibrationPath)
{
    // The calibration's own spelling of its folder, its last suffix replaced.
    const int slash = calibrationPath.lastIndexOf(QLatin1Char('/'));
    const int dot = calibrationPath.lastIndexOf(QLatin1Char('.'));
    // Example: "rig.pts" gives slash -1 and dot 3, so the stem is "rig". The suffix is cut only
    // when the dot lies after the last slash and is not the name's first character, so "cams/.pts"
    // and "v1.2/rig" keep the whole path and become "cams/.pts.vignetting.json" and
    // "v1.2/rig.vignetting.json".
    const QString stem = dot > slash + 1 ? calibrationPath.left(dot) : calibrationPath;
    return stem + QStringLiteral(".vignetting.json");
}

bool readVignettingFile(const QString& path, Vignetting out[4], QString* why)
{
    QByteArray bytes;
    QString problem;
    if (!readRegularFile(path, kMaxBytes, &bytes, &problem, Words::tr("fall-off file"))) {
        setWhy(why, problem);
        return false;
    }
    return parseVignetting(bytes, displayPath(path), out, why);
}

bool parseVignetting(const QByteArray& bytes, const QString& name, Vignetting out[4], QString* why)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A syntax error leaves doc null, so the parser's own message is shown; valid JSON whose root
    // is an array or a bare value gets the "not an object" reason instead.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        setWhy(why, Words::tr("%1 is not a fall-off file: %2")
                        .arg(name, doc.isNull() ? error.errorString() : Words::tr("the root is not an object")));
        return false;
    }
    const QJsonObject root = doc.object();
    // A key we do not know is a file of another version or a typing error:
    // taken as "no fall-off" it would change the panorama without a word.
    const auto unknownKey = [](const QJsonObject& object, std::initializer_list<const char*> known) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool found = false;
            for (const char* k : known)
                found = found || it.key() == QLatin1String(k);
            if (!found)
                return it.key();
        }
        return QString();
    };
    // The tag is checked before unknown keys, so a file of another version is named by its tag
    // rather than by a key it holds; a missing or non-string "format" fails here too.
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat)) {
        setWhy(why, Words::tr("%1: \"format\" must be \"%2\"").arg(name, QLatin1String(kFormat)));
        return false;
    }
    const QString rootKey = unknownKey(root, {"format", "lenses"});
    if (!rootKey.isEmpty()) {
        setWhy(why, Words::tr("%1: unknown key \"%2\" (a fall-off file holds \"format\" and \"lenses\")")
                        .arg(name, displayPath(rootKey, 60)));
        return false;
    }
    // A missing or non-array "lenses" reads as an empty array and so fails the count of four.
    const QJsonArray lenses = root.value(QStringLiteral("lenses")).toArray();
    if (lenses.size() != 4) {
        setWhy(why, Words::tr("%1: \"lenses\" must list four lenses").arg(name));
        return false;
    }
    // Lens numbers in the reasons count from 0, the lens's position in the array.
    for (int k = 0; k < 4; ++k) {
        if (!lenses.at(k).isObject()) {
            setWhy(why, Words::tr("%1: lens %2 is not an object with k1, k2 and k3").arg(name).arg(k));
            return false;
        }
        const QJsonObject lens = lenses.at(k).toObject();
        const QString lensKey = unknownKey(lens, {"k1", "k2", "k3"});
        if (!lensKey.isEmpty()) {
            setWhy(why, Words::tr("%1: unknown key \"%2\" in lens %3 (a lens holds k1, k2 and k3)")
                            .arg(name, displayPath(lensKey, 60))
                            .arg(k));
            return false;
        }
        double k123[3];
        const char* keys[3] = {"k1", "k2", "k3"};
        for (int n = 0; n < 3; ++n) {
            const QJsonValue v = lens.value(QLatin1String(keys[n]));
            // An absent coefficient is allowed, but a present one must be a number: a string or a
            // JSON null is refused.
            if (!v.isUndefined() && !v.isDouble()) {
                setWhy(why, Words::tr("%1: %2 of lens %3 is not a number").arg(name, QLatin1String(keys[n])).arg(k));
                return false;
            }
            // An absent coefficient counts as 0, so {"k1": -0.3} alone gives k1 -0.3, k2 0 and k3
            // 0.
            k123[n] = v.toDouble(0.0);
        }
        Vignetting candidate{k123[0], k123[1], k123[2]};
        if (!candidate.plausible()) {
            setWhy(why, Words::tr("%1: the fall-off of lens %2 is not one a lens has (it must stay between 5 % and "
                                  "200 % of the centre's brightness)").arg(name).arg(k));
            return false;
        }
        // out is filled lens by lens, so a refusal at lens 2 leaves out[0] and out[1] already
        // replaced while out[2] and out[3] keep their earlier values.
        out[k] = candidate;
    }
    return true;
}

bool writeVignettingFile(const QString& path, const Vignetting lenses[4], QString* why)
{
    QJsonArray list;
    for (int k = 0; k < 4; ++k)
        list.append(QJsonObject{{QStringLiteral("k1"), lenses[k].k1},
                                {QStringLiteral("k2"), lenses[k].k2},
                                {QStringLiteral("k3"), lenses[k].k3}});
    const QJsonObject root{{QStringLiteral("format"), QLatin1String(kFormat)}, {QStringLiteral("lenses"), list}};
    // Indented output with exactly the keys parseVignetting accepts, "format" and "lenses" at the
    // root and k1, k2 and k3 per lens.
    return writeFileAtomic(path, QJsonDocument(root).toJson(QJsonDocument::Indented), why);
}

} // namespace qp
