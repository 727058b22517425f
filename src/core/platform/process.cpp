#include "core/platform/process.hpp"

namespace tavelo::process {

std::optional<std::filesystem::path> which(std::string_view name, const Environment& env, Platform platform) {
  const std::optional<std::string> path = env_get(env, "PATH", platform);
  if (path && path->empty()) return std::nullopt;
  const std::string list = path ? *path : default_search_path();
  if (list.empty()) return std::nullopt;
  return which(name, list);
}

std::wstring windows_command_line(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (const std::wstring& arg : argv) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are literal unless a quote follows them: then each is doubled and the quote escaped.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');  // before the closing quote
    line += L'"';
  }
  return line;
}

}  // namespace tavelo::process
