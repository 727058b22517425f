// The updater's settings from the build, kept out of updater.hpp (see core/platform/version.hpp).
#include "core/update/updater.hpp"
#include "tavelo/build_settings.hpp"

namespace tavelo::updater {

constinit const std::string_view USER_AGENT = build::updater_user_agent;
constinit const std::string_view UPDATE_PUBLIC_KEYS = build::update_public_keys;

}  // namespace tavelo::updater
