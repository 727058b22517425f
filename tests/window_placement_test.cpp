/*
 * Checks how the window of a freshly started browser is found among a desktop's windows, and where
 * it is first put on a monitor. The pure functions are run through tables of inputs and results,
 * with windows made by two small helpers. The waiting tests feed lists from a scripted desktop to
 * the polling loop, and a manual clock records its sleeps, so a wait of 12 s passes without real
 * time. A window counts as the screen's when its id was not there before and its process is one of
 * the browser's; the profile in its instance name then decides between several.
 */
#include "core/placement/window_placement.hpp"

#include "support/manual_clock.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace tavelo::window_placement {
namespace {

const std::filesystem::path kProfile = "/home/pos/.local/share/Quenrick/profiles/shared";

// The pid 10 has to agree with the {10} given to pick_new_window and with kOurs below; with
// another number these windows would count as strangers.
WindowInfo window(WindowId id, std::string instance, std::string class_name = "pos-x") {
  return WindowInfo{.id = id, .instance = std::move(instance), .class_name = std::move(class_name), .pid = 10};
}

// A window of a process that is not the screen's browser's.
WindowInfo stranger(WindowId id, std::string instance, long pid = 4242) {
  WindowInfo info = window(id, std::move(instance));
  info.pid = pid;
  return info;
}

TEST(WindowPlacementTest, inside_of_is_centred_in_the_monitor_and_smaller) {
  // Width and height are halved, rounding down, and the rest is split evenly around them. For the
  // monitor {-801, -600, 801, 601} that gives 400 by 300, moved in by 200 and 150 to -601, -450.
  // The 1 by 1 monitor shows the lower limit: a side never becomes 0.
  const std::pair<Rect, Rect> cases[] = {
      {{0, 0, 1280, 800}, {320, 200, 640, 400}},
      {{1280, 0, 1024, 768}, {1536, 192, 512, 384}},
      {{-801, -600, 801, 601}, {-601, -450, 400, 300}},
      {{5, 5, 1, 1}, {5, 5, 1, 1}},
  };
  for (const auto& [monitor, inside] : cases) EXPECT_EQ(inside_of(monitor), inside) << monitor.x << "," << monitor.y;
}

TEST(WindowPlacementTest, pick_new_window) {
  const std::string ours = "chromium (" + kProfile.string() + ")";
  struct Case {
    const char* what;
    std::set<WindowId> before;
    std::vector<WindowInfo> now;
    std::optional<WindowId> expected;
  };
  // Being new and belonging to process 10 are both required, whatever the names say: window 12
  // names the profile but has pid 4242, so nothing is picked. Among those left, a window naming
  // the profile comes before list order; without one the first wins, as 7 does before 8.
  const Case cases[] = {
      {"nothing new", {1, 2}, {window(1, ours), window(2, "xterm")}, std::nullopt},
      {"the new window of the profile", {1}, {window(1, ours), window(2, ours)}, 2},
      {"the profile's window wins over an earlier stranger", {1}, {window(3, "xterm"), window(2, ours)}, 2},
      {"another profile is a stranger",
       {},
       {window(4, "chromium (/tmp/other)"), window(5, "google-chrome (" + kProfile.string() + ")")},
       5},
      {"a profile that only starts the same does not match",
       {},
       {window(6, "chromium (" + kProfile.string() + "-old)")},
       6},
      {"no window names a profile: the first new one",
       {1},
       {window(1, "a"), window(7, "Chrome_WidgetWin_1"), window(8, "b")},
       7},
      {"the same class is not enough when the window is old", {9}, {window(9, ours, "pos-cashier")}, std::nullopt},
      {"another program's new window is never the screen's",
       {1},
       {window(1, ours), stranger(11, "xterm"), stranger(12, ours)},
       std::nullopt},
      {"a window without a process is nobody's", {}, {stranger(13, ours, 0)}, std::nullopt},
      {"a stranger listed first is passed over", {}, {stranger(14, "xterm"), window(15, "Chrome_WidgetWin_1")}, 15},
  };
  for (const Case& c : cases) {
    auto picked = pick_new_window(c.before, c.now, kProfile, {10});
    // Stops the test on a mismatch, so that c.expected surely holds a value where it is read
    // below.
    ASSERT_EQ(picked.has_value(), c.expected.has_value()) << c.what;
    if (picked) {
      EXPECT_EQ(picked->id, *c.expected) << c.what;
    }
  }
}

TEST(WindowPlacementTest, belongs_to_profile_needs_the_whole_folder) {
  EXPECT_TRUE(belongs_to_profile(window(1, "chromium (" + kProfile.string() + ")"), kProfile));
  // A program name must stand before the bracket, and the folder must fill the brackets from the
  // start: "/x" in front of it is another folder.
  EXPECT_FALSE(belongs_to_profile(window(1, "(" + kProfile.string() + ")"), kProfile));
  EXPECT_FALSE(belongs_to_profile(window(1, "chromium"), kProfile));
  EXPECT_FALSE(belongs_to_profile(window(1, "chromium (/x" + kProfile.string() + ")"), kProfile));
}

// The processes of the screen's browser in these tests: the windows of window() belong to them.
const ProcessSet kOurs = [] { return std::set<long>{10}; };

// A desktop that shows one more list of windows at each poll.
class ScriptedDesktop : public Desktop {
 public:
  explicit ScriptedDesktop(std::deque<std::vector<WindowInfo>> polls) : polls_(std::move(polls)) {}
  std::vector<WindowInfo> client_windows() override {
    ++calls;
    // The last list stays and is repeated for every later poll, so a test may poll longer than its
    // script. The script needs at least one list, as front() of an empty deque is undefined.
    if (polls_.size() > 1) {
      // Copied first, because pop_front() destroys the element.
      auto front = polls_.front();
      polls_.pop_front();
      return front;
    }
    return polls_.front();
  }
  void place(WindowId, const Rect&, WindowMode) override {}
  void activate(WindowId) override {}
  int calls = 0;

 private:
  std::deque<std::vector<WindowInfo>> polls_;
};

TEST(WindowPlacementTest, wait_for_new_window_polls_until_the_window_appears) {
  const std::string ours = "chromium (" + kProfile.string() + ")";
  ScriptedDesktop desktop({{window(1, ours)}, {window(1, ours)}, {window(1, ours), window(2, ours)}});
  const testing::ManualClock clock;
  auto found = wait_for_new_window(desktop, {1}, kProfile, kOurs, clock.clock(), 12.0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 2u);
  // The first poll comes before any sleep: three polls, two sleeps.
  EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.15, 0.15}));
}

// Another program's window that appears while the screen's is awaited is passed over; a window of
// a browser child that the first look at the processes has not seen yet is found at the next.
TEST(WindowPlacementTest, wait_for_new_window_takes_only_a_window_of_the_screens_processes) {
  const std::string ours = "chromium (" + kProfile.string() + ")";
  ScriptedDesktop desktop({{window(1, ours)},
                           {window(1, ours), stranger(2, "xterm", 77)},
                           {window(1, ours), stranger(2, "xterm", 77), stranger(3, ours, 11)}});
  const testing::ManualClock clock;
  // Looks one to three give only process 10 and the fourth adds 11. Window 3 is still listed then
  // because the desktop repeats its last list.
  int looks = 0;
  // The child 11 shows up in the second look at the processes only, after its window was listed.
  const ProcessSet processes = [&] { return ++looks < 4 ? std::set<long>{10} : std::set<long>{10, 11}; };
  auto found = wait_for_new_window(desktop, {1}, kProfile, processes, clock.clock(), 12.0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 3u);
  EXPECT_EQ(looks, 4);

  // Window 2 names the profile but belongs to process 77, so the wait runs out.
  ScriptedDesktop strangers_only({{window(1, ours)}, {window(1, ours), stranger(2, ours, 77)}});
  EXPECT_FALSE(wait_for_new_window(strangers_only, {1}, kProfile, kOurs, clock.clock(), 3.0));
}

TEST(WindowPlacementTest, wait_for_new_window_gives_up_at_the_deadline) {
  ScriptedDesktop desktop({{window(1, "a")}});
  const testing::ManualClock clock;
  EXPECT_FALSE(wait_for_new_window(desktop, {1}, kProfile, kOurs, clock.clock(), 0.0));
  // With no time allowed the desktop is not even asked, so the 80 calls counted below all come
  // from the second wait: 12 / 0.15 = 80.
  EXPECT_EQ(desktop.calls, 0);
  // The default wait: polls every 0.15 s until 12 s have passed.
  EXPECT_FALSE(wait_for_new_window(desktop, {1}, kProfile, kOurs, clock.clock()));
  EXPECT_EQ(desktop.calls, 80);
  EXPECT_DOUBLE_EQ(clock.elapsed(), 12.0);
}

TEST(WindowPlacementTest, open_desktop_needs_a_window_manager_that_keeps_the_client_list) {
  EXPECT_EQ(open_desktop({}), nullptr);
  // An empty DISPLAY counts the same as a missing one.
  EXPECT_EQ(open_desktop({{"DISPLAY", ""}}), nullptr);
  // The test display runs no window manager: no window could ever be found there.
  const char* test_display = std::getenv("TAVELO_TEST_DISPLAY");
  if (!test_display || !*test_display) GTEST_SKIP() << "needs the Xvfb display of scripts/with-test-services.sh";
  EXPECT_EQ(open_desktop({{"DISPLAY", test_display}}), nullptr);
}

}  // namespace
}  // namespace tavelo::window_placement
