#include "core/launch/browser_detail.hpp"

#include <algorithm>
#include <map>

#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/process.hpp"
#include "core/platform/text.hpp"

namespace tavelo::browser {

namespace fs = std::filesystem;

namespace {

std::string normalized(std::string_view kind) { return text::lower(text::trim(kind)); }

const std::vector<std::string>& linux_names(const std::string& kind) {
  static const std::vector<std::string> none;
  if (kind == "edge") return LINUX_EDGE;
  if (kind == "chrome") return LINUX_CHROME;
  if (kind == "brave") return LINUX_BRAVE;
  return none;
}

struct WindowsPlace {
  std::string_view variable;
  std::optional<std::string_view> default_base;
};

constexpr WindowsPlace PROGRAM_FILES_X86{"PROGRAMFILES(X86)", "C:\\Program Files (x86)"};
constexpr WindowsPlace PROGRAM_FILES{"PROGRAMFILES", "C:\\Program Files"};
constexpr WindowsPlace LOCAL_APP_DATA{"LOCALAPPDATA", std::nullopt};

// A Windows path joined the way the platform joins them: nothing is added to an empty base or
// after a trailing separator.
std::string windows_join(const std::string& base, std::string_view below) {
  if (base.empty() || base.back() == '\\' || base.back() == '/') return base + std::string(below);
  return base + "\\" + std::string(below);
}

const fs::path& shared_name() {
  static const fs::path name = "shared";
  return name;
}

// Renames the folder, or else copies it and removes the original. A copy that fails part-way is
// removed again; a copy that is complete stays even when the original cannot be removed, so no
// browser data is lost either way.
void move_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  try {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    throw;
  }
  fs::remove_all(from, ec);
  if (ec)
    app_log::get_logger()->info("Could not remove old profile folder {} after copying it: {}", utf8(from.filename()),
                                ec.message());
}

bool has_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

// Each name in order is searched on the PATH list (an empty list searches nothing), then in the
// extra directories; the first one found.
std::optional<fs::path> which_named(const std::vector<std::string>& names, std::string_view path_list,
                                    const std::vector<fs::path>& extra_dirs) {
  for (const std::string& name : names) {
    // An empty PATH searches nothing (an empty entry of a list stands for the working directory).
    if (!path_list.empty())
      if (auto found = process::which(name, path_list)) return found;
    for (const fs::path& dir : extra_dirs)
      if (process::user_may_execute(dir / name)) return dir / name;
  }
  return std::nullopt;
}

// The sentence of a kind whose browser was not found: how to install it.
std::string missing_message(std::string_view kind) {
  const std::string k = normalized(kind);
  if (k == "edge")
    return "Microsoft Edge was not found. On Arch/Omarchy install `microsoft-edge-stable` from the AUR, or choose "
           "Chrome or Brave.";
  if (k == "brave")
    return "Brave was not found. On Arch/Omarchy install `brave-bin` from the AUR (`omarchy pkg aur add brave-bin`).";
  return "Google Chrome / Chromium was not found. On Arch/Omarchy install `chromium` or `google-chrome`.";
}

}  // namespace

std::vector<std::string> windows_candidates(std::string_view kind, const Environment& env) {
  const std::string k = normalized(kind);
  std::vector<WindowsPlace> places;
  std::string_view below;
  if (k == "edge") {
    places = {PROGRAM_FILES_X86, PROGRAM_FILES};
    below = "Microsoft\\Edge\\Application\\msedge.exe";
  } else if (k == "chrome") {
    places = {PROGRAM_FILES, PROGRAM_FILES_X86, LOCAL_APP_DATA};
    below = "Google\\Chrome\\Application\\chrome.exe";
  } else if (k == "brave") {
    places = {PROGRAM_FILES, PROGRAM_FILES_X86, LOCAL_APP_DATA};
    below = "BraveSoftware\\Brave-Browser\\Application\\brave.exe";
  }
  std::vector<std::string> candidates;
  for (const WindowsPlace& place : places) {
    std::optional<std::string> base = env_get(env, place.variable, Platform::windows);
    if (!base && place.default_base) base = std::string(*place.default_base);
    if (base) candidates.push_back(windows_join(*base, below));  // no base at all: skipped
  }
  return candidates;
}

fs::path find_browser(std::string_view kind, std::string_view path_list, const std::vector<fs::path>& extra_dirs) {
  if (auto found = which_named(linux_names(normalized(kind)), path_list, extra_dirs)) return *found;
  throw BrowserNotFoundError(missing_message(kind));
}

fs::path find_browser(const LaunchContext& ctx, std::string_view kind) {
  if (ctx.platform != Platform::windows) {
    const std::string path_list = env_get(ctx.env, "PATH", ctx.platform).value_or(process::default_search_path());
    return find_browser(kind, path_list, LINUX_EXTRA_DIRS);
  }
  for (const std::string& candidate : windows_candidates(kind, ctx.env)) {
    std::error_code ec;
    if (fs::exists(fs::u8path(candidate), ec)) return fs::u8path(candidate);
  }
  throw BrowserNotFoundError(missing_message(kind));
}

fs::path profiles_dir(const LaunchContext& ctx) {
  return paths::profiles_dir(ctx.platform, ctx.env, home_dir(ctx.platform, ctx.env));
}

fs::path ensure_shared_profile(const fs::path& profiles) {
  const fs::path shared = profiles / shared_name();
  std::error_code ec;
  if (fs::exists(shared, ec)) return shared;
  paths::create_data_folder(profiles);
  auto logger = app_log::get_logger();
  for (const fs::path& folder : detail::_legacy_profile_candidates(profiles)) {
    if (!has_entries(folder)) continue;
    const std::string name = utf8(folder.filename());
    try {
      move_folder(folder, shared);
    } catch (const std::exception& e) {
      logger->info("Could not migrate profile {}: {}", name, e.what());
      continue;
    }
    logger->info("Migrated browser profile {} -> shared", name);
    return shared;
  }
  paths::create_data_folder(shared);
  logger->info("Created shared browser profile at {}", utf8(shared));
  return shared;
}

namespace detail {

std::vector<fs::path> _legacy_profile_candidates(const fs::path& profiles) {
  std::error_code ec;
  if (!fs::is_directory(profiles, ec)) return {};
  std::vector<std::pair<std::string, fs::path>> folders;  // lower-cased name, folder
  for (fs::directory_iterator it(profiles, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& folder = it->path();
    std::error_code type_ec;
    if (folder.filename() == shared_name() || !fs::is_directory(folder, type_ec)) continue;
    folders.emplace_back(text::lower(utf8(folder.filename())), folder);
  }
  std::sort(folders.begin(), folders.end());
  std::vector<fs::path> candidates;
  for (auto& [key, folder] : folders) {
    if (folder.filename() == "cashier")
      candidates.insert(candidates.begin(), folder);
    else
      candidates.push_back(folder);
  }
  return candidates;
}

}  // namespace detail
}  // namespace tavelo::browser
