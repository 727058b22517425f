/*
 * Copies the generated build settings into constants, while the reported version is chosen by
 * asking packaged() at each call.
 */
#include "core/platform/version.hpp"

#include "tavelo/build_settings.hpp"

namespace tavelo {

constinit const std::string_view PROGRAM_VERSION = build::program_version;
constinit const std::string_view R2_PUBLIC_BASE = build::r2_public_base;

std::string_view reported_version() { return build::packaged() ? PROGRAM_VERSION : std::string_view("dev"); }

}  // namespace tavelo
