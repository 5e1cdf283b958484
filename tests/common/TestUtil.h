#pragma once

#include "common/Psnr.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace qptest {

// Runs the Qt event loop until `done` returns true or `timeoutMs` passes.
bool waitFor(const std::function<bool()>& done, int timeoutMs);

// Delivers every event posted so far, deferred deletions included, and then
// what the deleted objects posted as they went (a job thread's last queued
// signals): after it, a late signal has either arrived or cannot come.
void drainPostedEvents();

// Reads a whole file; empty on failure.
QByteArray readFile(const QString& path);

// Runs the quadpano command beside the test program, offscreen and without
// XDG_RUNTIME_DIR (as from a root shell or a container). It speaks English,
// as the tests do, unless `lang` names the locale to run it in (LANG, with
// no LC_ALL, LC_MESSAGES or LANGUAGE to override it).
struct CommandResult {
    int exitCode = -1; // -1 timed out, -2 crashed
    QString out;
    QString err;
};
CommandResult runQuadpano(const QStringList& args, const QString& workDir = QString(), const QString& lang = QString());

} // namespace qptest
