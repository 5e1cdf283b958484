// The orientation record search: the whole-file scan and the JPEG comment
// segment walk.
#include "finish/Gyro.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const qp::Orientation any = qp::findOrientation(data, static_cast<long long>(size));
    bool jpeg = false;
    const qp::Orientation comment = qp::findOrientationInComments(data, static_cast<long long>(size), &jpeg);
    for (const qp::Orientation& o : {any, comment}) {
        if (o.found && !(std::fabs(o.a) <= 327.68f && std::fabs(o.b) <= 327.68f && std::fabs(o.c) <= 327.68f))
            __builtin_trap();
    }
    // A record in a comment is a record of the file.
    if (comment.found && !any.found)
        __builtin_trap();
    return 0;
}
