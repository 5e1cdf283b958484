/*
 * Returns the version text that the build defines as QUADPANO_VERSION_STRING.
 */
#include <quadpano/Version.h>

namespace qp {

const char* version()
{
    return QUADPANO_VERSION_STRING;
}

} // namespace qp
