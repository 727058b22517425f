/*
 * Checks where the program finds its per-user data folder, the home folder, its logs, its launcher
 * and its own executable. Most functions take the platform, environment and home as arguments, so
 * the Windows rules are tested on a Linux host without touching real settings. Where the running
 * process itself matters, a test starts this same test program again through popen, with a filter
 * that selects print_executable_dir, and searches the child's output for the line that test
 * prints.
 */
#include "core/platform/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"
#include "tavelo/build_settings.hpp"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(PathsTest, data_root_and_profiles_dir) {
  struct Case {
    Platform platform;
    Environment env;
    fs::path expected_profiles;
  };
  const fs::path home = "/home/pos";
  // Each row adds or changes one variable against a fixed home. Names are matched without regard
  // to case on Windows, so LocalAppData counts, and a variable of the other platform has no
  // effect. "C:rel" has a drive but no root, so it is as relative as "AppData" and the home is
  // used. Drive and network paths must be recognised as absolute by Windows rules, although the
  // host's own fs::path would call them relative.
  const Case cases[] = {
      {Platform::other, {}, "/home/pos/.local/share/Quenrick/profiles"},
      {Platform::other, {{"XDG_DATA_HOME", ""}}, "/home/pos/.local/share/Quenrick/profiles"},
      {Platform::other, {{"XDG_DATA_HOME", "/srv/pos"}}, "/srv/pos/Quenrick/profiles"},
      // Relative values are ignored: they would name a folder under the working folder.
      {Platform::other, {{"XDG_DATA_HOME", "rel"}}, "/home/pos/.local/share/Quenrick/profiles"},
      {Platform::other, {{"XDG_DATA_HOME", "./srv"}}, "/home/pos/.local/share/Quenrick/profiles"},
      {Platform::other, {{"LOCALAPPDATA", "/ignored"}}, "/home/pos/.local/share/Quenrick/profiles"},
      {Platform::windows, {}, "/home/pos/AppData/Local/Quenrick/profiles"},
      {Platform::windows,
       {{"LocalAppData", "C:\\Users\\pos\\AppData\\Local"}},
       fs::path("C:\\Users\\pos\\AppData\\Local") / "Quenrick" / "profiles"},
      {Platform::windows, {{"LOCALAPPDATA", "\\\\srv\\pos"}}, fs::path("\\\\srv\\pos") / "Quenrick" / "profiles"},
      {Platform::windows, {{"LOCALAPPDATA", "AppData"}}, "/home/pos/AppData/Local/Quenrick/profiles"},
      {Platform::windows, {{"LOCALAPPDATA", "C:rel"}}, "/home/pos/AppData/Local/Quenrick/profiles"},
      {Platform::windows, {{"XDG_DATA_HOME", "/srv/pos"}}, "/home/pos/AppData/Local/Quenrick/profiles"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths::profiles_dir(c.platform, c.env, home), c.expected_profiles) << c.expected_profiles;
  }
}

TEST(PathsTest, home_dir_follows_the_platform) {
  EXPECT_EQ(home_dir(Platform::other, {{"HOME", "/home/pos"}}), "/home/pos");
  // The lower-case name is still found, and it wins over HOME, which Windows does not need here.
  EXPECT_EQ(home_dir(Platform::windows, {{"userprofile", "C:/Users/pos"}, {"HOME", "/x"}}), "C:/Users/pos");
  EXPECT_EQ(home_dir(Platform::windows, {{"HOMEDRIVE", "D:"}, {"HOMEPATH", "/Users/pos"}}), "D:/Users/pos");
  // A relative or empty value is passed over: the account's home elsewhere, HOMEDRIVE and HOMEPATH on
  // Windows, or none at all.
  for (const char* relative : {"", "home/pos", "."})
    EXPECT_EQ(home_dir(Platform::other, {{"HOME", relative}}), account_home_dir()) << relative;
  // The relative USERPROFILE does not stop the search: "D:" and "\pos" are put together as text,
  // giving "D:\pos".
  EXPECT_EQ(home_dir(Platform::windows, {{"USERPROFILE", "Users\\pos"}, {"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\pos"}}),
            "D:\\pos");
  // Windows has no account lookup to fall back on in this case, so the result is an empty path,
  // which data_root must then refuse.
  EXPECT_EQ(home_dir(Platform::windows, {{"USERPROFILE", "pos"}}), fs::path());
}

// Without an absolute data folder or home, nothing is made under the working folder: one sentence.
TEST(PathsTest, data_root_without_an_absolute_home_fails_with_a_sentence) {
  EXPECT_EQ(testing::error_of([] {
              paths::data_root(Platform::other, {{"XDG_DATA_HOME", "rel"}}, {});
            }),
            "The per-user data folder is unknown: neither XDG_DATA_HOME nor the home folder is an absolute path.");
  EXPECT_EQ(testing::error_of([] { paths::data_root(Platform::windows, {}, {}); }),
            "The per-user data folder is unknown: neither LOCALAPPDATA nor the home folder is an absolute path.");
  // An absolute data folder is enough by itself, so the empty home does no harm. The result is the
  // bare base folder; profiles_dir is what adds Quenrick/profiles.
  EXPECT_EQ(paths::data_root(Platform::other, {{"XDG_DATA_HOME", "/srv"}}, {}), "/srv");
}

// A data folder that cannot be made (a file in the way) is said in a sentence of our own.
TEST(PathsTest, create_data_folder_says_what_it_could_not_make) {
  TempDir tmp;
  // With a plain file as a parent, creating anything below it fails with the system's "Not a
  // directory", which ends the expected sentence.
  testing::write_file(tmp / "data", "a file where the folder should be");
  EXPECT_EQ(
      testing::error_of([&] { paths::create_data_folder(tmp / "data" / "Quenrick" / "profiles"); }),
      "Cannot create the data folder " + (tmp / "data" / "Quenrick" / "profiles").string() + ": Not a directory.");
  // Neither folder exists yet, so the missing parent has to be made as well.
  paths::create_data_folder(tmp / "made" / "profiles");
  EXPECT_TRUE(fs::is_directory(tmp / "made" / "profiles"));
}

TEST(PathsTest, profiles_dir_reads_the_environment_at_each_call) {
  TempDir tmp;
  testing::ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
  EXPECT_EQ(paths::profiles_dir(), tmp / "Quenrick" / "profiles");
  // The second guard changes the variable while the first is still alive, so a folder remembered
  // from the first call would fail the next check. The guards are destroyed in reverse order, the
  // second one first.
  testing::ScopedEnv xdg2("XDG_DATA_HOME", (tmp / "other").string());
  EXPECT_EQ(paths::profiles_dir(), tmp / "other" / "Quenrick" / "profiles");
}

// Builds a time point from a UTC calendar date and clock time. The sum has a resolution of seconds
// and converts implicitly to the finer one of system_clock.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// The day stands before the month: 22 October 2026 gives 2026, 22, 10. Names therefore do not sort
// by date: 1 April, 20260104, comes before 5 March, 20260503.
TEST(PathsTest, log_file_name_is_year_day_month_of_the_local_date) {
  // The tests run with TZ=UTC.
  EXPECT_EQ(paths::log_file_name(utc(2026, 10, 22, 12, 0, 0)), "20262210.log");
  // This time and the next are two seconds apart on either side of midnight, so the name must
  // change between them.
  EXPECT_EQ(paths::log_file_name(utc(2026, 3, 5, 23, 59, 59)), "20260503.log");
  EXPECT_EQ(paths::log_file_name(utc(2026, 3, 6, 0, 0, 1)), "20260603.log");
  EXPECT_EQ(paths::log_file_name(utc(2026, 12, 31, 23, 59, 59)), "20263112.log");
  EXPECT_EQ(paths::log_file_name(utc(2027, 1, 1, 0, 0, 0)), "20270101.log");
}

TEST(PathsTest, launcher_path_prefers_the_program_when_packaged_or_present) {
  TempDir tmp;
  // The folder is still empty: a packaged build names its program without looking for it, while a
  // development build falls back to the script.
  EXPECT_EQ(paths::launcher_path(Platform::other, BuildKind::packaged, tmp.path()), tmp / "tavelo");
  EXPECT_EQ(paths::launcher_path(Platform::windows, BuildKind::packaged, tmp.path()), tmp / "tavelo.exe");
  EXPECT_EQ(paths::launcher_path(Platform::other, BuildKind::development, tmp.path()), tmp / "open.sh");
  EXPECT_EQ(paths::launcher_path(Platform::windows, BuildKind::development, tmp.path()), tmp / "open.bat");
  // Empty files will do, since only their presence counts. Both names exist from here on, so the
  // platform alone decides which is chosen.
  testing::write_file(tmp / "tavelo", "");
  testing::write_file(tmp / "tavelo.exe", "");
  EXPECT_EQ(paths::launcher_path(Platform::other, BuildKind::development, tmp.path()), tmp / "tavelo");
  EXPECT_EQ(paths::launcher_path(Platform::windows, BuildKind::development, tmp.path()), tmp / "tavelo.exe");
}

TEST(PathsTest, development_build_lives_in_the_project_root) {
  // The paths below hold for a development build only, so any other kind ends the test here.
  ASSERT_EQ(paths::build_kind(), BuildKind::development);
  const fs::path root = fs::canonical(testing::harness_env("TAVELO_TEST_SOURCE_DIR"));
  EXPECT_EQ(paths::app_dir(), root);
  EXPECT_EQ(paths::config_path(), root / "config.json");
  EXPECT_EQ(paths::example_config_path(), root / "config.example.json");
  EXPECT_EQ(paths::logs_dir(), root / "log");
  // The file name depends on the current date, so only its folder is compared.
  EXPECT_EQ(paths::log_path().parent_path(), root / "log");
  EXPECT_TRUE(fs::exists(root / "src" / "core"));
}

TEST(PathsTest, executable_dir_resolves_symbolic_links) {
  // A link to this test program placed elsewhere still names the directory of the real file.
  TempDir tmp;
  const fs::path real = fs::canonical("/proc/self/exe");
  fs::create_symlink(real, tmp / "linked-test");
  const std::string command = (tmp / "linked-test").string() + " --gtest_filter=PathsTest.print_executable_dir";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096] = {};
  std::string output;
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  // The child also prints the test framework's own lines, hence a search instead of a comparison.
  // The line end in the pattern makes the whole path match: a longer path that merely starts the
  // same way would not pass.
  EXPECT_NE(output.find("executable_dir=" + real.parent_path().string() + "\n"), std::string::npos) << output;
}

// An update may put a new file in place of a running program: its folder is still its own. A copy
// of this test program replaces its own file before it asks.
TEST(PathsTest, executable_dir_survives_the_file_being_replaced) {
  TempDir tmp;
  fs::create_directories(tmp / "install");
  // A real copy, not a link, so that the child replaces this file and leaves the running test
  // program alone.
  fs::copy_file(fs::canonical("/proc/self/exe"), tmp / "install" / "copy");
  fs::permissions(tmp / "install" / "copy", fs::perms::owner_all);
  const std::string command =
      (tmp / "install" / "copy").string() + " --gtest_filter=PathsTest.print_executable_dir --replace-own-file-first";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096] = {};
  std::string output;
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // pclose waits for the child and gives its exit status; zero means that its replacement step and
  // its test ended without a failure.
  EXPECT_EQ(pclose(pipe), 0) << output;
  EXPECT_NE(output.find("executable_dir=" + fs::canonical(tmp / "install").string() + "\n"), std::string::npos)
      << output;
  // Proves that the replacement took place; without it the folder check would pass even if the
  // child had ignored the flag.
  EXPECT_EQ(testing::read_file(tmp / "install" / "copy"), "new program");
}

// Run by the tests above in a child process.
TEST(PathsTest, print_executable_dir) {
  // In an ordinary run the flag is absent, so the test just prints its line and checks nothing.
  for (const std::string& arg : ::testing::internal::GetArgvs()) {
    if (arg != "--replace-own-file-first") continue;
    // The path must be read before the rename: afterwards Linux reports the old file with "
    // (deleted)" after its name.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // Linux refuses to write into a program file that is running. A new file renamed over it only
    // changes the folder entry, and the process goes on with the old file.
    testing::write_file(self.parent_path() / "new", "new program");
    fs::rename(self.parent_path() / "new", self);
  }
  std::printf("executable_dir=%s\n", paths::executable_dir().c_str());
}

}  // namespace
}  // namespace tavelo
