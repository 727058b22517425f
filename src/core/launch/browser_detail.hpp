// Browser discovery's insides, for its own tests only.
#pragma once

#include <filesystem>
#include <vector>

#include "core/launch/browser.hpp"

namespace tavelo::browser::detail {

// The per-screen profile folders of an older layout in `profiles`, in the order ensure_shared_profile
// tries them ("cashier" first, then by name without regard to case).
std::vector<std::filesystem::path> _legacy_profile_candidates(const std::filesystem::path& profiles);

}  // namespace tavelo::browser::detail
