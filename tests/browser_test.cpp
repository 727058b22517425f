/*
 * Tests the browser launch helpers: finding an executable, listing Windows install paths,
 * detecting Wayland and Hyprland, and preparing the shared profile folder. The environment-driven
 * helpers get their variables as arguments or inside a LaunchContext, so those cases don't depend
 * on the machine's own settings. The file-based tests build a small tree in a temporary folder,
 * call the helper, then check the returned path, what is left on disk and, for profiles, the
 * captured log lines. Tests that need an immutable folder skip themselves when the file system or
 * privileges don't allow one.
 */
#include "core/launch/browser_detail.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fakes/fake_hyprctl.hpp"
#include "support/test_support.hpp"

namespace tavelo::browser {
namespace {

namespace fs = std::filesystem;
using tavelo::testing::error_of;
using tavelo::testing::FakeHyprctl;
using tavelo::testing::LogCapture;
using tavelo::testing::read_file;
using tavelo::testing::ScopedEnv;
using tavelo::testing::TempDir;
using tavelo::testing::write_file;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const char* const EDGE_MESSAGE =
    "Microsoft Edge was not found. On Arch/Omarchy install `microsoft-edge-stable` from the AUR, or choose Chrome or "
    "Brave.";
// Also the message for an empty or unknown kind such as "firefox", so changing it affects more
// than the Chrome cases.
const char* const CHROME_MESSAGE =
    "Google Chrome / Chromium was not found. On Arch/Omarchy install `chromium` or `google-chrome`.";
const char* const BRAVE_MESSAGE =
    "Brave was not found. On Arch/Omarchy install `brave-bin` from the AUR (`omarchy pkg aur add brave-bin`).";

// Mode 0700 or 0600 decides whether the search may accept the file. Callers don't create the
// parent folder first, so this relies on write_file doing it.
void make_program(const fs::path& path, bool executable = true) {
  write_file(path, "#!/bin/sh\n");
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// A search that finds nothing (an empty PATH, no extra folders) names the kind and how to install it.
TEST(find_browser, NamesTheKindAndHowToInstallItWhenNothingIsFound) {
  const auto missing_message = [](std::string_view kind) { return error_of([&] { find_browser(kind, "", {}); }); };
  EXPECT_EQ(missing_message("edge"), EDGE_MESSAGE);
  EXPECT_EQ(missing_message("brave"), BRAVE_MESSAGE);
  EXPECT_EQ(missing_message("chrome"), CHROME_MESSAGE);
  EXPECT_EQ(missing_message("firefox"), CHROME_MESSAGE);
}

// Two PATH folders and two extra folders, each test placing its stand-in executables.
class FindBrowser : public ::testing::Test {
 protected:
  // Search order is path1, path2, extra1, extra2. The first two go in as one colon-separated PATH
  // string, the others as a list.
  fs::path find(std::string_view kind) {
    return find_browser(kind, (dir / "path1").string() + ":" + (dir / "path2").string(),
                        {dir / "extra1", dir / "extra2"});
  }

  TempDir dir;
};

TEST_F(FindBrowser, find_browser_SearchesEveryPlaceForOneNameBeforeTheNext) {
  struct Case {
    std::vector<std::string> programs;  // relative to the test folder; "/" at the end makes a folder
    std::vector<std::string> not_executable;
    const char* kind;
    const char* expected;
  };
  // The name outranks the place: path2/microsoft-edge-stable beats path1/microsoft-edge, and
  // extra1/google-chrome-stable beats a chromium on the PATH. Place only breaks ties for the same
  // name, as with the two brave files. The kinds " Edge " and "CHROME" show that surrounding
  // spaces and letter case are ignored. A folder on the PATH with a matching name is passed over.
  const Case cases[] = {
      {{"path2/microsoft-edge-stable", "path1/microsoft-edge"}, {}, " Edge ", "path2/microsoft-edge-stable"},
      {{"path1/brave", "path2/brave"}, {}, "brave", "path1/brave"},
      {{"path1/chromium", "extra1/google-chrome-stable"}, {}, "chrome", "extra1/google-chrome-stable"},
      {{"path1/chromium", "extra2/google-chrome"}, {}, "CHROME", "extra2/google-chrome"},
      {{"path1/google-chrome-stable/", "extra2/google-chrome-stable"}, {}, "chrome", "extra2/google-chrome-stable"},
      {{"path2/chromium"}, {"path1/google-chrome-stable", "extra1/google-chrome"}, "chrome", "path2/chromium"},
      // The extra folders only ask for execute permission, as the folders of a browser package hold nothing else.
      {{"extra1/brave-browser/", "path1/brave"}, {}, "brave", "extra1/brave-browser"},
  };
  for (const Case& c : cases) {
    // Leftovers would change later results: extra1/google-chrome-stable from the third case would
    // win over the extra2/google-chrome expected in the fourth.
    fs::remove_all(dir.path() / "path1");
    fs::remove_all(dir.path() / "path2");
    fs::remove_all(dir.path() / "extra1");
    fs::remove_all(dir.path() / "extra2");
    for (const std::string& p : c.programs) {
      if (p.back() == '/')
        fs::create_directories(dir / p);
      else
        make_program(dir / p);
    }
    // These carry better-ranked names than the expected program, so the case passes only if files
    // without execute permission are skipped.
    for (const std::string& p : c.not_executable) make_program(dir / p, false);
    EXPECT_EQ(find(c.kind), dir / c.expected) << c.kind << " " << c.expected;
  }
}

TEST_F(FindBrowser, find_browser_ReportsAMissingBrowserWithItsKindsMessage) {
  // A usable Chrome is present on purpose: "firefox" and "" must still fail, so an unknown kind
  // gets Chrome's message but never Chrome itself. The Edge file exists but can't be executed,
  // which counts as missing.
  make_program(dir / "path1" / "google-chrome");
  make_program(dir / "extra1" / "microsoft-edge", false);
  const std::pair<const char*, const char*> cases[] = {
      {"edge", EDGE_MESSAGE}, {"brave", BRAVE_MESSAGE}, {"firefox", CHROME_MESSAGE}, {"", CHROME_MESSAGE}};
  for (const auto& [kind, message] : cases) {
    try {
      find(kind);
      // Reached only when find returns normally; without it, a kind that was wrongly found would
      // pass unnoticed.
      ADD_FAILURE() << kind << " was found";
    } catch (const BrowserNotFoundError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(windows_candidates, FollowTheEnvironmentWithDefaultsOnlyForAbsentVariables) {
  const Environment full{{"ProgramFiles", "D:\\Apps"},
                         {"PROGRAMFILES(x86)", "D:\\Apps32\\"},
                         {"localappdata", "C:\\Users\\ann\\AppData\\Local"}};
  // Edge lists the x86 folder first, while Chrome below starts with the plain program folder and
  // adds the per-user one last.
  EXPECT_THAT(windows_candidates("edge", full), ElementsAre("D:\\Apps32\\Microsoft\\Edge\\Application\\msedge.exe",
                                                            "D:\\Apps\\Microsoft\\Edge\\Application\\msedge.exe"));
  EXPECT_THAT(windows_candidates(" Chrome", full),
              ElementsAre("D:\\Apps\\Google\\Chrome\\Application\\chrome.exe",
                          "D:\\Apps32\\Google\\Chrome\\Application\\chrome.exe",
                          "C:\\Users\\ann\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"));
  // With no variables at all, both program folders fall back to their C: defaults, but no per-user
  // path is made up.
  EXPECT_THAT(windows_candidates("brave", {}),
              ElementsAre("C:\\Program Files\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
                          "C:\\Program Files (x86)\\BraveSoftware\\Brave-Browser\\Application\\brave.exe"));
  // A variable that is set but empty is not absent: it gives a relative path instead of the
  // default, while the unset ProgramFiles still gets its default.
  EXPECT_THAT(windows_candidates("edge", {{"PROGRAMFILES(X86)", ""}}),
              ElementsAre("Microsoft\\Edge\\Application\\msedge.exe",
                          "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"));
  EXPECT_TRUE(windows_candidates("firefox", full).empty());
}

TEST(wayland_session, ReadsTheSessionTypeAndTheWaylandDisplay) {
  struct Case {
    std::optional<std::string> session;
    std::optional<std::string> display;
    bool wayland;
  };
  // The session type must match "wayland" exactly, including case. A non-empty display name is
  // enough by itself, even under "x11", but an empty one counts as no display.
  const Case cases[] = {{"wayland", std::nullopt, true},
                        {"Wayland", std::nullopt, false},
                        {"x11", "wayland-1", true},
                        {"x11", "", false},
                        {std::nullopt, std::nullopt, false}};
  for (const Case& c : cases) {
    LaunchContext ctx;
    // Setting the variable only when the optional holds a value keeps "absent" distinct from "set
    // to an empty string".
    if (c.session) ctx.env["XDG_SESSION_TYPE"] = *c.session;
    if (c.display) ctx.env["WAYLAND_DISPLAY"] = *c.display;
    EXPECT_EQ(wayland_session(ctx.env), c.wayland) << c.session.value_or("-") << " " << c.display.value_or("-");
  }
}

TEST(decide, AsksTheContextsHyprland) {
  const auto use_hyprland = [](const LaunchContext& ctx) {
    return session::decide(ctx).kind() == session::DesktopKind::hyprland;
  };
  FakeHyprctl fake;
  LaunchContext ctx{.hyprctl = fake.hyprctl()};
  EXPECT_TRUE(use_hyprland(ctx));
  // The same working hyprctl is passed in, so only the platform can turn the answer to false.
  EXPECT_FALSE(use_hyprland(LaunchContext{.platform = Platform::windows, .hyprctl = fake.hyprctl()}));
  // The signature is removed from the hyprctl's own environment, not from ctx.env; without it the
  // session no longer counts as Hyprland.
  ctx.hyprctl.env.erase("HYPRLAND_INSTANCE_SIGNATURE");
  EXPECT_FALSE(use_hyprland(ctx));
}

TEST(profiles_dir, FollowsTheContextsDataFolderAndHome) {
  EXPECT_EQ(profiles_dir(LaunchContext{.env = {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}}}),
            fs::path("/data") / "Quenrick" / "profiles");
  EXPECT_EQ(profiles_dir(LaunchContext{.env = {{"HOME", "/home/ann"}}}),
            fs::path("/home/ann/.local/share") / "Quenrick" / "profiles");
}

// A folder of browser profiles of its own, and helpers to fill it.
class SharedProfile : public ::testing::Test {
 protected:
  fs::path profiles() const { return dir / "data" / "Quenrick" / "profiles"; }
  fs::path shared() const { return profiles() / "shared"; }
  // The browser:: qualifier is required: inside the class the plain name finds this member, which
  // takes no arguments, and the call would not compile.
  fs::path ensure_shared_profile() const { return browser::ensure_shared_profile(profiles()); }
  std::vector<fs::path> _legacy_profile_candidates() const {
    return browser::detail::_legacy_profile_candidates(profiles());
  }
  // Empty content leaves an empty folder, which migration treats differently from one holding a
  // Preferences file.
  void legacy(const std::string& name, const std::string& content = "") const {
    fs::create_directories(profiles() / name);
    if (!content.empty()) write_file(profiles() / name / "Preferences", content);
  }

  TempDir dir;
  LogCapture log;
};

TEST_F(SharedProfile, _legacy_profile_candidates_PutsCashierFirstThenCaseInsensitiveOrder) {
  // The profiles folder doesn't exist yet, and that must give an empty list, not an error.
  EXPECT_TRUE(_legacy_profile_candidates().empty());
  for (const char* name : {"b", "Cashier", "A", "shared", "cashier", "Zulu"}) legacy(name);
  write_file(profiles() / "c", "a plain file");
  std::vector<std::string> names;
  for (const fs::path& p : _legacy_profile_candidates()) names.push_back(p.filename().string());
  // Only the exact lowercase "cashier" jumps the queue; "Cashier" is sorted between "b" and "Zulu"
  // like any other name. The target folder "shared" and the plain file "c" are left out.
  EXPECT_THAT(names, ElementsAre("cashier", "A", "b", "Cashier", "Zulu"));
}

TEST_F(SharedProfile, ensure_shared_profile_CreatesItOnceWithoutLegacyFolders) {
  write_file(profiles().parent_path() / "unrelated.txt", "x");
  write_file(profiles() / "cashier", "a plain file is never a profile");
  EXPECT_EQ(ensure_shared_profile(), shared());
  EXPECT_TRUE(fs::is_directory(shared()));
  EXPECT_THAT(log.lines(), ElementsAre("INFO Created shared browser profile at " + shared().string()));
  EXPECT_EQ(ensure_shared_profile(), shared());
  // Still one line after two calls: the second finds the folder and logs nothing.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(SharedProfile, ensure_shared_profile_LeavesAnExistingProfileAlone) {
  // Even an empty shared folder blocks migration, so the old cashier data must stay where it was.
  fs::create_directories(shared());
  legacy("cashier", "old");
  EXPECT_EQ(ensure_shared_profile(), shared());
  EXPECT_TRUE(fs::is_empty(shared()));
  EXPECT_EQ(read_file(profiles() / "cashier" / "Preferences"), "old");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SharedProfile, ensure_shared_profile_MigratesTheFirstNonEmptyLegacyFolder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> folders;  // name, content ("" for an empty folder)
    const char* migrated;
  };
  // Cashier wins over aaa, but the capitalised Cashier has no priority and loses to it. In the
  // last case alpha sorts first yet is empty, so Zulu is migrated.
  const Case cases[] = {
      {{{"aaa", "a"}, {"cashier", "c"}}, "cashier"},
      {{{"Cashier", "C"}, {"aaa", "a"}}, "aaa"},
      {{{"alpha", ""}, {"Zulu", "z"}}, "Zulu"},
  };
  for (const Case& c : cases) {
    // The shared folder made by the previous case would otherwise end the next call before any
    // migration.
    fs::remove_all(profiles());
    for (const auto& [name, content] : c.folders) legacy(name, content);
    EXPECT_EQ(ensure_shared_profile(), shared());
    for (const auto& [name, content] : c.folders) {
      if (name == c.migrated) {
        EXPECT_FALSE(fs::exists(profiles() / name));
        EXPECT_EQ(read_file(shared() / "Preferences"), content);
      } else {
        EXPECT_TRUE(fs::is_directory(profiles() / name)) << name << " should stay where it is";
      }
    }
    EXPECT_TRUE(log.contains(std::string("INFO Migrated browser profile ") + c.migrated + " -> shared"));
  }
}

// Makes a folder immutable (it can be read, but not renamed, nor emptied) until the guard ends.
class Immutable {
 public:
  explicit Immutable(const fs::path& folder) : folder_(folder) { ok_ = set(true); }
  // The flag has to be cleared before the temporary folder is deleted. The guard is local to the
  // test body, so it ends before the fixture's members do. If setting the flag failed, there is
  // nothing to undo.
  ~Immutable() {
    if (ok_) set(false);
  }
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // The short circuit matters: after a failed read, flags would not hold the folder's real
    // attributes, and writing them back could wipe others.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  fs::path folder_;
  bool ok_ = false;
};

TEST_F(SharedProfile, ensure_shared_profile_CopiesAFolderThatCannotBeRenamed) {
  // Fill the folder before the guard starts, since an immutable folder accepts no new entries.
  legacy("cashier", "c");
  Immutable guard(profiles() / "cashier");
  if (!guard.ok()) GTEST_SKIP() << "needs a file system and privileges that allow immutable folders";
  EXPECT_EQ(ensure_shared_profile(), shared());
  EXPECT_EQ(read_file(shared() / "Preferences"), "c");
  // The complete copy is kept even though the old folder could not be emptied.
  EXPECT_EQ(read_file(profiles() / "cashier" / "Preferences"), "c");
  EXPECT_TRUE(log.contains("INFO Migrated browser profile cashier -> shared"));
}

TEST_F(SharedProfile, ensure_shared_profile_SkipsAFolderThatCannotBeMoved) {
  legacy("cashier", "c");
  legacy("zulu", "z");
  // A named pipe cannot be copied, so the copy of the renamed-proof folder fails part-way.
  ASSERT_EQ(::mkfifo((profiles() / "cashier" / "pipe").c_str(), 0600), 0);
  Immutable guard(profiles() / "cashier");
  if (!guard.ok()) GTEST_SKIP() << "needs a file system and privileges that allow immutable folders";
  EXPECT_EQ(ensure_shared_profile(), shared());
  EXPECT_EQ(read_file(shared() / "Preferences"), "z");
  // The failed copy must leave nothing behind, or zulu's profile would be mixed with parts of
  // cashier's.
  EXPECT_FALSE(fs::exists(shared() / "pipe"));
  EXPECT_FALSE(fs::exists(profiles() / "zulu"));
  EXPECT_TRUE(fs::exists(profiles() / "cashier" / "pipe"));
  const auto lines = log.lines();
  // One line per attempt: cashier's failure is logged and the search moves on to zulu, without a
  // "Created" line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], StartsWith("INFO Could not migrate profile cashier: "));
  EXPECT_EQ(lines[1], "INFO Migrated browser profile zulu -> shared");
}

}  // namespace
}  // namespace tavelo::browser
