#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

// What `quadpano batch` works through: the shots of a folder of shot folders
// or of a manifest, in a fixed order that every worker of a sharded batch
// sees alike.
namespace qpcli {

struct BatchShot {
    int index = 0;      // place in the whole batch, from 0: the shard key
    QString name;       // the shot in messages: its folder's name or its manifest line
    QStringList photos; // lens 0 to lens 3
    QString output;     // a plain file name inside the output folder
    // Why the shot cannot be stitched, found while listing (three photos, a
    // bad manifest line, an output name that leaves the folder); such a shot
    // fails without being decoded.
    QString problem;
};

// A worker's share of a batch: shot i belongs to shard i mod count.
struct Shard {
    int index = 0;
    int count = 1;
    bool contains(int shotIndex) const { return shotIndex % count == index; }
};

// Largest manifest read: some 50,000 shots.
constexpr qint64 kMaxManifestBytes = 16 * 1024 * 1024;

// "K/N" with 0 <= K < N; false with the reason otherwise.
bool parseShard(const QString& text, Shard* shard, QString* why);

// Empty when `name` can be an output file name inside the output folder:
// not empty, not absolute, no folder separator (so no "..") and not hidden.
QString outputNameProblem(const QString& name);

// The shots of `input`:
// - a folder: each sub-folder (sorted by name, hidden ones and the output
//   folder left out) is a shot written to "<sub-folder>" + `folderSuffix`
//   (".jpg", or ".tif" for a 16-bit batch); its photos are
//   the four named in its sources.txt (relative paths from the sub-folder)
//   or else its four image files in name order;
// - a file: a manifest, one JSON object per line,
//     {"photos": ["a/lens0.jpg", "a/lens1.jpg", "a/lens2.jpg", "a/lens3.jpg"], "output": "a.jpg"}
//   (relative photo paths from the manifest's folder; blank lines ignored).
// Shots that cannot work get their `problem`; a second shot with an output
// name already taken is one of them. False with the reason when the input
// itself cannot be read.
bool listShots(const QString& input, const QString& outputFolder, QList<BatchShot>* shots, QString* why,
               const QString& folderSuffix = QStringLiteral(".jpg"));

// The shots of a manifest's bytes (one JSON object per line, blank lines
// ignored); `input` names the manifest in problems, and its folder is where
// relative photo paths start. Appended to `shots`.
void parseManifest(const QByteArray& bytes, const QString& input, QList<BatchShot>* shots);

// The pixel size an image file's header gives (JPEG, PNG, TIFF); invalid
// when it cannot be read.
QSize imageFileSize(const QString& path);

// True when `path` is a regular file whose header reads as a whole panorama
// of `size`. Our writers put a file under its name only when complete, so
// such a file is a finished shot.
bool panoramaComplete(const QString& path, const QSize& size);

} // namespace qpcli
