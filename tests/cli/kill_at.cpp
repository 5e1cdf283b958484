// A test aid for the hostile-case table, loaded into a quadpano under test
// with LD_PRELOAD: it kills the process with SIGKILL at an exact moment of a
// file write, moments that an outside observer could not hit reliably.
//
//   QP_KILL_FOLDER=DIR        the folder watched (its canonical path)
//   QP_KILL_AFTER_BYTES=N     kill once N bytes in all have gone into unnamed
//                             temporary files in DIR; the write that crosses
//                             N is cut there first, so the file is partial
//   QP_KILL_AT_RENAME=NAME    kill just before a file is renamed to DIR/NAME
//                             (the complete temporary then has its hidden name)
//   QP_KILL_SIGNAL=INT        send SIGINT there instead of SIGKILL
//   QP_NO_TMPFILE=1           O_TMPFILE fails, as where the file system has none
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using RenameFn = int (*)(const char*, const char*);

const char* watchedFolder()
{
    static const char* const folder = std::getenv("QP_KILL_FOLDER");
    return folder;
}

std::atomic<long long> written{0};

// An unnamed file (O_TMPFILE) in the watched folder: its link reads
// "DIR/#INODE (deleted)".
bool watched(int fd)
{
    const char* folder = watchedFolder();
    if (!folder)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    const size_t length = std::strlen(folder);
    return std::strncmp(target, folder, length) == 0 && target[length] == '/' && target[length + 1] == '#';
}

[[noreturn]] void die()
{
    // QP_KILL_SIGNAL=INT: Ctrl-C at that moment instead (the program's own
    // handler runs), else SIGKILL.
    static const char* const signalName = std::getenv("QP_KILL_SIGNAL");
    if (signalName && std::strcmp(signalName, "INT") == 0)
        ::kill(::getpid(), SIGINT);
    ::kill(::getpid(), SIGKILL);
    for (;;)
        ::pause();
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    static const WriteFn real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    static const char* const limitText = std::getenv("QP_KILL_AFTER_BYTES");
    if (limitText && watched(fd)) {
        const long long limit = std::atoll(limitText);
        const long long before = written.fetch_add(static_cast<long long>(size));
        if (before + static_cast<long long>(size) >= limit) {
            if (limit > before)
                real(fd, data, static_cast<size_t>(limit - before));
            die();
        }
    }
    return real(fd, data, size);
}

extern "C" int rename(const char* from, const char* to)
{
    static const RenameFn real = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
    static const char* const name = std::getenv("QP_KILL_AT_RENAME");
    if (name && watchedFolder() && to) {
        const std::string target(to);
        const size_t slash = target.rfind('/');
        char folder[PATH_MAX];
        if (slash != std::string::npos && target.compare(slash + 1, std::string::npos, name) == 0 &&
            ::realpath(target.substr(0, slash).c_str(), folder) && std::strcmp(folder, watchedFolder()) == 0)
            die();
    }
    return real(from, to);
}

// QP_NO_TMPFILE=1: a file system without unnamed temporary files (O_TMPFILE
// fails as on vfat or NFS), so that writers fall back to named ones.
namespace {
using OpenFn = int (*)(const char*, int, ...);
bool refusedTmpfile(int flags)
{
    static const bool off = std::getenv("QP_NO_TMPFILE") != nullptr;
    return off && (flags & O_TMPFILE) == O_TMPFILE;
}
} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const OpenFn real = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (refusedTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    static const OpenFn real = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open64"));
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (refusedTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(path, flags, mode);
}
