/*
 * Answers the questions whose answers differ by platform: where the per-user cache, runtime and
 * log folders are, how files are opened and text decoded, how much memory is left and how the heap
 * is set up. On POSIX systems the folder paths come from the XDG variables, with the user's home
 * as the fallback, and private folders are checked with lstat for owner and mode. On Windows the
 * answers come from Qt's standard locations or are fixed values. tableCacheDirectory and
 * provideRuntimeDirectory both build on cacheHome() and makePrivateDirectory, so both put their
 * folders under the same quadpano folder.
 */
#include "support/Platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QStandardPaths>

#include <algorithm>
#include <cstdint>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if !defined(_WIN32)
#include <cstring>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qp {

namespace {
#if !defined(_WIN32)
// The user's home folder: $HOME, else the password database's entry; empty
// when neither names one. (Qt's homePath() falls back to "/", which would
// put our folders at the root of the file system.)
QString userHome()
{
    // A set HOME is used as it stands. The password entry is read only when HOME is unset or
    // empty, and its directory is skipped when it is "/".
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        const struct passwd* entry = ::getpwuid(::geteuid());
        if (entry && entry->pw_dir && std::strcmp(entry->pw_dir, "/") != 0)
            home = entry->pw_dir;
    }
    // A relative home, such as "home/me", gives an empty result, so no folder is ever placed
    // relative to the working directory.
    const QString path = QFile::decodeName(home);
    return QDir::isAbsolutePath(path) ? path : QString();
}
#endif

// The per-user cache folder: $XDG_CACHE_HOME, default ~/.cache; empty when
// there is no home.
QString cacheHome()
{
#if defined(_WIN32)
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
#else
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    // A relative XDG_CACHE_HOME counts as unset and falls back to the home folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = userHome();
        base = home.isEmpty() ? QString() : home + QStringLiteral("/.cache");
    }
    return base;
#endif
}

#if !defined(_WIN32)
// A real directory (not a link) of this user that nobody else may enter.
bool isOwnPrivateDirectory(const QByteArray& path)
{
    // lstat makes a link to a directory fail the test. The 077 mask allows no group or other bits:
    // 0700 passes, 0750 fails.
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}
#endif
} // namespace

// For callers that need no reason.
QString tableCacheDirectory() { return tableCacheDirectory(nullptr); }

QString hostLogPath()
{
#if defined(_WIN32)
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    QString base = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = userHome();
        if (home.isEmpty())
            return QString(); // no home: no log file
        base = home + QStringLiteral("/.local/state");
    }
#endif
    // The file name is only composed; no folder is created here.
    return base + QStringLiteral("/quadpano/cpu.log.txt");
}

QString tableCacheDirectory(QString* why)
{
    // An empty cache home means neither XDG_CACHE_HOME nor a home folder was found. This is
    // reported without touching the disk.
    if (cacheHome().isEmpty()) {
        if (why)
            *why = QStringLiteral("no home folder (HOME is not set) for the cache");
        return QString();
    }
    const QString dir = cacheHome() + QStringLiteral("/quadpano");
    if (!makePrivateDirectory(dir)) {
        if (why) {
            const QFileInfo info(dir);
            // The reason comes from a fresh look at the path after the failure. isSymLink is
            // tested before isDir because QFileInfo::isDir follows links.
            if (info.exists() && !info.isSymLink() && !info.isDir())
                *why = QStringLiteral("%1 is a file, not a folder").arg(dir);
            else if (info.isSymLink())
                *why = QStringLiteral("%1 is a link (to %2), not a folder of ours").arg(dir, info.symLinkTarget());
            else if (info.isDir())
                *why = QStringLiteral("%1 is not a folder of this user").arg(dir);
            else
                *why = QStringLiteral("cannot create the folder %1").arg(dir);
        }
        return QString();
    }
    return dir;
}

void provideRuntimeDirectory()
{
#if !defined(_WIN32) && !defined(__APPLE__)
    // A variable that is already set is kept, whatever folder it names.
    if (!qgetenv("XDG_RUNTIME_DIR").isEmpty())
        return;
    // For example, effective uid 1000 gives /run/user/1000.
    const QByteArray session = "/run/user/" + QByteArray::number(static_cast<qulonglong>(::geteuid()));
    if (isOwnPrivateDirectory(session)) {
        qputenv("XDG_RUNTIME_DIR", session);
        return;
    }
    if (cacheHome().isEmpty())
        return; // no home: Qt's own fallback in /tmp
    const QString own = cacheHome() + QStringLiteral("/quadpano/runtime");
    // Used only if the folder passes the same owner and mode test as /run/user.
    if (makePrivateDirectory(own) && isOwnPrivateDirectory(QFile::encodeName(own)))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(own));
#endif
}

bool makePrivateDirectory(const QString& path)
{
    // mkpath also succeeds for an existing folder. Parents keep their default mode; only the last
    // component is restricted.
    if (!QDir().mkpath(path))
        return false;
#if !defined(_WIN32)
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid())
        return false;
    // Only the permission bits are compared: a folder at 0755 is changed to 0700, and one already
    // at 0700 is left alone.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
#endif
    return true;
}

std::FILE* openFile(const QString& path, const char* mode)
{
#if defined(_WIN32)
    // The wide-character call takes the UTF-16 path directly; the mode string is widened the same
    // way.
    return _wfopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                   reinterpret_cast<const wchar_t*>(QString::fromLatin1(mode).utf16()));
#else
    return std::fopen(QFile::encodeName(path).constData(), mode);
#endif
}

void installLocaleCodec()
{
#if defined(_WIN32)
    // When Qt has no GBK codec, the locale codec stays as it was.
    if (QTextCodec* gbk = QTextCodec::codecForName("GBK"))
        QTextCodec::setCodecForLocale(gbk);
#endif
}

qint64 availableMemoryBytes()
{
#if defined(_WIN32)
    return -1;
#else
    qint64 available = -1;
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        qint64 memAvailable = -1, swapFree = 0;
        // Lines look like "MemAvailable:  8000000 kB". simplified() collapses the spaces, and the
        // kB figure times 1024 gives 8192000000 bytes.
        for (const QByteArray& line : meminfo.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2)
                continue;
            if (parts[0] == "MemAvailable:")
                memAvailable = parts[1].toLongLong() * 1024;
            else if (parts[0] == "SwapFree:")
                swapFree = parts[1].toLongLong() * 1024;
        }
        // Without a MemAvailable line the system figure stays unknown; free swap alone is not
        // used.
        if (memAvailable >= 0)
            available = memAvailable + swapFree;
    }
    struct rlimit limit;
    // The first field of statm is the process's total size in pages. For example, a 4 GiB limit
    // with 500000 pages of 4096 bytes in use leaves 2246967296 bytes.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        qint64 used = 0;
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (statm.open(QIODevice::ReadOnly))
            used = statm.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
        const qint64 left = static_cast<qint64>(limit.rlim_cur) - used;
        // When meminfo gave nothing, the limit's remainder is the answer on its own.
        available = available < 0 ? left : std::min(available, left);
    }
    return available;
#endif
}

QString decodeText(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    // invalidChars counts bytes that do not form valid UTF-8, so plain ASCII is always returned
    // here.
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0)
        return text;
    if (QTextCodec* gbk = QTextCodec::codecForName("GBK"))
        return gbk->toUnicode(bytes);
    // Reached only when Qt has no GBK codec.
    return QString::fromLocal8Bit(bytes);
}

void tuneHeapForStitching()
{
#if defined(__GLIBC__)
    // A single arena makes all threads share one heap, so a block freed by one thread can serve
    // another thread's next request.
    mallopt(M_ARENA_MAX, 1);
    // Blocks up to 1 GiB come from the heap; freed memory at its top is kept.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    // The largest threshold means free memory at the top of the heap is never given back to the
    // system.
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}

} // namespace qp
