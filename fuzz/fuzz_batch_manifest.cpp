// The batch manifest: one JSON object per line with "photos" and "output".
#include "BatchPlan.h"

#include <QByteArray>
#include <QList>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QList<qpcli::BatchShot> shots;
    qpcli::parseManifest(text, QStringLiteral("/fuzz/manifest.jsonl"), &shots);
    for (const qpcli::BatchShot& shot : shots) {
        if (!shot.problem.isEmpty())
            continue;
        // A shot taken must have four photos and an output inside the folder.
        if (shot.photos.size() != 4 || !qpcli::outputNameProblem(shot.output).isEmpty())
            __builtin_trap();
    }
    return 0;
}
