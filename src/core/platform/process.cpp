#include "core/platform/process.hpp"

#include <fmt/format.h>

namespace tavelo::process {

namespace {

// The program's name as a user knows it: the file name of argv[0].
std::string program_name(std::string_view program) {
  const std::size_t slash = program.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

std::string size_text(std::size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return fmt::format("{} MB", bytes / (1024 * 1024));
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

LimitError LimitError::deadline(std::string_view program, double seconds) {
  return LimitError(
      fmt::format("{} did not finish within {:g} seconds and was stopped.", program_name(program), seconds));
}

LimitError LimitError::output(std::string_view program, std::size_t bytes) {
  return LimitError(fmt::format("{} wrote more than {} and was stopped.", program_name(program), size_text(bytes)));
}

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
