// The program version and the base address of the public release download location, as this build
// was configured. Only version.cpp reads the generated build settings, so that a build with another
// download address or release key (each release build, the update test's among them) recompiles
// that one unit instead of everything that asks for the version.
#pragma once

#include <string_view>

namespace tavelo {

extern const std::string_view PROGRAM_VERSION;
extern const std::string_view R2_PUBLIC_BASE;

// The version that the programs report (--version, the first line of their run in the log): the
// program version in a packaged build, "dev" in a development build, which is no release.
std::string_view reported_version();

namespace build {
// Whether this is a packaged build; defined by the flavour unit linked into each program.
bool packaged();
}  // namespace build

}  // namespace tavelo
