// The program version and the base address of the public release download location.
#pragma once

#include <string_view>

#include "tavelo/build_settings.hpp"

namespace tavelo {

inline constexpr std::string_view PROGRAM_VERSION = build::program_version;
inline constexpr std::string_view R2_PUBLIC_BASE = build::r2_public_base;

}  // namespace tavelo
