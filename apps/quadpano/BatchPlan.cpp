/*
 * Turns a batch input into an ordered list of shots, each with photo paths, an output file name
 * and possibly a problem that fails that shot alone. listShots checks the input and hands a folder
 * to listFolder, which makes one shot per sub-folder with photos from sources.txt or the folder's
 * image files. A file goes to listManifest and parseManifest, one JSON object per line. listShots
 * then gives each later shot that reuses an output name a problem. imageFileSize and
 * panoramaComplete read image headers to recognise an output already written at the expected size.
 */
#include "BatchPlan.h"

#include "Commands.h"
#include "support/LensParameters.h"
#include "support/SafeFile.h"
#include "io/CalibrationFile.h"
#include "finish/Output.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>

namespace qpcli {
namespace {

// Matches on the lower-cased last suffix only, so "IMG_01.JPG" counts while "notes.jpg.txt" or a
// name with no dot does not; the file itself is never opened here.
bool isPhotoName(const QString& name)
{
    static const char* const kSuffixes[] = {"jpg", "jpeg", "png", "tif", "tiff"};
    const QString suffix = QFileInfo(name).suffix().toLower();
    for (const char* s : kSuffixes)
        if (suffix == QLatin1String(s))
            return true;
    return false;
}

// Names in code-unit order: the same on every machine, whatever its locale.
QStringList sortedEntries(const QString& folder, QDir::Filters filters)
{
    // QDir::Unsorted skips Qt's own sort, and the std::sort below orders by QString's operator<.
    // Without QDir::Hidden in the filters, hidden entries are not listed.
    QStringList names = QDir(folder).entryList(filters | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::sort(names.begin(), names.end());
    return names;
}

void listShotFolder(const QString& folder, BatchShot* shot)
{
    const QDir dir(folder);
    const QString list = dir.filePath(QStringLiteral("sources.txt"));
    // A sources.txt wins over the folder's image files, even when other images lie beside it. Its
    // paths are joined to the shot folder, and QDir::filePath leaves absolute ones as they are.
    if (QFileInfo::exists(list)) {
        QByteArray bytes;
        QStringList paths;
        QString why;
        if (!qp::readRegularFile(list, qp::kMaxSourceListBytes, &bytes, &why, Words::tr("source list")) ||
            !qp::parseSourceList(bytes, &paths, &why)) {
            // A read or parse failure becomes the shot's problem with no photos listed, so the
            // rest of the batch still runs.
            shot->problem = QStringLiteral("%1: %2").arg(qp::displayPath(list), why);
            return;
        }
        for (const QString& p : paths)
            shot->photos << dir.filePath(p);
        return;
    }
    for (const QString& name : sortedEntries(folder, QDir::Files))
        if (isPhotoName(name))
            shot->photos << dir.filePath(name);
    // Only the image-file fallback checks the count here. A folder holding three images gets
    // "holds 3 photos", and its three paths stay in photos.
    if (shot->photos.size() != 4)
        shot->problem = Words::tr("%1 holds %2 photos; a shot needs four (or a sources.txt naming them)")
                            .arg(qp::displayPath(folder))
                            .arg(shot->photos.size());
}

bool listFolder(const QString& input, const QString& outputFolder, const QString& suffix, QList<BatchShot>* shots)
{
    // Empty when the output folder does not exist yet, so nothing is skipped. Comparing canonical
    // paths finds the output folder even when it is reached through a link or a different
    // spelling.
    const QString outCanonical = QFileInfo(outputFolder).canonicalFilePath();
    const QDir dir(input);
    for (const QString& name : sortedEntries(input, QDir::Dirs)) {
        const QString folder = dir.filePath(name);
        if (!outCanonical.isEmpty() && QFileInfo(folder).canonicalFilePath() == outCanonical)
            continue;
        BatchShot shot;
        // The index is the shot's position among all listed shots, problem shots included, so
        // every worker numbers the same folder list the same way.
        shot.index = shots->size();
        shot.name = name;
        shot.output = name + suffix;
        // A bad output name stops the shot before its folder is read.
        shot.problem = outputNameProblem(shot.output);
        if (shot.problem.isEmpty())
            listShotFolder(folder, &shot);
        shots->append(shot);
    }
    return true;
}

void readManifestLine(const QByteArray& line, const QDir& base, BatchShot* shot)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        shot->problem = Words::tr("not a JSON object with \"photos\" and \"output\"");
        return;
    }
    const QJsonObject object = doc.object();
    const QJsonValue output = object.value(QLatin1String("output"));
    if (!output.isString()) {
        shot->problem = Words::tr("\"output\" must be a file name");
        return;
    }
    shot->output = output.toString();
    // From here on the shot is named by its output instead of "line N".
    shot->name = shot->output;
    shot->problem = outputNameProblem(shot->output);
    if (!shot->problem.isEmpty())
        return;
    const QJsonValue photos = object.value(QLatin1String("photos"));
    if (!photos.isArray()) {
        shot->problem = Words::tr("\"photos\" must be a list of four photo paths");
        return;
    }
    // Each entry must be a non-empty string. Relative entries are joined to the manifest's folder,
    // so "a/l0.jpg" beside /data/m.jsonl names /data/a/l0.jpg.
    for (const QJsonValue& p : photos.toArray()) {
        if (!p.isString() || p.toString().isEmpty()) {
            shot->problem = Words::tr("\"photos\" must be a list of four photo paths");
            return;
        }
        shot->photos << base.filePath(p.toString());
    }
    // The count is checked only after every entry has passed, so five valid strings give "5 photos
    // given".
    if (shot->photos.size() != 4)
        shot->problem = Words::tr("%1 photos given; a shot needs four").arg(shot->photos.size());
}

bool listManifest(const QString& input, QList<BatchShot>* shots, QString* why)
{
    QByteArray bytes;
    // The manifest is read whole, capped at kMaxManifestBytes. A missing, irregular or oversized
    // file fails the batch input itself, not a single shot.
    if (!qp::readRegularFile(input, kMaxManifestBytes, &bytes, why, Words::tr("manifest")))
        return false;
    parseManifest(bytes, input, shots);
    return true;
}

} // namespace

void parseManifest(const QByteArray& bytes, const QString& input, QList<BatchShot>* shots)
{
    // Relative photo paths start from the manifest's own folder, not the working directory.
    const QDir base = QFileInfo(input).absoluteDir();
    const QList<QByteArray> lines = bytes.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        // trimmed() also drops the '\r' of a CRLF line, and a line of only spaces counts as blank.
        const QByteArray line = lines.at(n).trimmed();
        if (line.isEmpty())
            continue;
        BatchShot shot;
        shot.index = shots->size();
        shot.name = Words::tr("line %1").arg(n + 1);
        readManifestLine(line, base, &shot);
        if (!shot.problem.isEmpty())
            shot.problem = Words::tr("%1 line %2: %3").arg(qp::displayPath(input)).arg(n + 1).arg(shot.problem);
        shots->append(shot);
    }
}

bool parseShard(const QString& text, Shard* shard, QString* why)
{
    // At most nine digits a side keeps toInt() below 2^31. "2/3" gives {2, 3}, while "3/3", "0/0"
    // and "-1/3" all reach the message.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})/([0-9]{1,9})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (m.hasMatch()) {
        const int k = m.captured(1).toInt();
        const int n = m.captured(2).toInt();
        if (n >= 1 && k < n) {
            *shard = Shard{k, n};
            return true;
        }
    }
    *why = Words::tr("--shard expects K/N with 0 <= K < N (for example 0/3), not '%1'").arg(qp::displayPath(text, 60));
    return false;
}

QString outputNameProblem(const QString& name)
{
    if (name.isEmpty())
        return Words::tr("the output name is empty");
    // A leading dot refuses ".", ".." and hidden names at once. Refusing both separators keeps the
    // name inside the folder on either platform, and control characters are refused too.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.startsWith(QLatin1Char('.')) ||
        std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return Words::tr("the output name '%1' must be a plain file name inside the output folder (no folder, "
                         "not hidden)")
            .arg(qp::displayPath(name, 100));
    return QString();
}

bool listShots(const QString& input, const QString& outputFolder, QList<BatchShot>* shots, QString* why,
               const QString& folderSuffix)
{
    // Cleared first, so a reused list never keeps shots from an earlier input.
    shots->clear();
    const QFileInfo info(input);
    if (!info.exists()) {
        *why = Words::tr("%1 does not exist").arg(qp::displayPath(input));
        return false;
    }
    if (info.isDir()) {
        listFolder(input, outputFolder, folderSuffix, shots);
    } else if (!listManifest(input, shots, why)) {
        return false;
    }
    // Two shots writing one file would lose one of them (or skip it as
    // done): the later one fails instead.
    QHash<QString, int> owners;
    // Only shots without a problem claim a name, and the first one in batch order keeps it. If
    // shots 0 and 3 both write a.jpg, shot 3 is told the name is used by shot 1 (owner index plus
    // one). Names are compared exactly, case included.
    for (BatchShot& shot : *shots) {
        if (!shot.problem.isEmpty())
            continue;
        const auto owner = owners.constFind(shot.output);
        if (owner != owners.constEnd())
            shot.problem = Words::tr("the output name '%1' is already used by shot %2 of the batch")
                               .arg(shot.output)
                               .arg(owner.value() + 1);
        else
            owners.insert(shot.output, shot.index);
    }
    return true;
}

QSize imageFileSize(const QString& path)
{
    int width = 0, height = 0;
    // An unreadable header gives an invalid QSize().
    return qp::readImageSize(path, &width, &height) ? QSize(width, height) : QSize();
}

bool panoramaComplete(const QString& path, const QSize& size)
{
    // A path that regularFileProblem objects to is not complete, and its header is then not read.
    if (!qp::regularFileProblem(path).isEmpty())
        return false;
    return imageFileSize(path) == size;
}

} // namespace qpcli
