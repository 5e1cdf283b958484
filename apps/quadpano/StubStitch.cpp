// Placeholder until the stitch command is built; delete this file when it is.
#include "Commands.h"

#include <cstdio>

int qpcli::runStitch(const QStringList&)
{
    std::fprintf(stderr, "quadpano: stitch is not available yet\n");
    return ExitUsage;
}
