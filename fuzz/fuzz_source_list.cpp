// The source information file: four paths separated by ';' (UTF-8 or GBK).
#include "io/CalibrationFile.h"

#include <QByteArray>
#include <QStringList>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QStringList paths;
    QString why;
    // An accepted list must hold exactly four paths, none of them empty and none with leading or
    // trailing white space; any breach stops the fuzzer with a trap.
    if (qp::parseSourceList(text, &paths, &why)) {
        if (paths.size() != 4)
            __builtin_trap();
        for (const QString& p : paths)
            if (p.isEmpty() || p != p.trimmed())
                __builtin_trap();
    }
    return 0;
}
