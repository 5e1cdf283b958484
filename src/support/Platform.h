#pragma once

#include <cstddef>

#include "support/Export.h"

#include <QString>
#include <cstdio>

// Everything that differs between the platforms we build for sits here.
namespace qp {

// Per-user folder for the projection table files: $XDG_CACHE_HOME/quadpano
// (default ~/.cache/quadpano) on Linux, created with mode 0700. Returns an
// empty string when it cannot be created.
QUADPANO_EXPORT QString tableCacheDirectory();
// The same, with the reason (naming the folder) when it cannot be created.
QUADPANO_EXPORT QString tableCacheDirectory(QString* why);

// Where our hosts (quadpano, quadpano-gui) keep their log:
// $XDG_STATE_HOME/quadpano/cpu.log.txt (default ~/.local/state/quadpano/).
// Nothing is created here; the logger creates the folder at its first line.
QUADPANO_EXPORT QString hostLogPath();

// Qt looks into the session's runtime folder ($XDG_RUNTIME_DIR) while a GUI
// application starts and, when the variable is unset (a root shell, ssh
// without a login manager, a container), warns and falls back to a folder in
// the shared /tmp. Call before creating the application: when the variable is
// unset it names the login manager's folder /run/user/UID if that is ours and
// private, else a private folder under the per-user cache folder; it changes
// nothing when neither can be had.
QUADPANO_EXPORT void provideRuntimeDirectory();

// Creates `path` (and parents) and restricts the last component to its owner.
QUADPANO_EXPORT bool makePrivateDirectory(const QString& path);

// Opens a file with the C library the way every file of the system is opened:
// the path in the platform's file-name encoding (UTF-8 on Linux).
QUADPANO_EXPORT std::FILE* openFile(const QString& path, const char* mode);

// Installs the process-wide 8-bit codec the widget expects: GBK on Windows,
// where paths are converted through it; the system codec elsewhere, where
// paths are UTF-8 bytes.
QUADPANO_EXPORT void installLocaleCodec();

// Memory a new allocation of this process can still get, in bytes: the
// smaller of the system's available memory (MemAvailable plus free swap)
// and what the address-space limit (RLIMIT_AS) leaves; -1 when unknown.
QUADPANO_EXPORT qint64 availableMemoryBytes();

// Decodes a text file's bytes: UTF-8 when they are valid UTF-8, else GBK.
QUADPANO_EXPORT QString decodeText(const QByteArray& bytes);

// Sets up the C library's heap for stitching; process-wide, so hosts call it
// at start-up, before they start threads. A stitch frees and allocates
// blocks of tens to hundreds of megabytes, within a job and from one job to
// the next. By default each such block is mapped afresh (the kernel zeroes
// it page by page on first touch) and unmapped when freed, and worker
// threads allocate from heaps of their own. One heap that keeps what is
// freed serves the next block without page faults: on the full-size sample,
// system time 1.3 -> 0.6 s a stitch and a lower peak (1.76 -> 1.61 GB). The
// memory stays with the process until it ends, as the stitcher's own stage
// buffers do. Does nothing where the C library has no such settings.
QUADPANO_EXPORT void tuneHeapForStitching();

} // namespace qp
