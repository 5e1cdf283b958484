// Test entry point shared by every test program: an offscreen QApplication
// (widgets and queued signals need one), a table cache inside the test
// folder, so tests never touch the user's own cache, and English, the
// language of the source texts, whatever the user's locale (also for the
// programs the tests start); a test that wants another language asks for it.
#include "support/Platform.h"

#include <QApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// Qt's offscreen platform plugin keeps an allocation alive until exit; it is
// not ours, so a sanitizer build of the tests does not report it.
// Qt is built without frame pointers, so the stacks of the objects that
// allocation holds (the offscreen screen) end in Qt's own frames; those are
// named too.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The statistics of used suppressions would add lines to standard error.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("QP_TEST_KEEP_CACHE")) {
        const QByteArray cache = QDir::current().absoluteFilePath(QStringLiteral("cache")).toLocal8Bit();
        setenv("XDG_CACHE_HOME", cache.constData(), 1);
    }
    if (!std::getenv("QP_TEST_SYSTEM_LOCALE")) {
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("LANGUAGE");
    }
    qp::provideRuntimeDirectory();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
