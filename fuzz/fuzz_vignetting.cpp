// The fall-off sidecar beside a calibration (rig.vignetting.json).
#include "io/VignettingFile.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // One fall-off record for each of the four lenses, filled by the parser.
    qp::Vignetting lenses[4];
    QString why;
    // An accepted sidecar must leave all four records plausible, and a refusal must fill in why;
    // otherwise the trap halts the run.
    if (qp::parseVignetting(bytes, QStringLiteral("fuzz.vignetting.json"), lenses, &why)) {
        for (const qp::Vignetting& v : lenses)
            if (!v.plausible())
                __builtin_trap();
    } else if (why.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
