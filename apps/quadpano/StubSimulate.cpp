// Placeholder until the simulate command is built; delete this file when it is.
#include "Commands.h"

#include <cstdio>

int qpcli::runSimulate(const QStringList&)
{
    std::fprintf(stderr, "quadpano: simulate is not available yet\n");
    return ExitUsage;
}
