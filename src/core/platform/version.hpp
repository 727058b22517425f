// The program version and the base address of the public release download location, as this build
// was configured. Only version.cpp reads the generated build settings, so that a build with another
// download address or release key (each release build, the update test's among them) recompiles
// that one unit instead of everything that asks for the version.
#pragma once

#include <string_view>

namespace tavelo {

extern const std::string_view PROGRAM_VERSION;
extern const std::string_view R2_PUBLIC_BASE;

namespace build {
// Whether this is a packaged build; defined by the flavour unit linked into each program.
bool packaged();
}  // namespace build

}  // namespace tavelo
