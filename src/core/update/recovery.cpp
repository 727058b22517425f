// Recovery of an update whose replacement of the files was interrupted (see PENDING_RECORD_NAME),
// and of the folders that unfinished updates left in the temporary folder.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/process.hpp"
#include "core/platform/regular_file.hpp"
#include "core/update/install_helper.hpp"
#include "core/update/system.hpp"
#include "core/update/updater.hpp"

namespace tavelo::updater {

namespace fs = std::filesystem;

namespace {

// Folders of updates that were looked for at most; a temporary folder may hold anything.
constexpr int MAX_TEMP_ENTRIES = 10000;
// A folder made this recently may not be marked in use yet.
constexpr auto LEFTOVER_AGE = std::chrono::seconds(10);

// Whether `name` is one that make_private_dir gives: the prefix and six letters or digits.
bool update_folder_name(std::string_view name) {
  for (std::string_view prefix : {std::string_view("tavelo-dl-"), std::string_view("tavelo-update-")}) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    const std::string_view suffix = name.substr(prefix.size());
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
  }
  return false;
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void remove_update_leftovers(const fs::path& temp_setting) {
  const auto log = app_log::get_logger();
  try {
    const fs::path root = temp_setting.empty() ? fs::temp_directory_path() : temp_setting;
    const auto recent = fs::file_time_type::clock::now() - LEFTOVER_AGE;
    int seen = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
      if (++seen > MAX_TEMP_ENTRIES) break;
      const std::string name = entry.path().filename().string();
      if (!update_folder_name(name)) continue;
      std::error_code ec;
      if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
      if (const auto changed = fs::last_write_time(entry.path(), ec); ec || changed > recent) continue;
      try {
        if (remove_if_unused(entry.path()))
          log->info("Removed {}, left by an update that did not finish", utf8(entry.path()));
      } catch (const std::exception& e) {
        log->warn("Cannot remove {}, left by an update: {}", utf8(entry.path()), e.what());
      }
    }
  } catch (const std::exception& e) {
    log->warn("Cannot look for what updates left in the temporary folder: {}", e.what());
  }
}

// The target names of the record, only those of the files an update replaces.
std::vector<std::string> record_names(const std::string& text, const std::vector<std::string_view>& names) {
  std::vector<std::string> out;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    if (std::find(names.begin(), names.end(), line) != names.end() &&
        std::find(out.begin(), out.end(), line) == out.end())
      out.push_back(line);
  }
  return out;
}

}  // namespace

std::vector<std::string> finish_interrupted_update(const fs::path& install_dir_setting,
                                                   const fs::path& temp_root_setting) {
  const auto log = app_log::get_logger();
  remove_update_leftovers(temp_root_setting);
  try {
    const fs::path install = install_dir_setting.empty() ? paths::app_dir() : install_dir_setting;
    const fs::path record = install / PENDING_RECORD_NAME;
    const fs::path record_tmp = install / fmt::format("{}.tmp", PENDING_RECORD_NAME);
    const std::vector<std::string_view> names = staged_names(current_platform(), true);
    auto new_file = [&](std::string_view name) { return install / fs::u8path(new_file_name(name)); };
    auto old_file = [&](std::string_view name) { return install / fs::u8path(old_file_name(name)); };
    auto target = [&](std::string_view name) { return install / fs::u8path(std::string(name)); };
    const bool anything =
        present(record) || present(record_tmp) ||
        std::any_of(names.begin(), names.end(), [&](auto n) { return present(new_file(n)) || present(old_file(n)); });
    if (!anything) return {};
    const InstallLock lock = try_lock_install(install);
    if (!lock.held()) return {};  // an update runs; its helper finishes it

    // Removes what a replacement that has not begun, or that was undone, leaves: every new and old
    // file of this user's and the unfinished record.
    auto remove_unused = [&](std::string_view why) {
      std::vector<fs::path> unused = {record_tmp};
      for (std::string_view name : names) {
        unused.push_back(new_file(name));
        unused.push_back(old_file(name));
      }
      for (const fs::path& path : unused) {
        if (!present(path)) continue;
        if (!made_by_this_user(path, std::nullopt)) {
          log->warn("Left {} alone: it is not a file of this user's update", utf8(path));
          continue;
        }
        fs::remove(path);
        log->info("Removed {}, left by an update that {}", utf8(path), why);
      }
    };

    if (!present(record)) {
      // The replacement had not begun: the new files may be incomplete, the old ones are whole.
      remove_unused("had not begun to replace the files");
      return {};
    }
    if (!made_by_this_user(record, fs::perms::owner_read | fs::perms::owner_write)) {
      log->error("Cannot finish an interrupted update: {} is not this user's update record; it is left alone",
                 utf8(record));
      return {};
    }
    const std::vector<std::string> listed = record_names(regular_file::read(record, MAX_PENDING_RECORD_BYTES), names);

    std::vector<std::string> moved;
    std::optional<std::string> failure;
    for (const std::string& name : listed) {
      const fs::path fresh = new_file(name);
      if (!present(fresh)) continue;  // already in place
      if (!made_by_this_user(fresh, new_file_mode(name))) {
        failure = fmt::format("{} was not made by this user's update", utf8(fresh));
        break;
      }
      std::error_code ec;
      fs::rename(fresh, target(name), ec);
      if (ec) {
        failure = fmt::format("Cannot replace {}: {}", utf8(target(name)), ec.message());
        break;
      }
      moved.push_back(name);
    }
    if (failure) {
      // Every file already replaced gets its old file back; an error here keeps the record for the
      // next start.
      for (const std::string& name : listed) {
        const fs::path old = old_file(name);
        if (present(new_file(name)) || !present(old) || !made_by_this_user(old, std::nullopt)) continue;
        fs::rename(old, target(name));
      }
      fs::remove(record);
      remove_unused("was undone");
      log->error("Cannot finish an interrupted update in {}; the version before it is kept: {}", utf8(install),
                 *failure);
      return {};
    }
    fs::remove(record);
    remove_unused("is finished");
    log->info("Finished an interrupted update in {}: {}", utf8(install),
              moved.empty() ? std::string("every file was in place") : fmt::format("{}", fmt::join(moved, ", ")));
    return moved;
  } catch (const std::exception& e) {
    app_log::log_exception("Cannot finish an interrupted update", e);
  }
  return {};
}

void restart_if_replaced(const std::vector<std::string>& replaced, int argc, char** argv) {
  const auto log = app_log::get_logger();
  try {
    const fs::path self = paths::executable_path();
    if (std::find(replaced.begin(), replaced.end(), self.filename().string()) == replaced.end()) return;
    log->info("Starting {} again: the update replaced it", utf8(self));
    log->flush();
    const std::system_error error = process::replace_process(self, std::vector<std::string>(argv, argv + argc));
    log->error("Cannot start the updated {}; this start goes on with the version before it: {}", utf8(self),
               error.what());
  } catch (const std::exception& e) {
    app_log::log_exception("Cannot start the updated program", e);
  }
}

}  // namespace tavelo::updater
