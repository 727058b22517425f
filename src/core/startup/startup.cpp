/*
 * Turns login autostart on or off for a context holding platform, environment, home and launcher
 * path. Both overloads of apply end in the same checked path, which rejects a relative home before
 * enable or disable touches a file. Those two pick the artefacts by platform; called directly,
 * they skip that check and the failure logging.
 */
#include "core/startup/startup.hpp"

#include <stdexcept>

#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "core/startup/desktop_entry.hpp"
#include "core/startup/hyprland_autostart.hpp"
#include "core/startup/windows_shortcut.hpp"

namespace tavelo::startup {

namespace fs = std::filesystem;

Context process_context() {
  Context ctx;
  ctx.platform = current_platform();
  ctx.env = current_environment();
  ctx.home = home_dir(ctx.platform, ctx.env);
  ctx.target = paths::launcher_path();
  return ctx;
}

void apply(Autostart autostart) { apply(process_context(), autostart); }

void apply(const Context& ctx, Autostart autostart) {
  try {
    // A relative home would put the entries under whatever the working folder is.
    if (!ctx.home.is_absolute())
      throw std::runtime_error("The login entry has no place: no home folder is known (HOME is not an absolute path).");
    if (autostart == Autostart::on)
      enable(ctx);
    else
      disable(ctx);
  } catch (const std::exception& error) {
    app_log::log_exception("Autostart update failed", error);
    throw;
  }
}

fs::path enable(const Context& ctx) {
  auto log = app_log::get_logger();
  log->info("Enabling autostart for {}", utf8(ctx.target));
  if (ctx.platform == Platform::windows) {
    fs::path lnk = windows_shortcut::write(ctx, ctx.target);
    log->info("Autostart shortcut written: {}", utf8(lnk));
    return lnk;
  }
  fs::path entry = desktop_entry::write(ctx, ctx.target);
  log->info("Autostart desktop entry written: {}", utf8(entry));
  // Only the desktop entry is unconditional here; its path is returned even when the Lua block is
  // written too.
  if (hyprland_autostart::in_use(ctx)) {
    fs::path lua = hyprland_autostart::write(ctx, ctx.target);
    log->info("Hyprland autostart block updated: {}", utf8(lua));
  }
  // Runs last, so a throw here leaves the files above in place.
  desktop_entry::check_startable(ctx, ctx.target);
  return entry;
}

void disable(const Context& ctx) {
  app_log::get_logger()->info("Disabling autostart");
  if (ctx.platform == Platform::windows) {
    windows_shortcut::remove(ctx);
    return;
  }
  desktop_entry::remove(ctx);
  // Not guarded by in_use, so a block written earlier goes even if Hyprland is no longer in use.
  hyprland_autostart::remove(ctx);
}

}  // namespace tavelo::startup
