// The interface to the Hyprland compositor: every request runs `hyprctl` and reads its status and
// output. Nothing is kept between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/platform/clock.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/process.hpp"

namespace tavelo::hyprland {

// How the program reaches the compositor: the environment it reads (HYPRLAND_INSTANCE_SIGNATURE,
// and PATH to find hyprctl), the runner of `hyprctl` (the arguments go after the program name, each
// as one argument; the exit status is not judged; a failure to start propagates) and the clock of
// the waits.
struct Hyprctl {
  Environment env;
  std::function<process::Result(const std::vector<std::string>& args, const process::RunOptions& options)> run;
  Clock clock;
};

// The running program's: its environment, `hyprctl` searched on PATH, the system clock.
Hyprctl system_hyprctl();

// One window as `hyprctl -j clients` reports it; handed to callers unchanged.
using Client = nlohmann::json;

struct MonitorDescription {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string name{};
  bool is_primary = false;
  bool operator==(const MonitorDescription&) const = default;
};

using Version = std::tuple<int, int, int>;

// A client object, a process id, or (for focus_window only) an address text.
using WindowRef = std::variant<Client, long, std::string>;

inline constexpr double DEFAULT_WAIT_SECONDS = 12.0;
// The longest JSON reply that is parsed: a monitor or a window takes about a KB.
inline constexpr std::size_t MAX_REPLY_BYTES = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds POLL_INTERVAL{150};

// A client's members as every part of the program reads them: its trimmed "address" (empty when it
// has none) and its "pid" (0 when it has none; a value that is not a whole number fails).
std::string client_address(const Client& client);
long client_pid(const Client& client);

bool available();
Version version();
// The configuration language that `hyprctl status` reports ("lua", "hyprlang"); empty when the
// status cannot be read or names none.
std::string config_provider();
// Lua dispatch exactly from Hyprland 0.55 on with a Lua configuration; classic dispatch otherwise
// (older versions, a classic configuration, a status that cannot be read).
bool uses_lua_dispatch();
// The one place that starts `hyprctl`: the arguments go after the program name, each as one argument.
// The exit status is not judged here; a failure to start it propagates.
process::Result _run_hyprctl(const std::vector<std::string>& args, process::RunOptions options = {});
// Evaluates one Lua text. Returns false when the compositor refuses to evaluate Lua at all (a
// classic configuration, or a hyprctl without "eval"); fails with hyprctl's message when it ends
// with a non-zero exit status.
bool eval_lua(const std::string& code);
std::vector<MonitorDescription> list_monitor_dicts();
std::vector<Client> list_clients();
std::set<std::string> client_addresses();
std::set<std::string> client_addresses(const std::vector<Client>& clients);
std::optional<Client> wait_for_window(long pid, const std::string& class_name = {},
                                      double timeout = DEFAULT_WAIT_SECONDS);
std::optional<Client> wait_for_new_window(const std::set<std::string>& before_addresses,
                                          std::optional<long> pid = std::nullopt, const std::string& class_name = {},
                                          double timeout = DEFAULT_WAIT_SECONDS);
std::set<long> _descendant_pids(long root);
std::string _window_selector(const WindowRef& client_or_pid);
// Moves the window to the monitor and gives it its full-screen or maximized state: the state is read
// from the client list after the move and the state command sent only when it differs, so placing
// twice changes nothing the first placement set. Under classic dispatch the window is left
// focused. A Lua failure raises hyprctl's message.
void place_window(const WindowRef& client_or_pid, const std::string& monitor_name,
                  const std::string& window_mode = "fullscreen");
void float_and_center(long pid, const std::string& monitor_name = {});
void focus_monitor(const std::string& monitor_name);
// Focuses a window; whatever the compositor answers, nothing is raised.
void focus_window(const WindowRef& client_or_pid);
void reload();
std::string config_errors();

// How commands reach the compositor: Lua texts through `hyprctl eval` (see uses_lua_dispatch), or
// dispatcher texts through `hyprctl dispatch`. An eval that the compositor refuses is sent again
// in the classic style.
enum class Dispatch { classic, lua };

// The command texts, built in this one place. Monitor names are escaped for Lua strings in the
// Lua texts and sent unchanged in the classic ones; selectors are never escaped. The classic
// dispatchers movewindow, fullscreenstate and centerwindow act on the focused window and take no
// selector: the operations focus the window first ("focuswindow {selector}").
std::string move_text(const std::string& selector, const std::string& monitor_name, Dispatch style);
std::string window_mode_text(const std::string& selector, bool maximized, Dispatch style);
std::string float_text(const std::string& selector, Dispatch style);
std::string center_text(const std::string& selector, Dispatch style);
std::string focus_monitor_text(const std::string& monitor_name, Dispatch style);
std::string focus_window_text(const std::string& selector, Dispatch style);

// Pure parts, tested on their own. Replies longer than MAX_REPLY_BYTES or nested deeper than
// json_read::MAX_DEPTH count as unusable: parse_monitors fails with "hyprctl monitors returned
// unexpected JSON.", parse_clients gives no clients.
Version parse_version(std::string_view output);
std::vector<MonitorDescription> parse_monitors(std::string_view json_text);
std::vector<Client> parse_clients(std::string_view json_text);
std::string parse_config_provider(std::string_view status_output);
std::string lua_string(std::string_view text);  // backslashes doubled, then quotes escaped

}  // namespace tavelo::hyprland
