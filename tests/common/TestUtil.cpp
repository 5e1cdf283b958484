/*
 * Test helpers built on Qt: polling a condition while pumping the event loop, flushing posted
 * events and deferred deletions, reading a whole file, and running the quadpano program beside the
 * test binary as a child process with a controlled environment and a time limit.
 */
#include "common/TestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <limits>

namespace qptest {

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // done() is checked before the clock, so a condition that is already true succeeds even
        // with a zero timeout.
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Deferred deletions are sent explicitly, so objects queued by deleteLater go during the
        // wait; the 1 ms sleep keeps the loop from spinning.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void drainPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

CommandResult runQuadpano(const QStringList& args, const QString& workDir, const QString& lang)
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // As a user without a session folder meets it: the command must not need one.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!lang.isEmpty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("LANG"), lang);
    }
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quadpano"), args);
    CommandResult r;
#if defined(__SANITIZE_ADDRESS__)
    const int limitMs = 720000; // sanitizer builds run several times slower
#else
    const int limitMs = 120000;
#endif
    // On timeout the child is killed and reaped, and r keeps exitCode -1 with empty output.
    if (!p.waitForFinished(limitMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

} // namespace qptest
