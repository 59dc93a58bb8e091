// The version of the build, from the generated build information.
#include "version.h"

#include "kst_build_info.h"

namespace kst::version {

const char* Version() { return KST_BUILD_VERSION; }

const char* Commit() { return KST_BUILD_COMMIT; }

std::string VersionLine(const std::string& program) {
    std::string line = program + " " + Version();
    if (*Commit() != '\0') line += std::string(" (commit ") + Commit() + ")";
    return line;
}

} // namespace kst::version
