// Placeholder until the calib command is built; delete this file when it is.
#include "Commands.h"

#include <cstdio>

int qpcli::runCalib(const QStringList&)
{
    std::fprintf(stderr, "quadpano: calib is not available yet\n");
    return ExitUsage;
}
