/*
 * Creates the Startup shortcut by building a small PowerShell script, running it through the
 * context's runner and then checking the disk for the result. Paths enter the script only through
 * ps_quote, which makes them literals. Writing and removing derive the folder from the same home,
 * so both must get the same context to meet at the same file.
 */
#include "core/startup/windows_shortcut.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "core/platform/app_log.hpp"
#include "core/platform/text.hpp"
#include "core/startup/autostart_files.hpp"

namespace tavelo::startup::windows_shortcut {

namespace fs = std::filesystem;

namespace {

std::string ps_script(std::string_view lnk, std::string_view target, std::string_view workdir) {
  return fmt::format(
      "$WshShell = New-Object -ComObject WScript.Shell\n"
      "$Shortcut = $WshShell.CreateShortcut({})\n"
      "$Shortcut.TargetPath = {}\n"
      "$Shortcut.WorkingDirectory = {}\n"
      "$Shortcut.WindowStyle = 1\n"
      "$Shortcut.Description = \"Tavelo \u2014 open dual-screen POS browsers\"\n"
      "$Shortcut.Save()\n",
      ps_quote(lnk), ps_quote(target), ps_quote(workdir));
}

// The script travels as one argument, newlines included.
std::vector<std::string> ps_command(const std::string& script) {
  return {"powershell", "-NoProfile", "-NonInteractive", "-Command", script};
}

}  // namespace

fs::path startup_folder(const fs::path& home) {
  return home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
}

fs::path write(const Context& ctx, const fs::path& target) {
  const fs::path folder = startup_folder(ctx.home);
  files::create_dirs(folder);
  const fs::path lnk = folder / FILE_NAME;
  std::error_code ec;
  // An existing target is made absolute with links resolved; canonical can still throw. If it is
  // missing or cannot be examined, the path goes in as given.
  const fs::path resolved = fs::exists(target, ec) ? fs::canonical(fs::absolute(target)) : target;
  // Taken from the unresolved target, so a launcher reached through a link starts in the link's
  // folder. A bare file name gives ".".
  const fs::path workdir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const process::Result result = ctx.run(ps_command(ps_script(utf8(lnk), utf8(resolved), utf8(workdir))));
  if (result.exit_status != 0) {
    // Falls back to standard output when the error stream is empty.
    const std::string& detail = result.err.empty() ? result.out : result.err;
    throw std::runtime_error("Could not create Windows Startup shortcut.\n" + text::trim(detail));
  }
  // PowerShell can end with status 0 without having saved anything (a stub, a blocked COM object).
  std::error_code missing;
  if (!fs::is_regular_file(lnk, missing))
    throw std::runtime_error("Could not create Windows Startup shortcut.\n" + utf8(lnk) + " was not written.");
  return lnk;
}

void remove(const Context& ctx) {
  for (std::string_view name : {FILE_NAME, LEGACY_FILE_NAME}) {
    const fs::path lnk = startup_folder(ctx.home) / name;
    // An absent name is skipped without a log line, so repeated removal is harmless.
    if (!files::present(lnk)) continue;
    files::remove_file(lnk);
    app_log::get_logger()->info("Removed Startup shortcut: {}", utf8(lnk));
  }
}

std::string ps_quote(std::string_view value) {
  // PowerShell ends a single-quoted string at the apostrophe and at each of the typographic single
  // quotes (U+2018 to U+201B) alike; each is doubled to stand for itself.
  static constexpr std::string_view typographic[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  while (!value.empty()) {
    // By default one byte is taken; other multi-byte characters pass through byte by byte,
    // unchanged.
    std::string_view quote = value.substr(0, 1);
    for (std::string_view q : typographic)
      if (value.starts_with(q)) quote = q;
    out += quote;
    // For example, it's becomes 'it''s'; a typographic quote is three bytes long, hence the size
    // test.
    if (quote == "'" || quote.size() > 1) out += quote;
    value.remove_prefix(quote.size());
  }
  return out + '\'';
}

}  // namespace tavelo::startup::windows_shortcut
