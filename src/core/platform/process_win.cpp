/*
 * Starts programs on Windows, either waiting for them and collecting their output (run) or leaving
 * them to go on alone (spawn). Both find the program through resolve_program, which looks up a
 * bare name with which, and hand it to start, the one place that calls CreateProcessW. For run,
 * the child gets the null device as input and a pipe or the null device for each output stream;
 * reader threads that share one byte count drain the pipes, and they are joined before the limits
 * and the exit code are looked at.
 */
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/process.hpp"
#include "core/platform/win_text.hpp"

namespace tavelo::process {

namespace fs = std::filesystem;

namespace {

using win_text::narrow;
using win_text::widen;

// Output arrives in the system's code page; the rest of the program works in UTF-8.
std::string output_text(const std::string& bytes) {
  if (GetACP() == CP_UTF8) return bytes;
  return narrow(widen(bytes, CP_ACP));
}

// Asks for the size first, which counts the terminating null, then reads the value; the second
// call returns the length without the null, so resize drops it. A variable that does not exist
// gives nullopt.
std::optional<std::wstring> env_var(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

bool is_file(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Empty parts are kept: "a;;b" gives "a", "" and "b", and an empty list gives one empty part.
// Callers that cannot use an empty part must skip it themselves.
std::vector<std::wstring> split(std::wstring_view list, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::wstring_view::npos) end = list.size();
    parts.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The names a command may have on disk: itself when it already ends in an executable extension,
// else itself with each extension of PATHEXT.
std::vector<std::wstring> executable_names(const std::wstring& name) {
  std::vector<std::wstring> extensions = split(env_var(L"PATHEXT").value_or(L".COM;.EXE;.BAT;.CMD"), L';');
  auto lower = [](std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
  };
  const std::wstring lowered = lower(name);
  // With ".EXE" in PATHEXT, "Tool.exe" is returned alone, while "tool.1" becomes "tool.1.EXE" and
  // so on. The size test keeps a name that is nothing but an extension from counting as complete.
  for (const std::wstring& ext : extensions)
    if (!ext.empty() && lowered.size() > ext.size() && lowered.ends_with(lower(ext))) return {name};
  std::vector<std::wstring> names;
  for (const std::wstring& ext : extensions)
    if (!ext.empty()) names.push_back(name + ext);
  return names;
}

[[noreturn]] void throw_start_error(DWORD error, const std::string& program) {
  throw std::system_error(static_cast<int>(error), std::system_category(), "Could not start " + program);
}

// A name with a slash, backslash or colon is taken as a path and not checked here, so a missing
// file shows up only when start fails. A bare name has to be found by which. Failures are thrown
// as system_error, as those of start are.
fs::path resolve_program(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) throw_start_error(ERROR_INVALID_PARAMETER, "a program without a name");
  const std::string& name = argv.front();
  if (name.find_first_of("/\\:") != std::string::npos) return fs::path(widen(name));
  if (auto found = which(name)) return *found;
  throw_start_error(ERROR_FILE_NOT_FOUND, name);
}

// Sole owner of a kernel handle, closed once. Both null and INVALID_HANDLE_VALUE count as empty,
// because CreateFileW reports failure with the latter while other calls use null.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  void reset() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

Handle null_device(bool for_writing) {
  // The TRUE makes the handle inheritable, which a handle must be before it can stand in the
  // child's inherit list.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr));
}

// A pipe whose write end the child inherits; the read end stays with this process.
std::pair<Handle, Handle> make_pipe() {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "Could not create a pipe");
  // CreatePipe made both ends inheritable through `sa`, so the flag is taken off the end that this
  // process keeps.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  return {Handle(read_end), Handle(write_end)};
}

// Reads a pipe to its end, or until the output of the run has gone past `limit`: then the program
// is ended, which closes the pipes.
void read_all(HANDLE pipe, std::string& out, HANDLE process, std::size_t limit, std::atomic<std::size_t>& total,
              std::atomic<bool>& past_limit) {
  char buffer[65536];
  DWORD n = 0;
  while (!past_limit && ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    out.append(buffer, n);
    // The count is shared by the readers of both streams, so the limit holds for their sum: with a
    // limit of 100, 60 bytes of output and 50 of errors make 110 and end the program. The chunk
    // that crosses the limit has already been appended.
    if ((total += n) > limit) {
      past_limit = true;
      TerminateProcess(process, 1);
    }
  }
}

// Starts the program; only the handles in `inherit` reach the child.
PROCESS_INFORMATION start(const fs::path& program, const std::vector<std::string>& argv, STARTUPINFOEXW& startup,
                          std::vector<HANDLE> inherit, const SpawnOptions& options = {}) {
  std::vector<std::wstring> wide;
  for (const std::string& arg : argv) wide.push_back(widen(arg));
  std::wstring command_line = windows_command_line(wide);

  SIZE_T size = 0;
  // This call is meant to fail: it only reports the bytes an attribute list with one entry needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool inherits = !inherit.empty();
  if (inherits) {
    InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    // The list keeps a pointer to the handles instead of copying them, so `inherit` has to live
    // until the list is deleted below.
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                              inherit.size() * sizeof(HANDLE), nullptr, nullptr);
    startup.lpAttributeList = attributes;
  }
  startup.StartupInfo.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (options.session == Session::own) flags |= CREATE_NEW_PROCESS_GROUP;
  // CreateProcessW may write into the command line, hence the mutable buffer. The null environment
  // gives the child a copy of this process's own.
  const BOOL ok =
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherits ? TRUE : FALSE, flags, nullptr,
                     options.working_dir.empty() ? nullptr : options.working_dir.c_str(), &startup.StartupInfo, &info);
  // Saved at once, since the clean-up call that follows could overwrite the thread's last error.
  const DWORD error = GetLastError();
  if (inherits) DeleteProcThreadAttributeList(attributes);
  if (!ok) throw_start_error(error, argv.front());
  return info;
}

}  // namespace

std::optional<fs::path> which(std::string_view name, std::string_view path_list) {
  if (name.empty()) return std::nullopt;
  const std::wstring wide_name = widen(name);
  if (name.find_first_of("/\\:") != std::string_view::npos) {
    for (const std::wstring& candidate : executable_names(wide_name))
      if (is_file(candidate)) return fs::path(candidate);
    return std::nullopt;
  }
  // The order of directories counts before the order of extensions: a tool.CMD in the first
  // directory wins over a tool.EXE in the second.
  for (const std::wstring& dir : split(widen(path_list), L';')) {
    for (const std::wstring& candidate : executable_names(wide_name)) {
      const fs::path path = fs::path(dir) / candidate;
      if (is_file(path)) return path;
    }
  }
  return std::nullopt;
}

std::string default_search_path() { return {}; }

std::optional<fs::path> which(std::string_view name) {
  std::optional<std::wstring> path = env_var(L"PATH");
  if (!path || path->empty()) return std::nullopt;
  return which(name, narrow(*path));
}

// Returns the error instead of throwing it, so the caller has to look at the result.
std::system_error replace_process(const fs::path&, const std::vector<std::string>&) {
  return std::system_error(std::make_error_code(std::errc::function_not_supported));
}

bool user_may_execute(const fs::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

Result run(const std::vector<std::string>& argv, RunOptions options) {
  const fs::path program = resolve_program(argv);
  Handle input = null_device(false);
  // A stream that is not captured has an empty read handle, which later tells run to start no
  // reader for it.
  auto [out_read, out_write] = options.out == Output::capture ? make_pipe() : std::pair{Handle(), null_device(true)};
  auto [err_read, err_write] = options.err == Output::capture ? make_pipe() : std::pair{Handle(), null_device(true)};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  PROCESS_INFORMATION info = start(program, argv, startup, {input.get(), out_write.get(), err_write.get()});
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // This process must let go of its copies of the write ends. A pipe ends only when its last
  // writer is closed, so with these open the readers would never finish.
  out_write.reset();
  err_write.reset();

  // Both pipes are read at once, so neither can fill up and stall the child.
  const std::size_t limit = options.max_output_bytes.value_or(std::numeric_limits<std::size_t>::max());
  std::atomic<std::size_t> total{0};
  std::atomic<bool> past_limit{false};
  std::string out_bytes, err_bytes;
  std::vector<std::thread> readers;
  for (const std::pair<HANDLE, std::string*>& stream :
       {std::pair{out_read.get(), &out_bytes}, std::pair{err_read.get(), &err_bytes}}) {
    // `stream` is captured by copy because the loop variable is gone before the thread ends; the
    // rest is captured by reference and outlives the threads, which are joined below.
    if (stream.first)
      readers.emplace_back(
          [&, stream] { read_all(stream.first, *stream.second, process.get(), limit, total, past_limit); });
  }
  DWORD wait_ms = INFINITE;
  // 1.5 seconds become 1500 ms and a negative timeout becomes 0. The upper bound of 4.0e9 stays
  // below INFINITE (4294967295), so a huge timeout remains a real one, of about 46 days.
  if (options.timeout_seconds) wait_ms = static_cast<DWORD>(std::clamp(*options.timeout_seconds * 1000.0, 0.0, 4.0e9));
  const bool past_deadline = WaitForSingleObject(process.get(), wait_ms) == WAIT_TIMEOUT;
  if (past_deadline) TerminateProcess(process.get(), 1);
  // The strings and the process handle are in use by the readers until here, so nothing may read
  // the output or leave the function earlier.
  for (std::thread& reader : readers) reader.join();
  // Going past the limit is reported first when both limits were hit.
  if (past_limit) throw LimitError::output(argv.front(), limit);
  if (past_deadline) throw LimitError::deadline(argv.front(), *options.timeout_seconds);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  Result result;
  // Codes above the int range turn negative: 0xC0000005, an access violation, reads as
  // -1073741819.
  result.exit_status = static_cast<int>(code);
  // Converted only once complete, as a character of several bytes may be split between two reads.
  result.out = output_text(out_bytes);
  result.err = output_text(err_bytes);
  return result;
}

long spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  const fs::path program = resolve_program(argv);
  STARTUPINFOEXW startup{};
  PROCESS_INFORMATION info = start(program, argv, startup, {}, options);
  // Closing the handles does not end the child; it runs on, and the caller is left with its
  // process id only.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<long>(info.dwProcessId);
}

}  // namespace tavelo::process

#endif
