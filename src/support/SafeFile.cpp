/*
 * Reads and writes files on POSIX systems and turns each failure into a sentence for the user.
 * Reading goes through openRegularFile, which opens without blocking and refuses anything but a
 * regular file; readRegularFile then reads up to a byte cap. Writing goes through AtomicFile.
 * open() creates an unnamed O_TMPFILE file in the target's folder, or a hidden named one where
 * that is refused, and write() appends to it. commit() syncs the file, names it if needed, renames
 * it over the target and syncs the folder. Named temporaries sit in fixed slots that the handler
 * installed by removeTemporariesOnSignals unlinks, and open() also removes those left by dead
 * processes.
 */
#include "support/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qp {

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    // Exists only to give tr() the translation context SafeFile.
    Q_DECLARE_TR_FUNCTIONS(SafeFile)
};

// Always returns false, so callers can write return fail(why, ...). A null why is allowed.
bool fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// Empty for a regular file, a link or any other type; callers then use a generic phrase.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return Words::tr("a folder");
    if (S_ISFIFO(mode))
        return Words::tr("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Words::tr("a device");
    if (S_ISSOCK(mode))
        return Words::tr("a socket");
    return QString();
}

// ENOENT gets a short message; any other error carries the system's text.
QString problemFor(const QString& path, int error)
{
    if (error == ENOENT)
        return Words::tr("%1 does not exist").arg(displayPath(path));
    return Words::tr("cannot open %1: %2").arg(displayPath(path), systemReason(error));
}

QString notRegular(const QString& path, mode_t mode)
{
    const QString kind = kindOf(mode);
    if (kind.isEmpty())
        return Words::tr("%1 is not a regular file").arg(displayPath(path));
    return Words::tr("%1 is %2, not a regular file").arg(displayPath(path), kind);
}

// At most 1 GiB goes to each call, and partial writes move the pointer forward, so 3 GiB takes at
// least three calls. EINTR retries, and a size of 0 returns true at once.
bool writeAll(int fd, const char* data, qint64 size, int* error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// NAME as it appears in a temporary name: cut to 200 bytes, so that the
// temporary name (NAME plus some 35 bytes) fits where NAME itself does.
QByteArray tempStem(const QString& fileName)
{
    // The cut counts encoded bytes: a 300-byte name keeps its first 200.
    return QFile::encodeName(fileName).left(200);
}

// ".NAME.quadpano-": the start of every temporary name of ours for NAME;
// the writer's process id and a counter follow.
QByteArray tempPrefix(const QByteArray& folder, const QString& fileName)
{
    // For example, folder "out" and name "pano.jpg" give "out/.pano.jpg.quadpano-".
    return folder + "/." + tempStem(fileName) + ".quadpano-";
}

// The named temporaries that exist at this moment, for the signal handler:
// fixed slots that it reads without locks or allocation.
constexpr int kTempSlots = 32;
// A slot's name is copied in before its gTempUsed flag is set, and the flag is cleared before the
// slot is released, so the handler reads only complete names.
char gTempNames[kTempSlots][PATH_MAX];
std::atomic<bool> gTempUsed[kTempSlots];
// test_and_set returns the previous value: true means another writer holds the slot.
std::atomic_flag gTempClaim[kTempSlots];

int registerTemporary(const QByteArray& name)
{
    // The name and its terminator must fit in PATH_MAX. A result of -1 means the temporary is not
    // tracked.
    if (name.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kTempSlots; ++i) {
        if (gTempClaim[i].test_and_set())
            continue;
        std::memcpy(gTempNames[i], name.constData(), size_t(name.size()) + 1);
        gTempUsed[i].store(true);
        return i;
    }
    return -1; // more writers than slots: that one is cleaned up by the next writer
}

void unregisterTemporary(int* slot)
{
    if (*slot < 0)
        return;
    gTempUsed[*slot].store(false);
    gTempClaim[*slot].clear();
    *slot = -1;
}

// Only fixed arrays and unlink are used here. Afterwards the default action is restored and the
// signal raised again, so the process ends with that signal's status.
void removeTemporariesAndDie(int signal)
{
    for (int i = 0; i < kTempSlots; ++i)
        if (gTempUsed[i].load())
            ::unlink(gTempNames[i]);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Temporaries of writers of the same target that were killed between naming
// their file and the rename (their process no longer exists).
void removeStaleTemporaries(const QByteArray& folder, const QString& fileName)
{
    // The prefix has no folder because readdir returns bare names.
    const QByteArray prefix = "." + tempStem(fileName) + ".quadpano-";
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix))
            continue;
        const QByteArray rest = name.mid(prefix.size());
        // For "1234-Ab3xYz" or "1234-7", dash is 4 and pid is 1234. A missing dash (-1), a leading
        // dash or a non-positive pid skips the entry.
        const int dash = rest.indexOf('-');
        bool ok = false;
        const qint64 pid = rest.left(dash).toLongLong(&ok);
        if (!ok || dash <= 0 || pid <= 0)
            continue;
        // Signal 0 only tests whether the process exists. ESRCH means it is gone; EPERM means it
        // lives under another user, so its file is kept.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// With maxChars 100 and a 150-character path, 45 characters are kept at each end around "...(60
// characters)...". With maxChars below 20 the path is returned unchanged.
QString displayPath(const QString& path, int maxChars)
{
    if (path.size() <= maxChars || maxChars < 20)
        return path;
    const int keep = (maxChars - 10) / 2;
    return path.left(keep) + QStringLiteral("...(%1 characters)...").arg(path.size() - 2 * keep) + path.right(keep);
}

QString regularFileProblem(const QString& path)
{
    if (path.isEmpty())
        return Words::tr("an empty path names no file");
    struct stat st;
    // stat follows links, so a link to a regular file passes.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return problemFor(path, errno);
    if (!S_ISREG(st.st_mode))
        return notRegular(path, st.st_mode);
    return QString();
}

int openRegularFile(const QString& path, qint64* size, QString* why)
{
    if (path.isEmpty()) {
        fail(why, Words::tr("an empty path names no file"));
        return -1;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fail(why, problemFor(path, errno));
        return -1;
    }
    struct stat st;
    // fstat tests the file that was actually opened, not whatever the path names later.
    if (::fstat(fd, &st) != 0) {
        fail(why, problemFor(path, errno));
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(why, notRegular(path, st.st_mode));
        ::close(fd);
        return -1;
    }
    // Regular files never block; reads go on as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The size is the one seen at opening; the file may still change.
    if (size)
        *size = static_cast<qint64>(st.st_size);
    return fd;
}

bool readRegularFile(const QString& path, qint64 maxBytes, QByteArray* out, QString* why, const QString& what)
{
    out->clear();
    qint64 size = 0;
    const int fd = openRegularFile(path, &size, why);
    if (fd < 0)
        return false;
    // Checked before any allocation: with maxBytes 1000, a 5000-byte file is refused unread.
    if (size > maxBytes) {
        ::close(fd);
        return fail(why, Words::tr("%1 is %2 bytes, more than any %3 (at most %4 bytes)")
                             .arg(displayPath(path))
                             .arg(size)
                             .arg(what)
                             .arg(maxBytes));
    }
    // Read at most maxBytes + 1 even if the file grows meanwhile.
    QByteArray data;
    // The buffer is one byte longer than needed. For a size of 1000 with maxBytes 1000 it holds
    // 1001 bytes, so a byte past the limit shows up in got.
    data.resize(static_cast<int>(size < maxBytes ? size + 1 : maxBytes + 1));
    qint64 got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return fail(why, Words::tr("cannot read %1: %2").arg(displayPath(path), systemReason(error)));
        }
        // A read of 0 bytes is the end of the file.
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    // Possible only when the file grew past the limit after fstat.
    if (got > maxBytes)
        return fail(why, Words::tr("%1 is more than any %2 (at most %3 bytes)")
                             .arg(displayPath(path), what)
                             .arg(maxBytes));
    data.resize(static_cast<int>(got));
    *out = data;
    return true;
}

bool sameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat sa, sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    // Both stats follow links, so a hard link or a symbolic link to an input counts as the same
    // file. An empty or missing path gives false.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString writeTargetProblem(const QString& path, const QStringList& inputs)
{
    if (path.isEmpty())
        return Words::tr("no file name given");
    const QByteArray native = QFile::encodeName(path);
    // An input first: a link to one is named as what it would destroy.
    for (const QString& input : inputs) {
        if (sameFile(path, input))
            return Words::tr("cannot write %1: it is the input %2; it would be overwritten")
                .arg(displayPath(path), displayPath(input));
    }
    struct stat st;
    // lstat looks at a link itself. A path that does not exist passes these checks.
    if (::lstat(native.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return Words::tr("cannot write %1: it is a symbolic link (to %2); a link is neither written through nor "
                             "replaced, give the file itself")
                .arg(displayPath(path), displayPath(QFileInfo(path).symLinkTarget()));
        if (!S_ISREG(st.st_mode))
            return Words::tr("cannot write %1: it is %2, not a regular file").arg(displayPath(path), kindOf(st.st_mode));
    }
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    // pathconf asks the target's folder. A limit above 4096 is capped, and -1 falls back to
    // NAME_MAX: a 300-byte name fails where the limit is 255.
    const long nameMax = ::pathconf(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), _PC_NAME_MAX);
    const int limit = nameMax > 0 ? int(std::min<long>(nameMax, 4096)) : NAME_MAX;
    if (name.size() > limit)
        return Words::tr("cannot write %1: its file name is %2 bytes, more than the %3 the file system takes")
            .arg(displayPath(path))
            .arg(name.size())
            .arg(limit);
    return QString();
}

void removeTemporariesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action as the handler starts, so a second signal ends the
    // process at once.
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        // A signal the caller's parent ignored (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

QString folderWriteProblem(const QString& folder)
{
    // An empty folder means the working directory.
    const QByteArray native = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    struct stat st;
    if (::stat(native.constData(), &st) != 0)
        return errno == ENOENT ? Words::tr("folder %1 does not exist").arg(displayPath(folder))
                               : Words::tr("folder %1: %2").arg(displayPath(folder), systemReason(errno));
    if (!S_ISDIR(st.st_mode))
        return Words::tr("%1 is not a folder").arg(displayPath(folder));
#ifdef O_TMPFILE
    // An O_TMPFILE probe leaves nothing behind once closed.
    int fd = ::open(native.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return QString();
    }
    // These three errors mean the kernel or file system has no O_TMPFILE; they fall through to a
    // named probe. Others, such as EACCES, are reported.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return Words::tr("cannot create files in %1: %2").arg(displayPath(folder), systemReason(errno));
#endif
    // mkstemp replaces the XXXXXX in place.
    QByteArray name = native + "/.quadpano-probe-XXXXXX";
    int probe = ::mkstemp(name.data());
    if (probe < 0)
        return Words::tr("cannot create files in %1: %2").arg(displayPath(folder), systemReason(errno));
    ::close(probe);
    ::unlink(name.constData());
    return QString();
}

AtomicFile::AtomicFile(const QString& path) : path(path) {}

// An object destroyed before commit() leaves the target untouched.
AtomicFile::~AtomicFile() { discard(); }

// Safe to call repeatedly: descriptor, temporary name and slot are each reset after release.
void AtomicFile::discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!namedTemp.isEmpty()) {
        ::unlink(namedTemp.constData());
        namedTemp.clear();
    }
    unregisterTemporary(&tempSlot);
}

bool AtomicFile::open(QString* why)
{
    // Reopening starts over and clears an earlier failure.
    discard();
    failed = false;
    if (path.isEmpty())
        return fail(why, Words::tr("no file name given"));
    const QFileInfo info(path);
    nativePath = QFile::encodeName(path);
    // info.path() is "." for a bare file name.
    folder = QFile::encodeName(info.path());
    // Done before a temporary of our own exists, and only for this target's prefix.
    removeStaleTemporaries(folder, info.fileName());
    struct stat st;
    if (::lstat(nativePath.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail(why, Words::tr("cannot write %1: it is a folder").arg(displayPath(path)));
    // A FIFO, device or socket is never replaced by a file of ours (a link
    // is: its target stays as it was).
    if (::lstat(nativePath.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return fail(why, Words::tr("cannot write %1: it is %2, not a regular file")
                             .arg(displayPath(path), kindOf(st.st_mode)));
    // The new file gets the mode of the one it replaces (when that is a
    // regular file of ours), else the usual 0666 less the umask.
    mode_t mode = 0666;
    // stat follows links, so a link to a regular file lends its target's mode; the rename later
    // replaces the link itself.
    const bool keepMode = ::stat(nativePath.constData(), &st) == 0 && S_ISREG(st.st_mode);
#ifdef O_TMPFILE
    // Created at 0600; the final mode is set once open() has chosen it.
    fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        // No unnamed files here: a hidden named one, ours by its pattern.
        namedTemp = tempPrefix(folder, info.fileName()) + QByteArray::number(static_cast<qint64>(::getpid())) +
                    "-XXXXXX";
        // For example "out/.pano.jpg.quadpano-1234-Ab3xYz": the pid lets removeStaleTemporaries
        // tell whether the writer still lives.
        fd = ::mkostemp(namedTemp.data(), O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            namedTemp.clear();
            return fail(why, Words::tr("cannot write %1: %2").arg(displayPath(path), systemReason(error)));
        }
        // May be -1 when every slot is taken; the file is then left for a later writer's cleanup.
        tempSlot = registerTemporary(namedTemp);
    }
    if (keepMode) {
        // 07777 keeps the setuid, setgid and sticky bits as well.
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is set back at once. With umask 022 the
        // mode becomes 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    ::fchmod(fd, mode);
    return true;
}

bool AtomicFile::write(const char* data, qint64 size, QString* why)
{
    // After a failed write, every later write and commit refuses until open() is called again.
    if (fd < 0 || failed)
        return fail(why, Words::tr("cannot write %1: not open").arg(displayPath(path)));
    int error = 0;
    if (!writeAll(fd, data, size, &error)) {
        failed = true;
        discard();
        return fail(why, Words::tr("cannot write %1: %2").arg(displayPath(path), systemReason(error)));
    }
    return true;
}

bool AtomicFile::commit(QString* why)
{
    if (fd < 0 || failed)
        return fail(why, Words::tr("cannot write %1: not open").arg(displayPath(path)));
    // The data must be on the disk before the name points at it; a full
    // disk can show only here.
    if (::fsync(fd) != 0) {
        const int error = errno;
        discard();
        return fail(why, Words::tr("cannot write %1: %2").arg(displayPath(path), systemReason(error)));
    }
    // The unnamed file gets a name through its /proc/self/fd entry. Counters 0 to 99 are tried,
    // and only EEXIST moves on to the next one.
    if (namedTemp.isEmpty()) {
        // Give the unnamed file a hidden name, then move it over the target.
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
        QByteArray temp;
        int error = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = tempPrefix(folder, QFileInfo(path).fileName()) +
                   QByteArray::number(static_cast<qint64>(::getpid())) + "-" + QByteArray::number(attempt);
            // The slot names the candidate before linkat, so a signal right after the link still
            // finds the name.
            unregisterTemporary(&tempSlot);
            tempSlot = registerTemporary(temp);
            if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW) == 0) {
                error = 0;
                break;
            }
            error = errno;
            if (error != EEXIST)
                break;
        }
        if (error != 0) {
            unregisterTemporary(&tempSlot);
            discard();
            return fail(why, Words::tr("cannot write %1: %2").arg(displayPath(path), systemReason(error)));
        }
        namedTemp = temp;
    }
    // close can report a write error that was held back until then.
    if (::close(fd) != 0) {
        const int error = errno;
        fd = -1;
        discard();
        return fail(why, Words::tr("cannot write %1: %2").arg(displayPath(path), systemReason(error)));
    }
    fd = -1;
    // rename replaces the target in one step; a link at the target is itself replaced.
    if (::rename(namedTemp.constData(), nativePath.constData()) != 0) {
        const int error = errno;
        discard();
        return fail(why, Words::tr("cannot write %1: %2").arg(displayPath(path), systemReason(error)));
    }
    // The temporary name now is the target, so it is forgotten before anything could unlink it.
    namedTemp.clear();
    unregisterTemporary(&tempSlot);
    // The rename itself on the disk.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool writeFileAtomic(const QString& path, const QByteArray& bytes, QString* why)
{
    AtomicFile file(path);
    // Stops at the first failure; the destructor then removes the temporary.
    return file.open(why) && file.write(bytes.constData(), bytes.size(), why) && file.commit(why);
}

} // namespace qp
