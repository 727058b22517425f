// The interface to the Hyprland compositor: every request runs `hyprctl` through a `Hyprctl` and
// reads its status and output. Replies are read once into the records below; nothing is kept
// between calls.
#pragma once

#include <cstddef>
#include <functional>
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
#include "core/vocabulary/screens.hpp"

namespace tavelo::hyprland {

// How the program reaches the compositor: the environment it reads (HYPRLAND_INSTANCE_SIGNATURE,
// and PATH to find hyprctl), the runner of `hyprctl` (the arguments go after the program name, each
// as one argument; the exit status is not judged; a failure to start propagates, and a run past the
// options' deadline or output limit throws process::LimitError) and the clock of the waits and of
// the pauses before a request is asked again.
struct Hyprctl {
  Environment env;
  std::function<process::Result(const std::vector<std::string>& args, const process::RunOptions& options)> run;
  Clock clock;
};

// The running program's: its environment, `hyprctl` searched on PATH, the system clock.
Hyprctl system_hyprctl();

// A window's full-screen state: the compositor's own mode ("fullscreen") and the one told to the
// client ("fullscreenClient").
struct FullscreenState {
  long long internal = 0;
  long long client = 0;
  bool operator==(const FullscreenState&) const = default;
};

// One window as `hyprctl -j clients` reports it.
struct Client {
  std::string address{};     // trimmed; empty when it has none
  long pid = 0;              // 0 when it has none; read it through client_pid (see pid_error)
  std::string class_name{};  // "class"; empty when it has none
  std::optional<int> monitor{};
  // Both members when both are whole JSON numbers; none otherwise (older versions report a yes/no).
  std::optional<FullscreenState> fullscreen{};
  // The sentence that reading the pid fails with when the reply's "pid" is not a whole number:
  // only the lookups that need the pid fail, as they would with the reply in hand.
  std::string pid_error{};
  bool operator==(const Client&) const = default;
};

using Version = std::tuple<int, int, int>;

// A client, a process id, or (for focus_window only) an address text.
using WindowRef = std::variant<Client, long, std::string>;

inline constexpr double DEFAULT_WAIT_SECONDS = 12.0;
// The longest reply that is read or parsed: a monitor or a window takes about a KB. A hyprctl that
// writes more is ended and the request fails.
inline constexpr std::size_t MAX_REPLY_BYTES = 4 * 1024 * 1024;
// The longest a hyprctl run may take before it is ended and the request fails: hyprctl gives up on
// a compositor that does not answer after 5 seconds by itself.
inline constexpr double HYPRCTL_TIMEOUT_SECONDS = 10.0;
inline constexpr double POLL_SECONDS = 0.15;
// hyprctl's answer when the compositor did not answer in time (exit status 6). Such a request is
// asked IPC_ATTEMPTS times in all, IPC_RETRY_SECONDS apart, before its answer counts.
inline constexpr std::string_view IPC_TIMEOUT_TEXT = "Hyprland IPC didn't respond in time";
inline constexpr int IPC_TIMEOUT_STATUS = 6;
inline constexpr int IPC_ATTEMPTS = 3;
inline constexpr double IPC_RETRY_SECONDS = 0.5;

// The client's pid; fails with its pid_error when the reply's "pid" was not a whole number.
long client_pid(const Client& client);

bool available(const Hyprctl& hyprctl);
Version version(const Hyprctl& hyprctl);
// The configuration language that `hyprctl status` reports ("lua", "hyprlang"); empty when the
// status cannot be read or names none.
std::string config_provider(const Hyprctl& hyprctl);

// How commands reach the compositor: Lua texts through `hyprctl eval`, or dispatcher texts through
// `hyprctl dispatch`.
enum class Dispatch { classic, lua };

// The style the compositor takes, and whether it said so. It says so by its version (before 0.55
// classic only; from 0.57 Lua only, as 0.57 reads every configuration as Lua) or, in between, by the
// configuration language of its status. When neither answers, Lua is tried first and a Lua text
// that the compositor refuses goes out again in the classic style; on a compositor that has said
// its style, a refused text is a failure and the other style is never sent.
struct DispatchStyle {
  Dispatch style = Dispatch::lua;
  bool said = false;
  bool operator==(const DispatchStyle&) const = default;
};
DispatchStyle dispatch_style(const Hyprctl& hyprctl);
bool uses_lua_dispatch(const Hyprctl& hyprctl);
// The enabled monitors, numbered from the left; fails with hyprctl's message or the parser's.
std::vector<monitors::Monitor> list_monitors(const Hyprctl& hyprctl);
// The windows; none when hyprctl fails or its reply is unusable.
std::vector<Client> list_clients(const Hyprctl& hyprctl);
std::set<std::string> client_addresses(const Hyprctl& hyprctl);
std::set<std::string> client_addresses(const std::vector<Client>& clients);
// The window of a started process: the last client of its process tree; else, when `owner` is given,
// the first new client (address not in `before_addresses`) of the owner's process tree, whatever its
// class: a browser that already runs on the profile opens the window the started process hands it,
// under its own process id and class; else the last client of the class.
std::optional<Client> wait_for_window(const Hyprctl& hyprctl, long pid, const std::string& class_name = {},
                                      double timeout = DEFAULT_WAIT_SECONDS,
                                      const std::set<std::string>& before_addresses = {},
                                      std::optional<long> owner = std::nullopt);
// The first client whose address is not in `before_addresses` and whose process belongs to the
// process tree of `pid` (the started browser) or of `owner` (the browser that runs on the profile);
// else a client without an address of the tree of `pid`. A client of another program is never
// taken. The trees are looked at afresh after every poll, so a browser child that one look has not
// seen yet is found at the next.
std::optional<Client> wait_for_new_window(const Hyprctl& hyprctl, const std::set<std::string>& before_addresses,
                                          std::optional<long> pid = std::nullopt, double timeout = DEFAULT_WAIT_SECONDS,
                                          std::optional<long> owner = std::nullopt);
// How the command texts name a window: "address:{address}" for a client with an address or an
// address text (trimmed), else "pid:{pid}".
std::string window_selector(const WindowRef& client_or_pid);
// Moves the window to the monitor and gives it its full-screen or maximized state: the state is read
// from the client list after the move and the state command sent only when it differs, so placing
// twice changes nothing the first placement set. Under classic dispatch the window is left
// focused. A Lua failure raises hyprctl's message.
void place_window(const Hyprctl& hyprctl, const WindowRef& client_or_pid, const std::string& monitor_name,
                  WindowMode mode = WindowMode::fullscreen);
void float_and_center(const Hyprctl& hyprctl, long pid, const std::string& monitor_name = {});
void focus_monitor(const Hyprctl& hyprctl, const std::string& monitor_name);
// Focuses a window; whatever the compositor answers, nothing is raised (a hyprctl that cannot start
// or goes past its limits still is).
void focus_window(const Hyprctl& hyprctl, const WindowRef& client_or_pid);
void reload(const Hyprctl& hyprctl);
std::string config_errors(const Hyprctl& hyprctl);

// The command texts, built in this one place. Monitor names are quoted as Lua strings in the
// Lua texts and sent unchanged in the classic ones; selectors are never escaped. The classic
// dispatchers movewindow, fullscreenstate and centerwindow act on the focused window and take no
// selector: the operations focus the window first ("focuswindow {selector}").
std::string move_text(const std::string& selector, const std::string& monitor_name, Dispatch style);
std::string window_mode_text(const std::string& selector, WindowMode mode, Dispatch style);
std::string float_text(const std::string& selector, Dispatch style);
std::string center_text(const std::string& selector, Dispatch style);
std::string focus_monitor_text(const std::string& monitor_name, Dispatch style);
std::string focus_window_text(const std::string& selector, Dispatch style);

// Pure parts, tested on their own. Replies longer than MAX_REPLY_BYTES or nested deeper than
// json_read::MAX_DEPTH count as unusable: parse_monitors fails with "hyprctl monitors returned
// unexpected JSON.", parse_clients gives no clients. A monitor member that is not a whole number
// fails with "hyprctl reported {value} as "{member}", which is not a whole number."
Version parse_version(std::string_view output);
std::vector<monitors::Monitor> parse_monitors(std::string_view json_text);
std::vector<Client> parse_clients(std::string_view json_text);
std::string parse_config_provider(std::string_view status_output);

}  // namespace tavelo::hyprland
