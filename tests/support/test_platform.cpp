// The runtime folder the hosts name for Qt when the session has none: the
// login manager's when it is ours, else a private one in the cache folder;
// never a folder someone else could have prepared.
#include "support/Platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets or unsets variables for one test and restores them after.
class Environment {
public:
    // Records the earlier state before changing it, so the destructor can put it back.
    void set(const char* name, const QByteArray& value)
    {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name)
    {
        remember(name);
        qunsetenv(name);
    }
    // Variables that were set get their saved value again; those that were unset are removed.
    ~Environment()
    {
        for (const auto& s : saved_) {
            if (s.wasSet)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

private:
    void remember(const char* name) { saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)}); }
    struct Saved {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<Saved> saved_;
};

// The per-user folder /run/user/<uid> for the effective user id.
QByteArray sessionFolder() { return "/run/user/" + QByteArray::number(qulonglong(::geteuid())); }

// lstat does not follow a link, so only a real directory counts, owned by this user and with no
// group or other permission bits.
bool sessionFolderUsable()
{
    struct stat st;
    return ::lstat(sessionFolder().constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

TEST(RuntimeDirectory, KeepsTheSessionsOwn)
{
    Environment env;
    env.set("XDG_RUNTIME_DIR", "/somewhere/else");
    // A value that is already set stays unchanged.
    qp::provideRuntimeDirectory();
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), QByteArray("/somewhere/else"));
}

TEST(RuntimeDirectory, WithoutOneNamesAPrivateFolderOutsideTmp)
{
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    Environment env;
    env.unset("XDG_RUNTIME_DIR");
    env.set("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    qp::provideRuntimeDirectory();
    const QByteArray chosen = qgetenv("XDG_RUNTIME_DIR");
    // The outcome depends on the machine: a usable session folder is chosen first, otherwise the
    // private folder under the cache home.
    if (sessionFolderUsable()) {
        EXPECT_EQ(chosen, sessionFolder());
        return;
    }
    EXPECT_EQ(chosen, QFile::encodeName(cache.path() + QStringLiteral("/quadpano/runtime")));
    struct stat st;
    ASSERT_EQ(::lstat(chosen.constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Exactly owner read, write and search, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(RuntimeDirectory, RefusesALinkInItsPlace)
{
    // Skipped when the session folder is usable, because it would be chosen before the link is
    // ever examined.
    if (sessionFolderUsable())
        GTEST_SKIP() << "the session folder " << sessionFolder().constData() << " is used first";
    QTemporaryDir cache, elsewhere;
    ASSERT_TRUE(cache.isValid() && elsewhere.isValid());
    ASSERT_TRUE(QDir().mkpath(cache.filePath(QStringLiteral("quadpano"))));
    // A symbolic link sits where the private folder would go.
    ASSERT_TRUE(QFile::link(elsewhere.path(), cache.filePath(QStringLiteral("quadpano/runtime"))));
    Environment env;
    env.unset("XDG_RUNTIME_DIR");
    env.set("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    qp::provideRuntimeDirectory();
    // The link is refused, and the variable stays unset rather than naming it.
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"));
}

} // namespace
