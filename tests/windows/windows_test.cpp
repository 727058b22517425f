// The Windows halves of the core, run for real (under Wine on the development machines): files,
// the credential store, processes, the update helper, the Startup shortcut and window placement.
// What Wine cannot show is skipped with the reason; docs/development.md lists it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <wincred.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/config/secure_store_detail.hpp"
#include "core/placement/window_placement.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/process.hpp"
#include "core/platform/regular_file.hpp"
#include "core/platform/win_text.hpp"
#include "core/startup/startup.hpp"
#include "core/update/install_helper.hpp"
#include "core/update/system.hpp"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

fs::path u8(std::string_view text) { return fs::path(win_text::widen(text)); }

// A new folder under the temporary folder, removed with what it holds.
class TempDir {
 public:
  explicit TempDir(std::string_view name = "tavelo test") {
    std::random_device random;
    path_ = fs::temp_directory_path() / u8(std::string(name) + " " + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / u8(name); }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program beside this one (the stand-ins are built there).
fs::path beside(const char* name) { return paths::executable_dir() / name; }

// The texts of argv_echo's hexadecimal output.
std::vector<std::string> from_hex(const std::vector<std::string>& parts) {
  std::vector<std::string> texts;
  for (const std::string& part : parts) {
    std::string text;
    for (std::size_t i = 0; i + 1 < part.size(); i += 2)
      text += static_cast<char>(std::stoi(part.substr(i, 2), nullptr, 16));
    texts.push_back(text);
  }
  return texts;
}

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  return parts;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// An environment variable for the length of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
    _wputenv_s(name, value.c_str());
  }
  ~ScopedEnv() {
    SetEnvironmentVariableW(name_, nullptr);
    _wputenv_s(name_, L"");
  }

 private:
  const wchar_t* name_;
};

// ----- Files -----

TEST(RegularFile, DevicesAndPipesAreNotRegularFiles) {
  TempDir tmp;
  const std::string pipe = "\\\\.\\pipe\\tavelo-test-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(u8(pipe).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const std::string name : {"NUL", "CON", "\\\\.\\NUL", "COM1", pipe.c_str()}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(regular_file::read(u8(name), 1024), regular_file::NotRegularError);
    EXPECT_THROW(regular_file::open_for_append(u8(name)), regular_file::NotRegularError);
  }
  // A device name is one in any folder.
  EXPECT_THROW(regular_file::open_for_append(tmp / "NUL"), regular_file::NotRegularError);
  try {
    regular_file::read(u8("NUL"), 10);
  } catch (const regular_file::NotRegularError& e) {
    EXPECT_STREQ(e.what(), "NUL is not a regular file.");
  }
  CloseHandle(server);
}

TEST(RegularFile, ReadsAndAppendsRegularFilesOnly) {
  TempDir tmp;
  const fs::path file = tmp / "config ü.json";
  write_file(file, "{}");
  EXPECT_EQ(regular_file::read(file, 2), "{}");
  EXPECT_THROW(regular_file::read(file, 1), regular_file::TooLargeError);
  {
    regular_file::File log = regular_file::open_for_append(file);
    ASSERT_TRUE(log);
    std::fputs(" more", log.get());
  }
  EXPECT_EQ(read_file(file), "{} more");
  const fs::path fresh = tmp / "new.log";
  EXPECT_TRUE(regular_file::open_for_append(fresh));
  EXPECT_TRUE(fs::is_regular_file(fresh));
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {tmp.path(), "Is a directory"},
      {tmp / "missing", "No such file or directory"},
      {tmp / "missing folder" / "x", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      regular_file::read(c.path, 10);
      ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(RegularFile, ReplacingAFileHeldOpenKeepsTheOldOne) {
  TempDir tmp;
  const fs::path file = tmp / "config.json";
  regular_file::write_atomically(file, "old");
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    regular_file::write_atomically(file, "new");
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Cannot replace the file"));
  }
  CloseHandle(held);
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);  // no temporary left
  regular_file::write_atomically(file, "new");
  EXPECT_EQ(read_file(file), "new");
}

// ----- The credential store -----

TEST(CredentialStore, KeepsTheKeyAcrossProcesses) {
  for (const std::string key : {"plain-key=", "Zoë 😀 ключ"}) {
    ASSERT_TRUE(secure_store::detail::_keyring_set(key));
    EXPECT_EQ(secure_store::detail::_keyring_get(), key);
  }
  EXPECT_FALSE(secure_store::detail::_keyring_set(""));
  EXPECT_FALSE(secure_store::detail::_keyring_set("\xff"));
  // A new key from get_or_create_key is kept in the store, and another process reads it there.
  CredDeleteW(win_text::widen(secure_store::KEYRING_SERVICE).c_str(), CRED_TYPE_GENERIC, 0);
  TempDir home;
  ScopedEnv local(L"LOCALAPPDATA", home.path().wstring());
  const std::string key = secure_store::get_or_create_key();
  EXPECT_EQ(secure_store::detail::_keyring_get(), key);
  const process::Result other =
      process::run({beside("windows_test.exe").string(), "--gtest_filter=CredentialStore.DISABLED_ReadByAnotherProcess",
                    "--gtest_also_run_disabled_tests"});
  EXPECT_THAT(other.out, HasSubstr("key: " + key + "\r\n"));
  CredDeleteW(win_text::widen(secure_store::KEYRING_SERVICE).c_str(), CRED_TYPE_GENERIC, 0);
}

// Run by the test above in a process of its own.
TEST(CredentialStore, DISABLED_ReadByAnotherProcess) {
  std::printf("key: %s\n", secure_store::detail::_keyring_get().value_or("(none)").c_str());
}

// ----- Processes -----

// Arguments that a command line must carry unchanged.
const std::vector<std::string> AWKWARD_ARGUMENTS = {
    "",     "plain",  "two words", "\"",        "\"quoted\"", "a\"b",        "trailing\\", "trailing\\\\",
    "\\\"", "a\\\\b", "a\\\"b",    "%PATH%",    "^&|<>()",    "!bang!",      "tab\there",  "  spaces  ",
    "Zoë",  "😀",      "ключ",      "C:\\a b\\", "--flag=x y", "semi;colon,",
};

TEST(Process, ArgumentsArriveByteExact) {
  std::vector<std::string> argv = {beside("argv_echo.exe").string()};
  argv.insert(argv.end(), AWKWARD_ARGUMENTS.begin(), AWKWARD_ARGUMENTS.end());
  const process::Result result = process::run(argv);
  ASSERT_EQ(result.exit_status, 0);
  EXPECT_EQ(from_hex(split_nul(result.out)), AWKWARD_ARGUMENTS) << "as the C runtime splits them";
  EXPECT_EQ(from_hex(split_nul(result.err)), AWKWARD_ARGUMENTS) << "as CommandLineToArgvW splits them";
}

TEST(Process, ExitStatusesAndMissingPrograms) {
  for (const int status : {0, 1, 3, 255, 1000}) {
    ScopedEnv exit_with(L"ARGV_ECHO_EXIT", std::to_wstring(status));
    EXPECT_EQ(process::run({beside("argv_echo.exe").string()}).exit_status, status);
  }
  EXPECT_THROW(process::run({"tavelo-no-such-program"}), std::system_error);
}

TEST(Process, SpawnsInItsFolderAndFindsProgramsByPathext) {
  TempDir tmp("tavelo …😀 & (x) 100%");
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  fs::copy_file(beside("argv_echo.exe"), bin / "echo me.exe");
  // PATHEXT gives the extension; a folder of the same name is no program.
  fs::create_directories(bin / "folder.exe");
  EXPECT_EQ(process::which("echo me", bin.string()), bin / "echo me.exe");
  EXPECT_EQ(process::which("folder", bin.string()), std::nullopt);

  const fs::path out = tmp / "echo.out";
  ScopedEnv record(L"ARGV_ECHO_OUT", out.wstring());
  const fs::path work = tmp / "work dir ü";
  fs::create_directories(work);
  process::spawn({(bin / "echo me.exe").string(), "a b", "%x%"},
                 {.working_dir = work, .session = process::Session::own});
  ASSERT_TRUE(wait_for([&] { return fs::exists(out) && !read_file(out).empty(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_THAT(split_nul(read_file(out)), ::testing::ElementsAre(utf8(work), "a b", "%x%"));
  EXPECT_THROW(process::spawn({(bin / "echo me.exe").string()}, {.working_dir = tmp / "missing"}), std::system_error);
}

// ----- The update helper -----

// An install folder with the old programs and a staging folder with the new ones, in folders whose
// names cmd would take apart if they were not quoted. The names stay ASCII: under Wine, chcp 65001
// does not change how cmd reads the script (see WaitsForTheConfigProgramToEnd).
struct Update {
  TempDir tmp{"tavelo update & (x) ^ 100%"};
  fs::path install = tmp / "in stall & (x) ^ 100%";
  fs::path staging = tmp / "dl" / "staging";
  fs::path temp_root = tmp / "temp & (y)";
  fs::path started = tmp / "started";

  Update() {
    for (const fs::path& dir : {install, staging, temp_root}) fs::create_directories(dir);
    // Both config programs record where they were started; the bytes after the program tell them apart.
    write_file(install / "tavelo-config.exe", config_program("old"));
    write_file(install / "tavelo.exe", "old");
    write_file(install / "icon.png", "old");
    write_file(staging / "tavelo-config.exe", config_program("new"));
    write_file(staging / "tavelo.exe", "new launcher");
    write_file(staging / "icon.png", "new icon");
  }

  static std::string config_program(std::string_view tail) {
    return read_file(beside("argv_echo.exe")) + std::string(tail);
  }

  void run() {
    ScopedEnv record(L"ARGV_ECHO_OUT", started.wstring());
    updater::start_install_helper(staging, "1.0.7",
                                  {.build = BuildKind::packaged, .install_dir = install, .temp_root = temp_root});
  }

  // Once the helper has removed its folder from the temporary folder.
  bool helper_done() const { return fs::is_empty(temp_root); }
  std::vector<std::string> install_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(UpdateHelper, ReplacesEveryFileAndRemovesItsFolders) {
  Update update;
  update.run();
  ASSERT_TRUE(wait_for([&] { return update.helper_done(); }, 60s)) << "the helper's folder is still there";
  ASSERT_TRUE(wait_for([&] { return fs::exists(update.started); }));
  EXPECT_EQ(read_file(update.install / "tavelo-config.exe"), Update::config_program("new"));
  EXPECT_EQ(read_file(update.install / "tavelo.exe"), "new launcher");
  EXPECT_EQ(read_file(update.install / "icon.png"), "new icon");
  EXPECT_THAT(update.install_files(), ::testing::ElementsAre("icon.png", "tavelo-config.exe", "tavelo.exe"));
  EXPECT_FALSE(fs::exists(update.staging));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(split_nul(read_file(update.started)).at(0), utf8(update.install));
}

TEST(UpdateHelper, AFileThatCannotBeReplacedLeavesEveryOldFile) {
  Update update;
  // The launcher is running: its file may be read but neither replaced nor renamed.
  HANDLE held = CreateFileW((update.install / "tavelo.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  update.run();
  ASSERT_TRUE(wait_for([&] { return update.helper_done(); }, 60s)) << "the helper's folder is still there";
  ASSERT_TRUE(wait_for([&] { return fs::exists(update.started); }));
  CloseHandle(held);
  EXPECT_EQ(read_file(update.install / "tavelo-config.exe"), Update::config_program("old"));
  EXPECT_EQ(read_file(update.install / "tavelo.exe"), "old");
  EXPECT_EQ(read_file(update.install / "icon.png"), "old");
  EXPECT_THAT(update.install_files(), ::testing::ElementsAre("icon.png", "tavelo-config.exe", "tavelo.exe"));
  EXPECT_FALSE(fs::exists(update.staging)) << "the download is removed after a failure too";
}

// One update of an install at a time: a second taker is refused while the first holds the lock,
// and the lock is free again once released.
TEST(UpdateLock, OneHolderAtATime) {
  TempDir tmp{"tavelo lock & (x)"};
  updater::InstallLock first = updater::try_lock_install(tmp.path());
  ASSERT_TRUE(first.held());
  EXPECT_FALSE(updater::try_lock_install(tmp.path()).held());
  first.release();
  EXPECT_TRUE(updater::try_lock_install(tmp.path()).held());
}

TEST(UpdateHelper, WaitsForTheConfigProgramToEnd) {
  if (under_wine())
    GTEST_SKIP() << "Wine's tasklist lists no processes and Wine has no timeout, so the wait loop cannot run here";
  // A real Windows desktop: the helper must not touch the files while this process runs.
  Update update;
  update.run();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(read_file(update.install / "tavelo.exe"), "old");
  EXPECT_FALSE(update.helper_done());
}

// ----- The Startup shortcut -----

TEST(StartupShortcut, CountsAsMadeOnlyWhenTheFileExists) {
  TempDir home;
  startup::Context ctx;
  ctx.platform = Platform::windows;
  ctx.home = home.path();
  ctx.target = beside("argv_echo.exe");
  try {
    const fs::path lnk = startup::enable(ctx);
    EXPECT_TRUE(fs::is_regular_file(lnk));
    if (under_wine()) ADD_FAILURE() << "Wine's PowerShell stub made a shortcut";
  } catch (const std::runtime_error& e) {
    if (!under_wine()) throw;
    // Wine's PowerShell is a stub that ends with status 0 and saves nothing.
    EXPECT_THAT(e.what(), HasSubstr("Could not create Windows Startup shortcut."));
    GTEST_SKIP() << "Wine's PowerShell is a stub: the shortcut is made only on a real Windows desktop (" << e.what()
                 << ")";
  }
}

// ----- Window placement -----

class WindowPlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetSystemMetrics(SM_CMONITORS) < 2) GTEST_SKIP() << "the test display with two monitors is not there";
  }
  void TearDown() override {
    for (long pid : browsers_) {
      if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 0);
        CloseHandle(process);
      }
    }
  }

  // Starts a stand-in browser and gives its window once it shows.
  window_placement::WindowInfo open_browser(window_placement::Desktop& desktop) {
    const long pid = process::spawn({beside("standin_browser.exe").string(), "--window-position=10,10"});
    browsers_.push_back(pid);
    std::optional<window_placement::WindowInfo> found;
    EXPECT_TRUE(wait_for([&] {
      for (const auto& window : desktop.client_windows())
        if (window.pid == pid) found = window;
      return found.has_value();
    }));
    if (!found) throw std::runtime_error("The stand-in browser's window did not show.");
    EXPECT_EQ(found->instance, "Chrome_WidgetWin_1");
    return *found;
  }

  // The second monitor, where the test display has it.
  window_placement::Rect right_monitor() const {
    const POINT point{1280 + 10, 10};
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromPoint(point, MONITOR_DEFAULTTONULL), &info);
    return {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right - info.rcMonitor.left,
            info.rcMonitor.bottom - info.rcMonitor.top};
  }

  static window_placement::Rect rect_of(window_placement::WindowId id) {
    RECT r{};
    GetWindowRect(reinterpret_cast<HWND>(id), &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  std::vector<long> browsers_;
};

TEST_F(WindowPlacement, FullScreenCoversTheMonitor) {
  auto desktop = window_placement::open_desktop(current_environment());
  const auto window = open_browser(*desktop);
  const window_placement::Rect monitor = right_monitor();
  ASSERT_EQ(monitor, (window_placement::Rect{1280, 0, 1024, 768}));
  desktop->place(window.id, monitor, WindowMode::fullscreen);
  EXPECT_TRUE(wait_for([&] { return rect_of(window.id) == monitor; }, 3s));
  EXPECT_EQ(rect_of(window.id), monitor);
}

TEST_F(WindowPlacement, MaximizeHoldsOnTheMonitor) {
  auto desktop = window_placement::open_desktop(current_environment());
  const window_placement::Rect monitor = right_monitor();
  // Several windows one after another, as the launcher opens its screens: each stays maximized.
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    const auto window = open_browser(*desktop);
    desktop->place(window.id, monitor, WindowMode::maximized);
    std::this_thread::sleep_for(500ms);
    const HWND hwnd = reinterpret_cast<HWND>(window.id);
    EXPECT_TRUE(IsZoomed(hwnd));
    const HMONITOR on = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(on, &info));
    EXPECT_EQ(info.rcMonitor.left, monitor.x);
  }
}

}  // namespace
}  // namespace tavelo

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
