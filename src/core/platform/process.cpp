/*
 * Holds the process helpers that start nothing themselves: limit messages, the PATH choice for a
 * given environment, Windows quoting and the process tree. descendants lists /proc once, takes
 * each parent's id from parent_pid and then searches the collected pairs. The tree is therefore a
 * picture taken while processes come and go, not an atomic snapshot.
 */
#include "core/platform/process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <system_error>
#include <utility>

namespace tavelo::process {

namespace fs = std::filesystem;

namespace {

// The parent's id from one /proc/<pid>/status file, read only as far as its "PPid:" line (which
// comes within the first few hundred bytes).
std::optional<long> parent_pid(const std::string& status_path) {
  std::FILE* file = std::fopen(status_path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::setvbuf(file, nullptr, _IONBF, 0);  // one read straight into our buffer
  std::string content;
  std::size_t line_start = std::string::npos;
  for (char buffer[1024];;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    content.append(buffer, n);
    // The label counts only at the start of a line, so the same text inside another line, such as
    // a process name, is not taken for it.
    if (line_start == std::string::npos) {
      if (content.rfind("PPid:", 0) == 0)
        line_start = 0;
      else if (auto at = content.find("\nPPid:"); at != std::string::npos)
        line_start = at + 1;
    }
    // A read may end in the middle of the number, so the loop goes on until the line's newline has
    // arrived too; n == 0 covers the end of the file and a failed read.
    if ((line_start != std::string::npos && content.find('\n', line_start) != std::string::npos) || n == 0) break;
  }
  std::fclose(file);
  if (line_start == std::string::npos) return std::nullopt;
  // 5 is the length of "PPid:".
  const char* p = content.data() + line_start + 5;
  const char* end = content.data() + content.size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  long ppid = 0;
  auto [stop, ec] = std::from_chars(p, end, ppid);
  // The number must be followed by white space or the end of the text; otherwise no parent is
  // reported.
  if (ec != std::errc() || (stop < end && !std::isspace(static_cast<unsigned char>(*stop)))) return std::nullopt;
  return ppid;
}

bool all_digits(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The program's name as a user knows it: the file name of argv[0].
std::string program_name(std::string_view program) {
  const std::size_t slash = program.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

// Picks the largest unit that divides the size exactly, so nothing is rounded: 2097152 gives "2
// MB", 3072 gives "3 KB" and 1536 stays "1536 bytes".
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
  // An empty PATH must stop here, because the list search reads an empty entry as the working
  // directory.
  if (path && path->empty()) return std::nullopt;
  const std::string list = path ? *path : default_search_path();
  if (list.empty()) return std::nullopt;
  return which(name, list);
}

std::wstring windows_command_line(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (const std::wstring& arg : argv) {
    if (!line.empty()) line += L' ';
    // An empty argument has to be quoted as well, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    std::size_t backslashes = 0;
    // Backslashes are held back until the next character shows what they mean. For a\"b the count
    // is 1 at the quote, so 1 * 2 + 1 = 3 are written before it, giving a\\\"b; in a\b c the
    // single one stays single.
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
    // Without the doubling, an argument ending in a backslash would escape the closing quote and
    // run into the next argument.
    line.append(backslashes * 2, L'\\');  // before the closing quote
    line += L'"';
  }
  return line;
}

std::set<long> descendants(long root) {
  std::set<long> found{root};
  std::error_code ec;
  if (!fs::is_directory("/proc", ec)) return found;
  // One listing, each status file read once: parent to children, then the closure from the root.
  std::vector<std::pair<long, long>> children;  // (parent, child)
  std::string status_path;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().string();
    const std::string_view name = std::string_view(entry).substr(entry.rfind('/') + 1);
    long pid = 0;
    if (!all_digits(name) || std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    status_path.assign(entry).append("/status");
    // A process that has ended since the listing has no status file left to open and is simply
    // left out.
    if (auto parent = parent_pid(status_path)) children.emplace_back(*parent, pid);
  }
  std::sort(children.begin(), children.end());
  std::vector<long> pending{root};
  while (!pending.empty()) {
    const long parent = pending.back();
    pending.pop_back();
    // LONG_MIN sorts before every child id, so the search lands on the parent's first pair. With
    // (1,5), (1,9), (5,7) and root 1, the result is 1, 5, 7, 9. Only ids new to the set are
    // queued, so the walk ends even if ids reused during the listing form a loop.
    auto first = std::lower_bound(children.begin(), children.end(), std::pair{parent, LONG_MIN});
    for (auto it = first; it != children.end() && it->first == parent; ++it)
      if (found.insert(it->second).second) pending.push_back(it->second);
  }
  return found;
}

}  // namespace tavelo::process
