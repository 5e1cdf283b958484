#pragma once

#include "support/Export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Careful file handling for everything that comes from outside: files are
// read only when they are regular files (a FIFO or a device would block or
// never end), with a size limit, and written through an unnamed temporary
// file that replaces the target (never a link's target) only when complete.
namespace qp {

// Largest outside text or record files we read whole.
constexpr qint64 kMaxCalibrationFileBytes = 64 * 1024;  // a calibration is 388 bytes
constexpr qint64 kMaxSourceListBytes = 64 * 1024;       // four paths
constexpr qint64 kMaxCalibrationJsonBytes = 1024 * 1024; // calib write JSON
constexpr qint64 kMaxPhotoFileBytes = 1024LL * 1024 * 1024; // one photo file

// Largest photo we decode, in pixels, checked from the header before any
// decoding: 200 megapixels, twelve times the camera's 4608 x 3456 and above
// any camera's photos; each side at most 32768.
constexpr qint64 kMaxPhotoPixels = 200LL * 1000 * 1000;
constexpr int kMaxPhotoSide = 32768;

// Memory a stitch takes besides the decoded photos: the 8000 x 4000 stage
// buffers, tables and pyramids (peaks measured with the camera's photos:
// 1.40 GiB sharp, 2.6 GiB classic). Checked against what the machine has
// before a job starts.
constexpr qint64 kSharpStitchMemoryBytes = 1450LL << 20;
constexpr qint64 kClassicStitchMemoryBytes = 2650LL << 20;
// The one for a path: `classic` is the nearest-pixel arithmetic.
constexpr qint64 stitchMemoryBytes(bool classic) { return classic ? kClassicStitchMemoryBytes : kSharpStitchMemoryBytes; }

// Why `path` cannot be read as a regular file (empty when it can). Links
// are followed; a folder, FIFO, device or socket is refused without opening
// it for reading.
QUADPANO_EXPORT QString regularFileProblem(const QString& path);

// Opens `path` for reading only when it is a regular file (opened without
// blocking, then checked with fstat). Returns the descriptor (-1 on failure,
// with the reason in `why`) and the size in `size`.
QUADPANO_EXPORT int openRegularFile(const QString& path, qint64* size, QString* why);

// Reads a regular file of at most `maxBytes` bytes whole. A larger file is
// refused without being read (the reason names the limit). `what` names the
// file in the reason ("calibration file").
QUADPANO_EXPORT bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray* out, QString* why,
                                     const QString& what = QStringLiteral("file"));

// True when both paths name the same existing file (the same device and
// inode, whatever the spelling, link or hard link).
QUADPANO_EXPORT bool sameFile(const QString& a, const QString& b);

// Why `path` may not be written as one of our outputs (empty when it may):
// it is already a folder, FIFO, device or socket (writing would block, fill
// a device or replace what is not a file), a symbolic link (neither written
// through nor replaced), the same file as one of `inputs` (it would be
// destroyed), or its file name is longer than a file system takes.
QUADPANO_EXPORT QString writeTargetProblem(const QString& path, const QStringList& inputs = QStringList());

// Empty when a new file can be created in `folder` (tried for real, with an
// unnamed file that vanishes at once), else the reason.
QUADPANO_EXPORT QString folderWriteProblem(const QString& folder);

// A path cut for messages: at most `maxChars` characters, the middle left
// out and said so.
QUADPANO_EXPORT QString displayPath(const QString& path, int maxChars = 200);

// The system's words for errno `error`.
QUADPANO_EXPORT QString systemReason(int error);

// Writes a file whole or not at all. The data goes to an unnamed temporary
// file in the target's folder (O_TMPFILE; a hidden named one where the file
// system has none), is synced, and only then takes the target's name by
// rename, which replaces a link at the target and never its target. An
// interrupted writer (even by SIGKILL) leaves the target as it was and no
// named file behind: the hidden ".NAME.quadpano-PID-N" that exists for the
// moment between naming the file and the rename (or for the whole write
// where the file system has no O_TMPFILE) is removed by the next writer of
// that target once process PID is gone.
class QUADPANO_EXPORT AtomicFile {
public:
    explicit AtomicFile(const QString& path);
    ~AtomicFile(); // discards what was not committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open(QString* why);
    bool write(const char* data, qint64 size, QString* why);
    // Syncs and renames into place; false (target unchanged) on any failure.
    bool commit(QString* why);
    void discard();

private:
    QString path;
    QByteArray nativePath;
    QByteArray folder;
    QByteArray namedTemp; // the fallback's name, empty with O_TMPFILE
    int tempSlot = -1;    // namedTemp's place in the signal handler's list
    int fd = -1;
    bool failed = false;
};

// Removes the hidden temporary files of writers in this process when a
// terminating signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) arrives, then dies by
// that signal as usual. Only a host calls it: a library installs no handler.
QUADPANO_EXPORT void removeTemporariesOnSignals();

// Convenience: the whole of `bytes` through AtomicFile.
QUADPANO_EXPORT bool writeFileAtomic(const QString& path, const QByteArray& bytes, QString* why);

} // namespace qp
