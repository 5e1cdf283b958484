#pragma once

#include <QString>
#include <QTemporaryDir>
#include <functional>

namespace qptest {

// Runs the Qt event loop until `done` returns true or `timeoutMs` passes.
bool waitFor(const std::function<bool()>& done, int timeoutMs);

// Reads a whole file; empty on failure.
QByteArray readFile(const QString& path);

// PSNR in dB of two same-sized 8-bit buffers (255 peak); infinity when equal.
double psnr(const unsigned char* a, const unsigned char* b, size_t bytes);

} // namespace qptest
