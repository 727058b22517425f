/*
 * Checks that turning login start on and off writes and removes the right files, in a temporary
 * home folder. The base fixture fills a startup::Context with a platform, an environment, a home,
 * a target and a callback that runs programs; tests adjust it, call enable, disable, apply or the
 * writers beneath them, then compare file contents, log lines and error messages. Derived fixtures
 * replace the outside world: one answers hyprctl requests from a table, another records PowerShell
 * command lines. The slow tests hand the written files to real programs (lua5.4, gio, sh), which
 * must be installed. Many tests loop over rows with one shared context, so whatever a row sets
 * lasts until the loop resets it.
 */
#include "core/startup/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "core/platform/paths.hpp"
#include "core/platform/text.hpp"
#include "core/startup/desktop_entry.hpp"
#include "core/startup/hyprland_autostart.hpp"
#include "core/startup/windows_shortcut.hpp"
#include "fakes/scripted_hyprctl.hpp"
#include "support/test_support.hpp"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
namespace desktop_entry = startup::desktop_entry;
namespace hyprland_autostart = startup::hyprland_autostart;
namespace windows_shortcut = startup::windows_shortcut;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The whole autostart.lua expected when registration starts from no file: the two header comments,
// one blank line, then the block. It holds the plain Hyprland form and the fixture's default
// target, so it fits only while Omarchy is not detected, uwsm-app is not on PATH and the target is
// unchanged.
constexpr std::string_view EXAMPLE_LUA =
    "-- Extra autostart processes.\n"
    "-- o.launch_on_start(\"my-service\")\n"
    "\n"
    "-- TAVELO BEGIN\n"
    "hl.on(\"hyprland.start\", function()\n"
    "  hl.exec_cmd(\"/opt/pos/tavelo\")\n"
    "end)\n"
    "-- TAVELO END\n";

// Both arguments go in exactly as given, so callers pass text that is already quoted and escaped.
// The result is compared with the whole file, which makes the order of the keys part of the check.
std::string expected_desktop_entry(std::string_view exec, std::string_view path) {
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tavelo\nComment=Open dual-screen POS browsers\nExec=" +
         std::string(exec) + "\nPath=" + std::string(path) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\nX-Hyprland-Autostart=true\n";
}

// The 0755 mode matters because these files stand for programs: some are looked up on PATH and
// others are really started, which needs the execute bits.
void make_program(const fs::path& path, std::string_view content = "#!/bin/sh\n") {
  write_file(path, content);
  fs::permissions(path, fs::perms(0755));
}

// Follows symbolic links. A missing file does not throw: its permissions are perms::unknown, which
// the mask turns into 07777, so a comparison with 0644 or 0600 fails as it should.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// Hyprland's and Omarchy's start functions as Lua stubs that print each command on a line of its own.
constexpr std::string_view LUA_STUBS =
    "hl = {on = function(event, fn) assert(event == 'hyprland.start'); fn() end,"
    "      exec_cmd = function(cmd) io.write(cmd, '\\0') end}\n"
    "o = {exec_on_start = function(cmd) io.write(cmd, '\\0') end}\n";

// The commands that autostart.lua starts, evaluated by Lua, in order.
std::vector<std::string> lua_start_commands(const fs::path& lua) {
  // The stubs passed with -e run before the script in the same Lua state, so hl and o exist when
  // autostart.lua calls them. The hl.on stub calls its function at once, which makes the start
  // commands appear without a Hyprland session.
  const process::Result evaluated = process::run({"lua5.4", "-e", std::string(LUA_STUBS), lua.string()});
  EXPECT_EQ(evaluated.exit_status, 0) << evaluated.err;
  std::vector<std::string> commands;
  // The stubs end each command with a NUL byte, because a command can itself hold line feeds.
  // Output of "a\0b c\0" gives "a" and "b c"; text after the last NUL would be dropped.
  for (std::size_t at = 0, end; (end = evaluated.out.find('\0', at)) != std::string::npos; at = end + 1)
    commands.push_back(evaluated.out.substr(at, end - at));
  return commands;
}

// A temporary home and a temporary PATH (holding only what a test puts there), no Hyprland and no
// Omarchy, and the launcher at /opt/pos/tavelo.
class StartupTest : public ::testing::Test {
 protected:
  // The defaults describe a machine where nothing is detected: the environment holds only PATH,
  // and that points at an empty folder. A test switches a feature on by adding a variable, a
  // program in bin() or a folder.
  StartupTest() {
    fs::create_directories(home());
    fs::create_directories(bin());
    ctx.platform = Platform::other;
    ctx.env = {{"PATH", bin().string()}};
    ctx.home = home();
    ctx.target = "/opt/pos/tavelo";
    // Not created here, so Omarchy counts as absent. Tests that want the Omarchy form create this
    // very folder.
    ctx.omarchy_share = tmp / "no-omarchy";
    // Any program started through the context fails the test unless a fixture replaces this
    // callback. ADD_FAILURE is used because FAIL would return without a value, which a function
    // returning a Result cannot do.
    ctx.run = [](const std::vector<std::string>& argv) -> process::Result {
      ADD_FAILURE() << "unexpected run of " << argv.at(0);
      return {};
    };
  }
  fs::path home() const { return tmp / "home"; }
  fs::path bin() const { return tmp / "bin"; }
  fs::path desktop_file() const { return home() / ".config/autostart/tavelo.desktop"; }
  fs::path legacy_desktop_file() const { return home() / ".config/autostart/quenrick.desktop"; }
  fs::path lua_file() const { return home() / ".config/hypr/autostart.lua"; }

  // Registers and removes the Hyprland block in turns; after each step autostart.lua must read
  // `own` (removed) or `with_block` (registered).
  void expect_on_off_turns(const std::string& own, const std::string& with_block) {
    // The order covers a first registration, a repeated one, a removal, a repeated removal, and a
    // registration after a removal. The caller must have written `own` to the file first. Repeats
    // matter because a damaged file may look right after one step and lose lines at the next.
    for (bool enable : {true, true, false, false, true, false}) {
      if (enable)
        hyprland_autostart::write(ctx, ctx.target);
      else
        hyprland_autostart::remove(ctx);
      EXPECT_EQ(read_file(lua_file()), enable ? with_block : own) << own;
    }
  }

  TempDir tmp;
  // googletest builds a new fixture object for each test, so changes to the context or the folder
  // do not reach the next test. Within one test they do last.
  startup::Context ctx;
};

// The tests that run the real readers of what is written (Lua, GLib's launcher), which take their time.
class StartupSlow : public StartupTest {};

TEST_F(StartupTest, apply_works_in_the_running_programs_home) {
  // This test goes through process_context() and the one-argument apply(), which use the real
  // process environment. HOME is therefore redirected and the other two variables cleared before
  // either call; otherwise a developer's own session could change where files are written or bring
  // Hyprland in.
  testing::ScopedEnv home_env("HOME", home().string());
  testing::ScopedEnv no_hyprland("HYPRLAND_INSTANCE_SIGNATURE", std::nullopt);
  testing::ScopedEnv no_config_home("XDG_CONFIG_HOME", std::nullopt);
  const startup::Context running = startup::process_context();
  EXPECT_EQ(running.home, home());
  EXPECT_EQ(running.target, paths::launcher_path());

  startup::apply(startup::Autostart::on);
  EXPECT_THAT(read_file(desktop_file()),
              ::testing::HasSubstr("\nPath=" + paths::launcher_path().parent_path().string() + "\n"));
  startup::apply(startup::Autostart::off);
  EXPECT_FALSE(fs::exists(desktop_file()));
}

TEST_F(StartupTest, quoting_helpers) {
  // Holding the quoting function as a pointer lets one table cover the desktop entry, shell, Lua
  // and PowerShell rules, which share the signature from string_view to string.
  struct Case {
    std::string (*quote)(std::string_view);
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {desktop_entry::quote, "/opt/pos/tavelo", R"("/opt/pos/tavelo")"},
      {desktop_entry::quote, R"(a"b`c$d\e%f 'g')", R"("a\"b\`c\$d\\e%%f 'g'")"},
      {desktop_entry::escape, "a\\b\nc\td\re", R"(a\\b\nc\td\re)"},
      {hyprland_autostart::shell_quote, "", "''"},
      {hyprland_autostart::shell_quote, "/opt/pos/A-z_0.9@%+=:,", "/opt/pos/A-z_0.9@%+=:,"},
      {hyprland_autostart::shell_quote, "/opt/my pos/tavelo", "'/opt/my pos/tavelo'"},
      {hyprland_autostart::shell_quote, "/it's/$x", R"('/it'"'"'s/$x')"},
      {hyprland_autostart::shell_quote, "/caf\xC3\xA9", "'/caf\xC3\xA9'"},
      {text::lua_quoted, R"(a\b"c)", R"("a\\b\"c")"},
      {text::lua_quoted, R"(\")", R"("\\\"")"},
      {text::lua_quoted, "a\nb\rc", R"("a\nb\rc")"},  // a short Lua string holds no line break
      {windows_shortcut::ps_quote, "C:/it's/pos", "'C:/it''s/pos'"},
      {windows_shortcut::ps_quote, "", "''"},
      // PowerShell ends a single-quoted string at the typographic single quotes too.
      {windows_shortcut::ps_quote, "C:/Users/O\u2019Brien", "'C:/Users/O\u2019\u2019Brien'"},
      {windows_shortcut::ps_quote, "\u2018a\u201Ab\u201B'", "'\u2018\u2018a\u201A\u201Ab\u201B\u201B'''"},
      {windows_shortcut::ps_quote, "\u201C\u2014", "'\u201C\u2014'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.quote(c.input), c.expected) << c.input;
}

TEST_F(StartupTest, desktop_entry_write_resolves_quotes_and_escapes) {
  struct Case {
    bool uwsm;
    fs::path target;
    std::string exec;
    std::string path;
  };
  // The folder behind the link exists while the program in it does not, so the row using the link
  // checks that the existing part of a path is resolved even when its last part is missing.
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  const std::string t = tmp.path().string();
  // The Path value is escaped but not quoted, unlike Exec: in the last row a\"b\\c$d keeps its
  // bare quote and dollar sign in Path, and only the backslash is doubled.
  const Case cases[] = {
      {false, "/opt/pos/tavelo", R"("/opt/pos/tavelo")", "/opt/pos"},
      {true, "/opt/pos/tavelo", R"(uwsm-app -- "/opt/pos/tavelo")", "/opt/pos"},
      // Symbolic links are resolved, also when the program itself does not exist yet.
      {false, tmp / "link" / "tavelo", "\"" + t + "/real/tavelo\"", t + "/real"},
      // Desktop escaping after the quoting: \" becomes \\" and a backslash four backslashes.
      {false, R"(/opt/a"b\c$d/tavelo)", R"("/opt/a\\"b\\\\c\\$d/tavelo")", R"(/opt/a"b\\c$d)"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Takes away the uwsm-app of an earlier row, since finding it on PATH is what adds the
    // \"uwsm-app --\" prefix. The error_code overload keeps the usual case, no such file, from
    // throwing.
    fs::remove(bin() / "uwsm-app", ec);
    if (c.uwsm) make_program(bin() / "uwsm-app");
    EXPECT_EQ(desktop_entry::write(ctx, c.target), desktop_file());
    EXPECT_EQ(read_file(desktop_file()), expected_desktop_entry(c.exec, c.path)) << c.target;
  }
}

TEST_F(StartupTest, enable_twice_gives_the_same_files_with_mode_0644) {
  // An existing hypr folder is enough for Hyprland to count as configured, so enable writes the
  // Lua block as well as the desktop entry.
  fs::create_directories(home() / ".config/hypr");
  startup::enable(ctx);
  const std::string entry = read_file(desktop_file());
  const std::string lua = read_file(lua_file());
  EXPECT_EQ(lua, EXAMPLE_LUA);
  EXPECT_EQ(mode_of(desktop_file()), fs::perms(0644));

  // Narrowing the mode between the two calls shows that enable sets 0644 afresh and does not keep
  // what it finds. The user's autostart.lua is treated the other way round: its mode is kept.
  fs::permissions(desktop_file(), fs::perms(0600));
  startup::enable(ctx);
  EXPECT_EQ(read_file(desktop_file()), entry);
  EXPECT_EQ(read_file(lua_file()), lua);
  EXPECT_EQ(mode_of(desktop_file()), fs::perms(0644));
}

TEST_F(StartupTest, enable_without_hyprland_writes_only_the_desktop_entry) {
  // Enabling leaves an entry under the legacy name alone; only disabling removes it. The check at
  // the end of this test holds that difference.
  write_file(legacy_desktop_file(), "old");
  LogCapture log;
  EXPECT_EQ(startup::enable(ctx), desktop_file());
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("INFO Enabling autostart for /opt/pos/tavelo",
                                                  "INFO Autostart desktop entry written: " + desktop_file().string()));
  EXPECT_TRUE(fs::exists(desktop_file()));
  // Neither the environment variable nor the hypr folder is present here, and enable must not
  // create the folder, since its mere existence would make later calls treat Hyprland as
  // configured.
  EXPECT_FALSE(fs::exists(home() / ".config/hypr"));
  EXPECT_EQ(read_file(legacy_desktop_file()), "old");
}

TEST_F(StartupTest, enable_writes_the_hyprland_block_when_hyprland_is_in_use_or_configured) {
  for (bool running : {true, false}) {
    // A new home for each pass means autostart.lua starts out missing, so the result must equal
    // the full example with its header. PATH still points at the empty bin folder, so no hyprctl
    // is found and no reload follows the write.
    TempDir other_home;
    ctx.home = other_home.path();
    if (running)
      ctx.env["HYPRLAND_INSTANCE_SIGNATURE"] = "sig";  // no hypr folder yet: it is created
    else
      fs::create_directories(other_home / ".config/hypr");
    LogCapture log;
    startup::enable(ctx);
    EXPECT_EQ(read_file(other_home / ".config/hypr/autostart.lua"), EXAMPLE_LUA);
    EXPECT_EQ(log.lines().back(),
              "INFO Hyprland autostart block updated: " + (other_home / ".config/hypr/autostart.lua").string());
  }
}

TEST_F(StartupTest, disable_with_nothing_registered_changes_nothing) {
  LogCapture log;
  startup::disable(ctx);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("INFO Disabling autostart"));
  // An empty home proves that disable does not create .config or any folder below it while looking
  // for entries.
  EXPECT_TRUE(fs::is_empty(home()));
}

TEST_F(StartupTest, disable_removes_current_then_legacy_entries_and_the_block) {
  write_file(desktop_file(), "x");
  write_file(legacy_desktop_file(), "y");
  // The blank line before the block goes with it, because registering adds that line as a
  // separator. Hence \"-- mine\", a blank line and the block come back as \"-- mine\" alone. The
  // removal of the block is not logged, unlike that of the two desktop entries.
  write_file(lua_file(), "-- mine\n\n-- TAVELO BEGIN\nx\n-- TAVELO END\n");
  LogCapture log;
  startup::apply(ctx, startup::Autostart::off);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("INFO Disabling autostart",
                                                  "INFO Removed desktop autostart: " + desktop_file().string(),
                                                  "INFO Removed desktop autostart: " + legacy_desktop_file().string()));
  EXPECT_FALSE(fs::exists(desktop_file()));
  EXPECT_FALSE(fs::exists(legacy_desktop_file()));
  EXPECT_EQ(read_file(lua_file()), "-- mine\n");
}

TEST_F(StartupTest, the_entry_goes_where_the_session_looks_and_leaves_both_places) {
  struct Case {
    std::optional<std::string> config_home;
    fs::path expected_dir;
  };
  const fs::path home_dir = home() / ".config/autostart";
  const fs::path xdg = tmp / "xdg";
  // XDG_CONFIG_HOME counts only when it is an absolute path; unset, empty and relative values fall
  // back to .config in the home. Trailing slashes are included to show that two spellings of one
  // folder are treated as the same place.
  const Case cases[] = {
      {std::nullopt, home_dir},
      {"", home_dir},
      {"relative/cfg", home_dir},  // not absolute: ignored, never under the working folder
      {xdg.string(), xdg / "autostart"},
      {xdg.string() + "/", xdg / "autostart"},
      {(home() / ".config").string() + "/", home_dir},  // the same folder: written and removed once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_home.value_or("(unset)"));
    // Erased before being set, so that the first row really runs with the variable unset and no
    // row inherits the value of the one before.
    ctx.env.erase("XDG_CONFIG_HOME");
    if (c.config_home) ctx.env["XDG_CONFIG_HOME"] = *c.config_home;
    const fs::path entry = startup::enable(ctx);
    EXPECT_EQ(entry.lexically_normal(), (c.expected_dir / "tavelo.desktop").lexically_normal());
    EXPECT_THAT(read_file(entry), ::testing::HasSubstr("Exec=\"/opt/pos/tavelo\"\n"));

    // Entries left in either place, current and legacy, all go.
    for (const fs::path& dir : {home_dir, xdg / "autostart"})
      for (const char* name : {"tavelo.desktop", "quenrick.desktop"}) write_file(dir / name, "old");
    LogCapture log;
    startup::disable(ctx);
    EXPECT_FALSE(fs::exists(home_dir / "tavelo.desktop"));
    EXPECT_FALSE(fs::exists(home_dir / "quenrick.desktop"));
    // Removal looks in the home's .config and in a valid XDG_CONFIG_HOME. When the variable is
    // unset, ignored or names the home's own folder, the files planted under xdg are out of its
    // reach and must survive.
    const bool xdg_used = c.expected_dir == xdg / "autostart";
    EXPECT_EQ(fs::exists(xdg / "autostart/tavelo.desktop"), !xdg_used);
    EXPECT_EQ(fs::exists(xdg / "autostart/quenrick.desktop"), !xdg_used);
    // One line announces the change and one follows for each file removed: 1 + 2 in the home
    // folder, plus 2 more when xdg is in use, gives 3 or 5. In the last row both places are the
    // same folder, and a count of 3 shows that it was handled once.
    EXPECT_EQ(log.lines().size(), xdg_used ? 5u : 3u);
    // Clears what survived, so the next row does not start with planted entries in this folder.
    fs::remove_all(xdg);
    EXPECT_FALSE(fs::exists("relative/cfg"));
  }
}

TEST_F(StartupTest, apply_logs_and_rethrows_a_failed_removal) {
  // A folder under the entry's name cannot be removed as a file: the later steps are not run.
  write_file(desktop_file() / "keep", "");
  write_file(legacy_desktop_file(), "y");
  const std::string lua = "-- TAVELO BEGIN\nx\n-- TAVELO END\n";
  write_file(lua_file(), lua);
  LogCapture log;
  try {
    startup::apply(ctx, startup::Autostart::off);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Could not remove " + desktop_file().string() + ": "));
    EXPECT_TRUE(log.contains("ERROR Autostart update failed: " + std::string(error.what())));
  }
  // The failure stops the removal at its first step, so the legacy entry and the Lua block, which
  // come later in the order, are both still there.
  EXPECT_TRUE(fs::exists(legacy_desktop_file()));
  EXPECT_EQ(read_file(lua_file()), lua);
}

TEST_F(StartupTest, hyprland_exec_line_forms) {
  struct Case {
    bool uwsm;
    bool omarchy_on_path;
    bool omarchy_share;
    fs::path target;
    std::string expected;
  };
  // Either sign of Omarchy, its program on PATH or its share folder, selects the o.exec_on_start
  // form. Quoting runs from the inside out: in the last row the shell quote wraps
  // /opt/a\"b\\c/tavelo in single quotes, then the Lua string adds a backslash before the double
  // quote and before the backslash.
  const Case cases[] = {
      {false, false, false, "/opt/pos/tavelo",
       "hl.on(\"hyprland.start\", function()\n  hl.exec_cmd(\"/opt/pos/tavelo\")\nend)"},
      {true, true, false, "/opt/my pos/tavelo", R"(o.exec_on_start("uwsm-app -- '/opt/my pos/tavelo'"))"},
      {false, false, true, R"(/opt/a"b\c/tavelo)", R"(o.exec_on_start("'/opt/a\"b\\c/tavelo'"))"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    // A fresh folder serves as the whole PATH and as the parent of the share folder, so a row sees
    // just the programs and folders it asks for.
    ctx.env["PATH"] = folder.path().string();
    ctx.omarchy_share = folder / "share/omarchy";
    if (c.uwsm) make_program(folder / "uwsm-app");
    if (c.omarchy_on_path) make_program(folder / "omarchy");
    if (c.omarchy_share) fs::create_directories(ctx.omarchy_share);
    EXPECT_EQ(hyprland_autostart::uses_omarchy(ctx), c.omarchy_on_path || c.omarchy_share);
    EXPECT_EQ(hyprland_autostart::exec_line(ctx, c.target), c.expected) << c.target;
  }
}

TEST_F(StartupTest, hyprland_replace_block) {
  const std::string block = "-- TAVELO BEGIN\nNEW\n-- TAVELO END\n";
  // This header is added only when the existing text is empty or white space; a file with the
  // user's own lines does not get it.
  const std::string header = "-- Extra autostart processes.\n-- o.launch_on_start(\"my-service\")\n";
  const std::string legacy = "-- QUENRICK BEGIN\nold\n-- QUENRICK END\n";
  struct Case {
    std::string existing;
    std::optional<std::string> inner;
    std::string expected;
  };
  // A new block always goes to the end, after exactly one blank line, wherever the old one stood:
  // a, old block, b becomes a, b, blank line, new block. No inner text means removal. An end
  // marker pairs with the nearest begin marker above it, so an earlier lone begin and the lines
  // after it stay. Legacy blocks are left in place by this function.
  const Case cases[] = {
      {"", "NEW", header + "\n" + block},
      {header + "\n" + block, "NEW\n\n", header + "\n" + block},
      {"-- mine\n\n\n", "NEW", "-- mine\n\n" + block},
      {"a\n-- TAVELO BEGIN\nOLD\n-- TAVELO END\nb\n", "NEW", "a\nb\n\n" + block},
      {"-- mine \t\n" + legacy, "NEW", "-- mine \t\n" + legacy + "\n" + block},
      {"  \n\n", "NEW", header + "\n" + block},
      // Removal only.
      {header + "\n" + block, std::nullopt, header},
      {block, std::nullopt, "\n"},
      {block + block + "\n\n", std::nullopt, "\n"},
      {"a\n-- TAVELO BEGIN\nOLD\n-- TAVELO END\nb\n", std::nullopt, "a\nb\n"},
      // A marker is a whole line, spaces around it (and a CRLF line end) trimmed.
      {"a\r\n  -- TAVELO BEGIN \t\r\nOLD\r\n\t-- TAVELO END\r\nb\r\n", std::nullopt, "a\r\nb\n"},
      // White space as the file's end is trimmed: a line that trimming would make a marker is one.
      {"a\n\u00A0-- TAVELO BEGIN\u3000\nOLD\n-- TAVELO END\x1D\nb\n", std::nullopt, "a\nb\n"},
      {"-- TAVELO BEGIN\n-- mine\n-- TAVELO BEGIN\n-- TAVELO END\x1D", "NEW", "-- TAVELO BEGIN\n-- mine\n\n" + block},
      {"a\n-- TAVELO BEGIN\nOLD\n-- TAVELO END", "NEW", "a\n\n" + block},
  };
  for (const Case& c : cases) {
    // An empty optional asks for removal, which differs from an empty inner text. The view points
    // into the row's string, which outlives the call.
    std::optional<std::string_view> inner;
    if (c.inner) inner = *c.inner;
    EXPECT_EQ(hyprland_autostart::replace_block(c.existing, inner), c.expected) << c.existing;
  }
}

TEST_F(StartupTest, stray_markers_never_take_the_users_lines) {
  // Markers without a partner, of both kinds, with the user's lines around them.
  const std::string own =
      "-- mine 1\n-- TAVELO END\n-- mine 2\n-- TAVELO BEGIN\n-- mine 3\n"
      "-- QUENRICK END\n-- mine 4\n-- QUENRICK BEGIN\n-- mine 5\n";
  // The end marker added here must pair with the begin marker just above the command. Pairing it
  // with the user's lone begin marker after \"mine 2\" would take \"mine 3\" to \"mine 5\" away on
  // the next update.
  const std::string with_block =
      own + "\n" + "-- TAVELO BEGIN\n" + hyprland_autostart::exec_line(ctx, ctx.target) + "\n-- TAVELO END\n";
  write_file(lua_file(), own);
  expect_on_off_turns(own, with_block);
}

TEST_F(StartupTest, nested_markers_never_take_the_users_lines) {
  // The user's own lines inside markers that enclose other markers (for example our block copied
  // around their lines). Such a file keeps every line through any number of updates.
  const std::string block = "-- TAVELO BEGIN\n" + hyprland_autostart::exec_line(ctx, ctx.target) + "\n-- TAVELO END\n";
  // Even a complete inner pair stays when other markers enclose it. In the first text, taking out
  // the inner block would leave begin, mine 1, mine 2, end, which looks like a plain block, and
  // the next update would delete both of the user's lines.
  const std::string owns[] = {
      "-- TAVELO BEGIN\n-- mine 1\n" + block + "-- mine 2\n-- TAVELO END\n",
      "-- TAVELO BEGIN\n-- TAVELO BEGIN\n-- mine 1\n-- TAVELO END\n-- mine 2\n-- TAVELO END\n",
      "-- TAVELO BEGIN\n-- mine 1\n-- TAVELO BEGIN\nx\n-- TAVELO END\n-- TAVELO BEGIN\ny\n-- TAVELO END\n"
      "-- mine 2\n-- TAVELO END\n-- TAVELO BEGIN\n",
      // A legacy block around one of our begin markers: taking it out would unpair the rest.
      "-- QUENRICK BEGIN\n-- TAVELO BEGIN\n-- QUENRICK END\n-- mine 1\n" + block + "-- mine 2\n-- TAVELO END\n",
  };
  for (const std::string& own : owns) {
    write_file(lua_file(), own);
    expect_on_off_turns(own, own + "\n" + block);
  }
}

TEST_F(StartupSlow, marker_text_inside_a_line_is_the_users_text) {
  // The user's note and command quote the markers; the install folder's path holds them too, with
  // line feeds around them. Registering twice adds one block; removing it leaves the user's lines.
  const std::string own =
      "-- my note: lines between -- TAVELO BEGIN and -- TAVELO END are Tavelo's\n"
      "hl.on(\"hyprland.start\", function() hl.exec_cmd(\"mine -- QUENRICK END\") end)\n"
      "-- TAVELO END of my section\n";
  // The paths with line breaks would put a marker on a line of its own if written raw. Lua quoting
  // turns a break into the two characters \\n, so the command stays on one line and the marker
  // text is only part of it.
  const fs::path targets[] = {
      "/opt/-- TAVELO END/tavelo",
      "/opt/-- QUENRICK END/-- TAVELO BEGIN/tavelo",
      "/opt/x\n-- TAVELO END\n/tavelo",
      "/opt/x\n  -- QUENRICK BEGIN\r\n/tavelo",
  };
  // The plain form has to come first: once the share folder is created it stays, and the rest of
  // the test uses the Omarchy form.
  for (bool omarchy : {false, true}) {
    if (omarchy) fs::create_directories(ctx.omarchy_share);
    for (const fs::path& target : targets) {
      write_file(lua_file(), own);
      hyprland_autostart::write(ctx, target);
      const std::string registered = read_file(lua_file());
      hyprland_autostart::write(ctx, target);
      EXPECT_EQ(read_file(lua_file()), registered) << target;
      EXPECT_EQ(registered,
                own + "\n-- TAVELO BEGIN\n" + hyprland_autostart::exec_line(ctx, target) + "\n-- TAVELO END\n");
      // The user's command comes first because our block stands at the end of the file. Ours must
      // come out of Lua as the shell-quoted path, line breaks included, which shows that Lua
      // undoes its own layer of quoting and nothing more.
      EXPECT_THAT(lua_start_commands(lua_file()),
                  ::testing::ElementsAre("mine -- QUENRICK END", hyprland_autostart::shell_quote(target.string())))
          << target;

      hyprland_autostart::remove(ctx);
      EXPECT_EQ(read_file(lua_file()), own) << target;
      EXPECT_THAT(lua_start_commands(lua_file()), ::testing::ElementsAre("mine -- QUENRICK END"));
    }
  }
}

TEST_F(StartupTest, hyprland_remove_takes_legacy_blocks_and_leaves_other_files_alone) {
  struct Case {
    std::string before;
    std::string after;
  };
  // Unlike the blank line before a current block, the one before a legacy block stays. A file
  // holding nothing but blocks ends up empty. Markers quoted inside longer lines do not count, so
  // the last file is left exactly as it was.
  const Case cases[] = {
      {"-- mine\n\n-- QUENRICK BEGIN\nold\n-- QUENRICK END\n", "-- mine\n\n"},
      {"-- QUENRICK BEGIN\nold\n-- QUENRICK END\n\n-- TAVELO BEGIN\nx\n-- TAVELO END\n", ""},
      // No begin marker: the file is not rewritten, so its trailing blank lines stay.
      {"-- mine\n-- TAVELO END\n\n\n", "-- mine\n-- TAVELO END\n\n\n"},
      {"-- mine: -- TAVELO BEGIN\n-- QUENRICK BEGIN, -- TAVELO END\n\n",
       "-- mine: -- TAVELO BEGIN\n-- QUENRICK BEGIN, -- TAVELO END\n\n"},
  };
  for (const Case& c : cases) {
    write_file(lua_file(), c.before);
    hyprland_autostart::remove(ctx);
    EXPECT_EQ(read_file(lua_file()), c.after) << c.before;
  }
  // With no file to read, removal must end quietly and must not leave an empty autostart.lua
  // behind.
  fs::remove(lua_file());
  hyprland_autostart::remove(ctx);
  EXPECT_FALSE(fs::exists(lua_file()));
}

TEST_F(StartupTest, autostart_lua_that_is_not_utf8_is_left_unchanged) {
  // The byte E9 opens a three-byte sequence in UTF-8 and a line feed cannot continue it, so the
  // text is invalid. A complete block follows, so a removal that ignored the bad byte would
  // visibly change the file.
  const std::string bad = "-- caf\xE9\n-- TAVELO BEGIN\nx\n-- TAVELO END\n";
  write_file(lua_file(), bad);
  for (bool enable : {true, false}) {
    try {
      // The cast gives both branches of the conditional operator the type void, as remove returns
      // nothing while write returns a path.
      enable ? (void)hyprland_autostart::write(ctx, ctx.target) : hyprland_autostart::remove(ctx);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Could not read " + lua_file().string() + ": it is not valid UTF-8 text.");
    }
    EXPECT_EQ(read_file(lua_file()), bad);
  }
}

TEST_F(StartupTest, autostart_lua_is_replaced_whole_keeping_its_mode_and_link) {
  // The user's configuration lives elsewhere and is linked in.
  write_file(tmp / "dotfiles/autostart.lua", "-- mine\n");
  fs::permissions(tmp / "dotfiles/autostart.lua", fs::perms(0600));
  fs::create_directories(lua_file().parent_path());
  fs::create_symlink(tmp / "dotfiles/autostart.lua", lua_file());

  hyprland_autostart::write(ctx, ctx.target);
  // The link must survive, so the new text has to go to the file it points at. Replacing the link
  // itself would cut the configuration off from the user's dotfiles folder.
  EXPECT_TRUE(fs::is_symlink(lua_file()));
  EXPECT_THAT(read_file(tmp / "dotfiles/autostart.lua"), ::testing::StartsWith("-- mine\n\n-- TAVELO BEGIN\n"));
  EXPECT_EQ(mode_of(tmp / "dotfiles/autostart.lua"), fs::perms(0600));
  // Nothing but the file itself is left behind in either folder.
  for (const fs::path& dir : {tmp / "dotfiles", lua_file().parent_path()})
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << dir;

  // A link whose file is gone counts as no file: nothing to remove, and a new file is written there.
  fs::remove(tmp / "dotfiles/autostart.lua");
  EXPECT_NO_THROW(hyprland_autostart::remove(ctx));
  EXPECT_FALSE(fs::exists(tmp / "dotfiles/autostart.lua"));
  // The link still points into dotfiles, whose folder exists, so the new file appears there and
  // not in place of the link. With no old text to keep, it gets the header and equals the full
  // example.
  hyprland_autostart::write(ctx, ctx.target);
  EXPECT_TRUE(fs::is_symlink(lua_file()));
  EXPECT_EQ(read_file(tmp / "dotfiles/autostart.lua"), EXAMPLE_LUA);
}

// Hyprland running, answering from a table in the test; `hyprctl` is on PATH.
class StartupHyprlandTest : public StartupTest {
 protected:
  StartupHyprlandTest() {
    // The harness supplies the folder that holds the hyprctl found on PATH. Being found there is
    // one condition for a reload; the signature set next is another.
    ctx.env["PATH"] = testing::harness_env("TAVELO_TEST_FAKES");
    ctx.env["HYPRLAND_INSTANCE_SIGNATURE"] = "tavelo-test";
    // The callback reads the member each time it is called, so a test can assign a new
    // ScriptedHyprctl between rows and the context uses it without being rebuilt. Copies of the
    // context reach the same member too.
    ctx.hyprctl = [this] { return hyprctl.hyprctl(); };
  }
  testing::ScriptedHyprctl hyprctl;
};

TEST_F(StartupHyprlandTest, enable_fails_when_hyprland_reports_configuration_errors) {
  using Calls = std::vector<std::vector<std::string>>;
  // The reload comes first because the errors of interest are those of the newly written file.
  // Both requests are expected in every row, so a failed reload does not stop the question about
  // errors.
  const Calls reload_calls = {{"reload"}, {"configerrors"}};
  struct Case {
    std::string errors;
    std::string message;  // empty: the change succeeds
    std::string_view failing_request = "";
  };
  // Blank output counts as success, and so does text containing \"no errors\" in any mix of upper
  // and lower case. Anything else becomes the message, with the final line break trimmed and inner
  // ones kept.
  const Case cases[] = {
      {"", ""},
      {"No Errors\n", ""},
      {"Config: NO ERRORS found", ""},
      {"autostart.lua:4: unexpected symbol\n", "Hyprland rejected autostart.lua:\nautostart.lua:4: unexpected symbol"},
      {"hyprland.lua:1: x\nautostart.lua:2: y",
       "Hyprland rejected autostart.lua:\nhyprland.lua:1: x\nautostart.lua:2: y"},
      // hyprctl itself failing is no reason to fail the change.
      {"", "", "reload"},
      {"", "", "configerrors"},
  };
  for (const Case& c : cases) {
    TempDir other_home;
    ctx.home = other_home.path();
    // Starting over drops the answers and the recorded calls of the previous row; without it the
    // comparison of calls at the end would see several reloads.
    hyprctl = testing::ScriptedHyprctl();
    hyprctl.answer("configerrors", c.errors);
    if (!c.failing_request.empty())
      hyprctl.answer(std::string(c.failing_request), "", 1, "Couldn't connect to the socket");
    LogCapture log;
    try {
      startup::apply(ctx, startup::Autostart::on);
      // Reached only when apply did not throw, so a row that expects a message fails here instead
      // of passing unnoticed.
      EXPECT_EQ(c.message, "") << c.errors;
      EXPECT_TRUE(log.contains("INFO Hyprland autostart block updated: " +
                               (other_home / ".config/hypr/autostart.lua").string()));
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_TRUE(log.contains("ERROR Autostart update failed: " + c.message));
      // The success line must not appear for a rejected file, even though that file has been
      // written and stays in place.
      EXPECT_THAT(log.lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("block updated"))));
    }
    // Written before the reload, whatever Hyprland then says.
    EXPECT_TRUE(fs::exists(other_home / ".config/autostart/tavelo.desktop"));
    EXPECT_EQ(read_file(other_home / ".config/hypr/autostart.lua"), EXAMPLE_LUA);
    EXPECT_EQ(hyprctl.calls(), reload_calls);
  }
}

TEST_F(StartupHyprlandTest, hyprctl_runs_only_after_a_change_with_hyprland_running) {
  using Calls = std::vector<std::vector<std::string>>;
  const Calls reload_calls = {{"reload"}, {"configerrors"}};
  struct Case {
    bool signature;
    bool hyprctl_on_path;
    std::string before;
    bool enable;
    bool reloads;
  };
  // A reload needs three things together: the file was changed, the signature is set and hyprctl
  // is on PATH. Removing a legacy block counts as a change. The file itself is updated whether or
  // not a reload can follow.
  const Case cases[] = {
      {true, true, "-- mine\n", true, true},
      {true, true, "-- mine\n\n-- TAVELO BEGIN\nx\n-- TAVELO END\n", false, true},
      {true, true, "-- mine\n\n-- QUENRICK BEGIN\nx\n-- QUENRICK END\n", false, true},
      {true, true, "-- mine\n", false, false},  // nothing to remove: neither written nor reloaded
      {false, true, "-- mine\n", true, false},
      {false, true, "-- mine\n\n-- TAVELO BEGIN\nx\n-- TAVELO END\n", false, false},
      {true, false, "-- mine\n", true, false},
  };
  for (const Case& c : cases) {
    hyprctl = testing::ScriptedHyprctl();
    // Working on a copy lets a row erase the signature or swap PATH without affecting later rows,
    // while calls still land in the fixture's one fake.
    startup::Context case_ctx = ctx;
    if (!c.signature) case_ctx.env.erase("HYPRLAND_INSTANCE_SIGNATURE");
    if (!c.hyprctl_on_path) case_ctx.env["PATH"] = bin().string();
    write_file(lua_file(), c.before);
    if (c.enable)
      hyprland_autostart::write(case_ctx, ctx.target);
    else
      hyprland_autostart::remove(case_ctx);
    EXPECT_EQ(read_file(lua_file()).starts_with("-- mine\n\n-- TAVELO BEGIN\n"), c.enable) << c.before;
    EXPECT_EQ(hyprctl.calls(), c.reloads ? reload_calls : Calls{}) << c.before << c.signature << c.enable;
  }
}

// Lines that a program started in the background writes, once it has written them.
std::vector<std::string> wait_for_lines(const fs::path& path) {
  using namespace std::chrono_literals;
  // Waits at most 200 times 50 ms, about 10 seconds. If the file never appears the result is an
  // empty list, so the caller's comparison fails and the test does not hang. Existence is a
  // sufficient signal only because the programs write to a .part file and rename it when complete.
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(50ms);
  std::vector<std::string> lines;
  std::istringstream in(fs::exists(path) ? read_file(path) : "");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(StartupSlow, awkward_paths_survive_every_quoting_layer) {
  // The names combine characters that are special to at least one layer: both kinds of quote,
  // backslash, dollar and backquote for the shell, and percent signs that could be read as field
  // codes in a desktop entry. $1 and %u would show up as changed text or as an extra argument if
  // expanded.
  const fs::path dir = tmp / "pos \"double\" 'single' back\\slash $HOME `id` 100%f %%";
  const fs::path program = dir / "tavelo $1 %u";
  const fs::path record = tmp / "record";
  // The program records how it was started: its own path, its argument count, its working folder.
  make_program(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$(pwd -P)\" > '" + record.string() + ".part'\nmv '" +
                            record.string() + ".part' '" + record.string() + "'\n");

  // The desktop entry, read and started by GLib. GLib checks that the Exec program exists before it
  // expands the field codes, so it looks for the path with every percent sign still doubled: a
  // program there lets it load the entry, and records that it was wrongly started if it ever is.
  std::string doubled;
  // Turns a part such as \"100%f %%\" into \"100%%f %%%%\", the spelling that GLib checks for on
  // disk.
  for (char c : program.string()) doubled += c == '%' ? std::string("%%") : std::string(1, c);
  make_program(doubled, "#!/bin/sh\necho wrong > '" + record.string() + "'\n");
  const fs::path entry = desktop_entry::write(ctx, program);
  const process::Result launched = process::run({"gio", "launch", entry.string()});
  ASSERT_EQ(launched.exit_status, 0) << launched.err;
  // The three lines are the program's own path, a count of 0 arguments, which shows that neither
  // the spaces nor %u produced one, and the folder taken from the entry's Path key.
  EXPECT_THAT(wait_for_lines(record), ::testing::ElementsAre(program.string(), "0", dir.string()));

  // The autostart block in both forms, evaluated by Lua; the command it gives then run by a shell.
  for (bool omarchy : {false, true}) {
    if (omarchy) fs::create_directories(ctx.omarchy_share);
    // A record left by the previous start would satisfy the wait at once and hide a command that
    // started nothing.
    fs::remove(record);
    const std::vector<std::string> commands = lua_start_commands(hyprland_autostart::write(ctx, program));
    ASSERT_EQ(commands.size(), 1u);
    const process::Result ran = process::run({"sh", "-c", commands[0]});
    ASSERT_EQ(ran.exit_status, 0) << ran.err;
    // The working folder is not checked here: the Lua block gives only a command, and nothing in
    // it sets a folder as the desktop entry's Path does.
    EXPECT_THAT(wait_for_lines(record), ::testing::ElementsAre(program.string(), "0", ::testing::_)) << omarchy;
  }
}

TEST_F(StartupSlow, a_percent_sign_in_the_path_saves_with_a_warning_unless_uwsm_app_starts_it) {
  // GLib looks the Exec program up before it turns "%%" back into "%", so it refuses an entry that
  // starts such a path itself; one that starts it through uwsm-app runs the right program.
  const fs::path program = tmp / "pos 100%x/tavelo";
  const fs::path record = tmp / "record";
  make_program(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" + record.string() + ".part'\nmv '" + record.string() +
                            ".part' '" + record.string() + "'\n");
  fs::create_directories(home() / ".config/hypr");
  ctx.target = program;
  const std::string warning = "The login entry for " + program.string() +
                              " was written, but desktops that start programs through GLib (GNOME among them) "
                              "cannot start it because its path holds a percent sign; move the install folder to a "
                              "path without one.";
  // The temporary bin folder comes first so that gio finds the uwsm-app stub, while the real PATH
  // stays behind it for gio, sh and mv.
  const std::string path = bin().string() + ":" + std::getenv("PATH");
  // Without uwsm-app first, because the stub stays on PATH once it is created.
  for (bool uwsm : {false, true}) {
    // The stub mimics the call \"uwsm-app -- program\": it drops the leading -- and replaces
    // itself with the program that follows.
    if (uwsm) make_program(bin() / "uwsm-app", "#!/bin/sh\n[ \"$1\" = -- ] && shift\nexec \"$@\"\n");
    std::error_code ec;
    fs::remove(record, ec);
    LogCapture log;
    try {
      startup::apply(ctx, startup::Autostart::on);
      // Together with its opposite in the catch block, this ties the outcome to the flag: apply
      // returns normally only with uwsm-app and throws the warning only without it.
      EXPECT_TRUE(uwsm);
    } catch (const std::runtime_error& error) {
      EXPECT_FALSE(uwsm);
      EXPECT_EQ(error.what(), warning);
      EXPECT_TRUE(log.contains("ERROR Autostart update failed: " + warning));
    }
    // Everything is written before the warning.
    EXPECT_TRUE(log.contains("INFO Hyprland autostart block updated: " + lua_file().string()));
    EXPECT_THAT(read_file(desktop_file()), ::testing::HasSubstr("pos 100%%x/tavelo\"\n"));

    const process::Result launched = process::run({"env", "PATH=" + path, "gio", "launch", desktop_file().string()});
    // Shows that the warning is true: gio itself refuses the entry without uwsm-app. With it, the
    // program GLib looks up is uwsm-app, whose name has no percent sign, and the path is turned
    // back to \"100%x\" before it is passed on.
    EXPECT_EQ(launched.exit_status == 0, uwsm) << launched.err;
    if (uwsm) {
      EXPECT_THAT(wait_for_lines(record), ::testing::ElementsAre(program.string()));
    }
  }
}

// ----- Windows -----

class StartupWindowsTest : public StartupTest {
 protected:
  StartupWindowsTest() {
    ctx.platform = Platform::windows;
    // Replaces the whole environment. The Hyprland signature is set on purpose, so that a Windows
    // run which still looked at Hyprland would leave files under .config.
    ctx.env = {{"HYPRLAND_INSTANCE_SIGNATURE", "sig"}};
    // PowerShell saves the shortcut when it succeeds, unless told it is a stub that saves nothing.
    ctx.run = [this](const std::vector<std::string>& argv) {
      // Each command line is kept for the tests to inspect, and no real PowerShell is started. The
      // reply and the flag are read at call time, so a row can change them just before it calls
      // enable or apply.
      runs.push_back(argv);
      if (reply.exit_status == 0 && saves_shortcut) write_file(startup_folder() / "Tavelo.lnk", "lnk");
      return reply;
    };
  }
  // The environment of this fixture holds nothing but the signature, so the code under test has to
  // derive this folder from the context's home.
  fs::path startup_folder() const { return home() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup"; }
  std::vector<std::vector<std::string>> runs;
  process::Result reply;
  bool saves_shortcut = true;
};

TEST_F(StartupWindowsTest, enable_windows_runs_the_shortcut_script) {
  fs::create_directories(tmp / "it's pos");
  fs::create_directory_symlink(tmp / "it's pos", tmp / "link");
  write_file(tmp / "it's pos/tavelo.exe", "");
  const std::string t = tmp.path().string();
  const std::string lnk = startup_folder().string() + "/Tavelo.lnk";
  struct Case {
    fs::path target;
    std::string target_text;
    std::string workdir_text;
  };
  // The link and the apostrophe together tell the two paths apart: a resolved one shows the real
  // folder, with its apostrophe doubled for PowerShell, and an unresolved one still says \"link\".
  // The working folder keeps the link even when the target is resolved.
  const Case cases[] = {
      // An existing target is resolved; its folder is written as given.
      {tmp / "link/tavelo.exe", t + "/it''s pos/tavelo.exe", t + "/link"},
      // A missing target is written as given.
      {tmp / "link/open.bat", t + "/link/open.bat", t + "/link"},
  };
  for (const Case& c : cases) {
    // The recorded command lines pile up over the rows, so they are cleared to let the count below
    // mean one run for this row.
    runs.clear();
    ctx.target = c.target;
    LogCapture log;
    EXPECT_EQ(startup::enable(ctx), startup_folder() / "Tavelo.lnk");
    const std::string script =
        "$WshShell = New-Object -ComObject WScript.Shell\n"
        "$Shortcut = $WshShell.CreateShortcut('" +
        lnk +
        "')\n"
        "$Shortcut.TargetPath = '" +
        c.target_text +
        "'\n"
        "$Shortcut.WorkingDirectory = '" +
        c.workdir_text +
        "'\n"
        "$Shortcut.WindowStyle = 1\n"
        "$Shortcut.Description = \"Tavelo \xE2\x80\x94 open dual-screen POS browsers\"\n"
        "$Shortcut.Save()\n";
    // An ASSERT and not an EXPECT, since the next line reads runs[0] and must not run on an empty
    // list.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0], ::testing::ElementsAre("powershell", "-NoProfile", "-NonInteractive", "-Command", script));
    EXPECT_THAT(log.lines(), ::testing::ElementsAre("INFO Enabling autostart for " + c.target.string(),
                                                    "INFO Autostart shortcut written: " + lnk));
  }
  EXPECT_TRUE(fs::is_directory(startup_folder()));
  // The signature in the environment has no effect on Windows: neither a desktop entry nor an
  // autostart.lua is written.
  EXPECT_FALSE(fs::exists(home() / ".config"));
}

TEST_F(StartupWindowsTest, enable_windows_fails_with_the_powershell_detail) {
  struct Case {
    process::Result reply;
    bool saves_shortcut;
    std::string message;
  };
  const std::string lnk = (startup_folder() / "Tavelo.lnk").string();
  // The detail is the error output if it holds more than white space, otherwise the standard
  // output, trimmed in both cases. With neither, the message ends after its first line and the
  // line break. An exit status of 0 is not believed until the shortcut is there.
  const Case cases[] = {
      {{1, "", ""}, true, "Could not create Windows Startup shortcut.\n"},
      {{1, " printed \n", " \tdenied\r\n"}, true, "Could not create Windows Startup shortcut.\ndenied"},
      {{2, " printed \n", ""}, true, "Could not create Windows Startup shortcut.\nprinted"},
      // Success that saved no shortcut is a failure.
      {{0, "", ""}, false, "Could not create Windows Startup shortcut.\n" + lnk + " was not written."},
  };
  for (const Case& c : cases) {
    reply = c.reply;
    // The last row relies on no earlier row having saved a shortcut. That holds because the
    // callback writes one only for exit status 0, and the rows before it report 1 or 2.
    saves_shortcut = c.saves_shortcut;
    LogCapture log;
    try {
      startup::apply(ctx, startup::Autostart::on);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_TRUE(log.contains("ERROR Autostart update failed: " + c.message));
  }
}

TEST_F(StartupWindowsTest, disable_removes_both_shortcuts_only) {
  write_file(startup_folder() / "Tavelo.lnk", "");
  write_file(startup_folder() / "Quenrick.lnk", "");
  // A desktop entry in the same home belongs to the other platforms, so disabling on Windows must
  // leave it alone.
  write_file(desktop_file(), "x");
  LogCapture log;
  startup::disable(ctx);
  EXPECT_THAT(log.lines(),
              ::testing::ElementsAre("INFO Disabling autostart",
                                     "INFO Removed Startup shortcut: " + (startup_folder() / "Tavelo.lnk").string(),
                                     "INFO Removed Startup shortcut: " + (startup_folder() / "Quenrick.lnk").string()));
  EXPECT_TRUE(fs::is_empty(startup_folder()));
  EXPECT_TRUE(fs::exists(desktop_file()));
  // Removal deletes the shortcuts directly; PowerShell is needed only to create one.
  EXPECT_TRUE(runs.empty());
}

}  // namespace
}  // namespace tavelo
