// The quoting helpers, each read back the way its reader reads it: the desktop entry by GLib's key
// file and its Exec rules, the shell word by GLib's POSIX shell parser, the Lua string by Lua, the
// PowerShell string by PowerShell's rules for single-quoted strings, and the Windows command line
// by the C runtime's rules. Whatever the text, it comes back unchanged.
#include <glib.h>

#include <cstdint>
#include <lua.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/process.hpp"
#include "core/platform/text.hpp"
#include "core/startup/desktop_entry.hpp"
#include "core/startup/hyprland_autostart.hpp"
#include "core/startup/windows_shortcut.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace tavelo;
using tavelo::fuzz::check;

// The words of a command line as g_shell_parse_argv splits it; nothing when it fails.
std::optional<std::vector<std::string>> shell_words(const std::string& line) {
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) return std::nullopt;
  std::vector<std::string> words;
  for (gchar** word = argv; *word; ++word) words.emplace_back(*word);
  g_strfreev(argv);
  return words;
}

// The Exec and Path values of a desktop entry as GLib reads them, field codes expanded as a launch
// without files does ("%%" gives "%").
std::pair<std::string, std::string> exec_and_path(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  check(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr), "GLib loads the entry",
        entry);
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gchar* path = g_key_file_get_string(file, "Desktop Entry", "Path", nullptr);
  check(exec && path, "GLib reads Exec and Path", entry);
  std::string expanded;
  for (const char* p = exec; *p; ++p) {
    if (p[0] == '%' && p[1] != '\0') {
      check(p[1] == '%', "no field code other than %%", exec);
      ++p;
    }
    expanded += *p;
  }
  std::pair<std::string, std::string> values{expanded, path};
  g_free(exec);
  g_free(path);
  g_key_file_free(file);
  return values;
}

void check_desktop_entry(const std::string& program) {
  const std::string directory = "/" + program;
  const auto [exec, path] =
      exec_and_path(startup::desktop_entry::text("uwsm-app -- " + startup::desktop_entry::quote(program), directory));
  check(shell_words(exec) == std::vector<std::string>{"uwsm-app", "--", program}, "Exec gives back the program", exec);
  check(path == directory, "Path gives back the folder", path);
}

// The value of a Lua expression, as Lua itself computes it.
std::string lua_value(lua_State* lua, const std::string& literal) {
  const std::string chunk = "return " + literal;
  check(luaL_loadbuffer(lua, chunk.data(), chunk.size(), "literal") == LUA_OK && lua_pcall(lua, 0, 1, 0) == LUA_OK,
        "Lua reads the literal", chunk);
  std::size_t length = 0;
  const char* value = lua_tolstring(lua, -1, &length);
  std::string result(value, length);
  lua_pop(lua, 1);
  return result;
}

// A PowerShell single-quoted string: it ends at a single quote (the apostrophe or U+2018 to U+201B)
// that is not followed by another, and two of them stand for the second.
std::optional<std::string> powershell_single_quoted(std::string_view literal) {
  const auto quote_at = [&](std::size_t i) -> std::size_t {
    if (i < literal.size() && literal[i] == '\'') return 1;
    for (std::string_view q : {"\u2018", "\u2019", "\u201A", "\u201B"})
      if (literal.substr(i).starts_with(q)) return q.size();
    return 0;
  };
  std::size_t i = quote_at(0);
  if (i == 0) return std::nullopt;
  std::string value;
  while (i < literal.size()) {
    if (const std::size_t q = quote_at(i)) {
      const std::size_t next = quote_at(i + q);
      if (next == 0) return i + q == literal.size() ? std::optional(value) : std::nullopt;
      value.append(literal.substr(i + q, next));
      i += q + next;
      continue;
    }
    value += literal[i++];
  }
  return std::nullopt;  // never closed
}

// The arguments after the program name as the Microsoft C runtime (2008 and later) splits them.
std::vector<std::wstring> crt_arguments(std::wstring_view line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i == line.size()) return args;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size()) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == L'\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == L'"') {
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2) {
          arg += L'"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg += L'"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(backslashes, L'\\');
      if (i == line.size() || (!quoted && (line[i] == L' ' || line[i] == L'\t'))) break;
      arg += line[i++];
    }
    args.push_back(std::move(arg));
  }
}

void check_windows_command_line(std::string_view bytes) {
  const std::wstring program = L"C:\\Program Files\\Browser\\browser.exe";
  std::vector<std::wstring> argv{program};
  std::wstring arg;
  for (unsigned char c : bytes) {
    if (c == 0) {  // NUL separates the arguments: a command line holds none
      argv.push_back(std::exchange(arg, {}));
      continue;
    }
    arg += static_cast<wchar_t>(c);
  }
  argv.push_back(arg);
  const std::wstring line = process::windows_command_line(argv);
  check(line.starts_with(L"\"" + program + L"\" "), "the program comes first, quoted");
  const std::vector<std::wstring> rest(argv.begin() + 1, argv.end());
  check(crt_arguments(std::wstring_view(line).substr(program.size() + 3)) == rest,
        "the C runtime splits the line into the arguments");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh interpreter per input: what one input leaves in it cannot hide another's leak.
  const std::unique_ptr<lua_State, void (*)(lua_State*)> state(luaL_newstate(), lua_close);
  lua_State* const lua = state.get();
  const std::string text(reinterpret_cast<const char*>(data), size);

  check(lua_value(lua, text::lua_quoted(text)) == text, "Lua reads the string back");
  check_windows_command_line(text);

  const bool has_nul = text.find('\0') != std::string::npos;
  if (!has_nul) {
    // The autostart block: the Lua string holds the shell command, which runs the program.
    const std::string command =
        lua_value(lua, text::lua_quoted("uwsm-app -- " + startup::hyprland_autostart::shell_quote(text)));
    check(shell_words(command) == std::vector<std::string>{"uwsm-app", "--", text}, "the shell gives back the path",
          command);
  }
  if (!has_nul && text::is_valid_utf8(text)) {
    check_desktop_entry(text);
    check(powershell_single_quoted(startup::windows_shortcut::ps_quote(text)) == text,
          "PowerShell reads the string back", startup::windows_shortcut::ps_quote(text));
  }
  return 0;
}
