// The helper script that installs a staged release once the config program has ended: its text for
// each platform, and writing and starting it. The record of a replacement under way, which the
// helper writes and finish_interrupted_update reads, is described here too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/platform.hpp"
#include "core/update/updater.hpp"

namespace tavelo::updater {

inline constexpr std::string_view ICON_NAME = "icon.png";

// The install folder (the program's own when the settings name none) and the folder the download
// and the helper go into (the system's temporary folder when the settings name none).
std::filesystem::path install_dir(const UpdateSettings& settings);
std::filesystem::path temp_root(const UpdateSettings& settings);

// The files an update replaces: the executables, the config program first, and the icon when the
// release holds one.
std::vector<std::string_view> staged_names(Platform platform, bool with_icon);

// The record of a replacement under way, in the install folder. The helper writes it only once
// every new file is fully written and durable beside its target as ".{name}.new" (see
// new_file_name, mode 0755, the icon 0644), and every old file has a second name ".{name}.old"
// (see old_file_name): first as "{record}.tmp" (mode 0600), made durable, then renamed to its name
// and the folder made durable. It holds one target file name per line, each line ended by "\n".
// From then on the replacement counts as done: every ".{name}.new" that the record names and that
// still exists is renamed over "{name}", and then the record and the old files are removed, by the
// helper or, after an interruption, by finish_interrupted_update at the next start of either
// program. When a new file cannot be put in place, each old file goes back instead. New and old
// files without a record belong to a replacement that had not begun and are removed. The record
// and the new files are written only where nothing of that name is (never through a link).
inline constexpr std::string_view PENDING_RECORD_NAME = ".update-pending";
inline constexpr std::uint64_t MAX_PENDING_RECORD_BYTES = 4 << 10;
std::string new_file_name(std::string_view name);
std::string old_file_name(std::string_view name);
// The mode of the new file `name`.
std::filesystem::perms new_file_mode(std::string_view name);

// How long the helper waits for the config program to end (and for the install folder's update
// lock) before it gives up.
inline constexpr int HELPER_WAIT_SECONDS = 120;

// Values written into the helper script, as text with the platform's separators.
struct HelperScript {
  long pid = 0;
  std::string version;       // the release installed
  std::string staging;       // the new files
  std::string download_dir;  // the folder that holds the staging folder; removed once the files are copied
  std::string install;
  std::string config_executable;
  std::string script;
  std::string helper_dir;
  bool with_icon = false;
};
std::string linux_helper_script(const HelperScript& values);
std::string windows_helper_script(const HelperScript& values);
// The command line that has cmd run the script, whatever characters its path holds.
std::string windows_helper_command_line(std::string_view cmd, std::string_view script);

// Writes the helper script that installs `version` from the staged files into a new private folder
// and starts it; it waits for this process to end before it touches the install folder. Returns
// once it runs; on a failure its folder is removed.
void start_install_helper(const std::filesystem::path& staging, std::string_view version,
                          const UpdateSettings& settings = {});

}  // namespace tavelo::updater
