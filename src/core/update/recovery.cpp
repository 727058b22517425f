// Recovery of an update whose replacement of the files was interrupted (see PENDING_RECORD_NAME).
#include "core/update/updater.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/regular_file.hpp"
#include "core/update/install_helper.hpp"
#include "core/update/system.hpp"

namespace tavelo::updater {

namespace fs = std::filesystem;

void finish_interrupted_update(const fs::path& install_dir_setting) {
  const auto log = app_log::get_logger();
  try {
    const fs::path install = install_dir_setting.empty() ? paths::app_dir() : install_dir_setting;
    const fs::path record = install / PENDING_RECORD_NAME;
    const fs::path record_tmp = install / fmt::format("{}.tmp", PENDING_RECORD_NAME);
    const std::vector<std::string_view> names = staged_names(current_platform(), true);
    auto present = [](const fs::path& path) {
      std::error_code ec;
      return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
    };
    auto new_file = [&](std::string_view name) { return install / fs::u8path(new_file_name(name)); };
    const bool anything = present(record) || present(record_tmp) ||
                          std::any_of(names.begin(), names.end(), [&](auto name) { return present(new_file(name)); });
    if (!anything) return;
    const InstallLock lock = try_lock_install(install);
    if (!lock.held()) return;  // an update runs; its helper finishes it

    if (!present(record)) {
      // The replacement had not begun: the new files may be incomplete, the old ones are whole.
      for (const fs::path& path : {new_file(names[0]), new_file(names[1]), new_file(names[2]), record_tmp}) {
        if (!present(path) || fs::is_directory(fs::symlink_status(path))) continue;
        fs::remove(path);
        log->info("Removed {}, left by an update that had not begun to replace the files", utf8(path));
      }
      return;
    }
    const std::string text = regular_file::read(record, MAX_PENDING_RECORD_BYTES);
    std::vector<std::string> moved;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
      end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      if (std::find(names.begin(), names.end(), line) == names.end()) continue;  // only the files an update replaces
      const fs::path fresh = new_file(line);
      if (!fs::is_regular_file(fs::symlink_status(fresh))) continue;  // already in place
      fs::rename(fresh, install / fs::u8path(line));
      moved.push_back(line);
    }
    fs::remove(record);
    log->info("Finished an interrupted update in {}: {}", utf8(install),
              moved.empty() ? std::string("every file was in place") : fmt::format("{}", fmt::join(moved, ", ")));
  } catch (const std::exception& e) {
    app_log::log_exception("Cannot finish an interrupted update", e);
  }
}

}  // namespace tavelo::updater
