// Placeholder until the demo command is built; delete this file when it is.
#include "Commands.h"

#include <cstdio>

int qpcli::runDemo(const QStringList&)
{
    std::fprintf(stderr, "quadpano: demo is not available yet\n");
    return ExitUsage;
}
