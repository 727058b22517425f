#include "core/hyprland/hyprland_detail.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "core/platform/json_read.hpp"
#include "core/platform/text.hpp"

namespace tavelo::hyprland {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

bool is_set(const json* value) { return value && json_read::truth(*value); }

bool ipc_timed_out(const process::Result& r) {
  return r.exit_status == IPC_TIMEOUT_STATUS &&
         (r.out.find(IPC_TIMEOUT_TEXT) != std::string::npos || r.err.find(IPC_TIMEOUT_TEXT) != std::string::npos);
}

// Whether a request that the compositor did not answer in time is asked again. Reads and Lua texts
// are (a Lua text only sets a state, so a late first one does no harm); a classic dispatch is not:
// its result is never looked at, and from 0.55 fullscreenstate toggles, so a late second one would
// undo the first.
enum class Repeat { on_ipc_timeout, never };

// The one place that runs hyprctl: each run within HYPRCTL_TIMEOUT_SECONDS and MAX_REPLY_BYTES (past
// either, process::LimitError propagates), and asked again while the compositor does not answer in
// time, IPC_ATTEMPTS times in all.
process::Result request(const Hyprctl& hyprctl, const std::vector<std::string>& args, process::RunOptions options = {},
                        Repeat repeat = Repeat::on_ipc_timeout) {
  options.timeout_seconds = HYPRCTL_TIMEOUT_SECONDS;
  options.max_output_bytes = MAX_REPLY_BYTES;
  process::Result r = hyprctl.run(args, options);
  for (int attempt = 1; attempt < IPC_ATTEMPTS && repeat == Repeat::on_ipc_timeout && ipc_timed_out(r); ++attempt) {
    hyprctl.clock.sleep(IPC_RETRY_SECONDS);
    r = hyprctl.run(args, options);
  }
  return r;
}

std::string not_whole_message(const char* name, const json& value) {
  return fmt::format("hyprctl reported {} as \"{}\", which is not a whole number.", value.dump(), name);
}

// A member read as a whole number: unset gives 0, a fraction is cut toward zero, a text must hold a
// decimal integer; none for anything else.
std::optional<long long> whole_number(const json* value) {
  if (!is_set(value)) return 0;
  switch (value->type()) {
    case json::value_t::boolean:
      return 1;
    case json::value_t::number_integer:
      return value->get<long long>();
    case json::value_t::number_unsigned:
      if (value->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
      return static_cast<long long>(value->get<unsigned long long>());
    case json::value_t::number_float: {
      const double d = std::trunc(value->get<double>());
      if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
      return static_cast<long long>(d);
    }
    case json::value_t::string:
      return text::parse_whole(value->get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

int int_field(const json& object, const char* name) {
  const json* value = json_read::member(object, name);
  const std::optional<long long> n = whole_number(value);
  if (!n || *n < INT_MIN || *n > INT_MAX) throw std::runtime_error(not_whole_message(name, *value));
  return static_cast<int>(*n);
}

// A member read as text: unset gives empty text, other values their JSON form.
std::string text_field(const json& object, const char* name) {
  const json* value = json_read::member(object, name);
  if (!is_set(value)) return {};
  if (value->is_string()) return value->get<std::string>();
  return value->dump();
}

// An integer member within the range of int; none for any other value.
std::optional<int> int_member(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned())
    return value->get<unsigned long long>() <= INT_MAX ? std::optional<int>(value->get<int>()) : std::nullopt;
  const long long n = value->get<long long>();
  return n >= INT_MIN && n <= INT_MAX ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
}

// One client object of the reply, each member checked for its type as it is read.
Client client_of(const json& object) {
  Client client{.address = text::trim(text_field(object, "address")),
                .class_name = text_field(object, "class"),
                .monitor = int_member(json_read::member(object, "monitor"))};
  const json* pid = json_read::member(object, "pid");
  if (const std::optional<long long> n = whole_number(pid))
    client.pid = static_cast<long>(*n);
  else
    client.pid_error = not_whole_message("pid", *pid);
  const json* internal = json_read::member(object, "fullscreen");
  const json* told = json_read::member(object, "fullscreenClient");
  if (internal && told && internal->is_number_integer() && told->is_number_integer())
    client.fullscreen = FullscreenState{internal->get<long long>(), told->get<long long>()};
  return client;
}

// One command of an operation in both styles. `focus_first` names the window that a classic text
// acts on as the focused window; it is empty when the classic text names its target itself.
// `needed`, when given, is asked right before the command would go out; false skips it.
struct Command {
  std::string lua;
  std::string classic;
  std::string focus_first;
  std::function<bool()> needed{};
};

bool skipped(const Command& command) { return command.needed && !command.needed(); }

// How an operation treats a Lua text that hyprctl evaluated with a non-zero exit status.
enum class OnFailure { raise, ignore };

// hyprctl's answers when it will not evaluate Lua: a classic configuration from 0.55 on, and a
// hyprctl that has no "eval" request.
bool refuses_lua(const process::Result& r) {
  for (const std::string* answer : {&r.out, &r.err}) {
    const std::string lowered = text::lower(*answer);
    if (lowered.find("eval is only supported with the lua config manager") != std::string::npos ||
        lowered.find("unknown request") != std::string::npos)
      return true;
  }
  return false;
}

std::string eval_failure(const process::Result& r) {
  std::string message = text::trim(r.err.empty() ? r.out : r.err);
  return message.empty() ? "hyprctl eval failed" : message;
}

// Classic texts: results are not looked at (hyprctl exits 0 for most failures anyway). The focus
// is remembered within the operation, so consecutive commands on one window focus it once.
void send_classic(const Hyprctl& hyprctl, std::vector<Command>::const_iterator first,
                  std::vector<Command>::const_iterator last) {
  std::string focused;
  for (auto command = first; command != last; ++command) {
    if (skipped(*command)) continue;
    if (!command->focus_first.empty() && command->focus_first != focused) {
      request(hyprctl, {"dispatch", focus_window_text(command->focus_first, Dispatch::classic)}, {}, Repeat::never);
      focused = command->focus_first;
    }
    request(hyprctl, {"dispatch", command->classic}, {}, Repeat::never);
  }
}

// Sends the commands of one operation in the style the compositor takes. When a compositor that has
// not said its style refuses a Lua text, that command and the rest go out as classic texts; one
// that has said it takes Lua gets no classic text, and its refusal is a failure like any other.
void send(const Hyprctl& hyprctl, const std::vector<Command>& commands, OnFailure on_failure = OnFailure::raise) {
  const DispatchStyle style = dispatch_style(hyprctl);
  if (style.style == Dispatch::classic) return send_classic(hyprctl, commands.begin(), commands.end());
  for (auto command = commands.begin(); command != commands.end(); ++command) {
    if (skipped(*command)) continue;
    const process::Result r = request(hyprctl, {"eval", command->lua});
    const bool refused = refuses_lua(r);
    if (refused && !style.said) return send_classic(hyprctl, command, commands.end());
    if ((r.exit_status != 0 || refused) && on_failure == OnFailure::raise) throw std::runtime_error(eval_failure(r));
  }
}

Command move_command(const std::string& selector, const std::string& monitor_name) {
  return {move_text(selector, monitor_name, Dispatch::lua), move_text(selector, monitor_name, Dispatch::classic),
          selector};
}

// The state that `hyprctl -j clients` reports now for the window a selector names; none when the
// window is not listed or its state is not known.
std::optional<FullscreenState> current_fullscreen_state(const Hyprctl& hyprctl, const std::string& selector) {
  const std::string_view wanted(selector);
  for (const Client& c : list_clients(hyprctl)) {
    const bool named = wanted.substr(0, 8) == "address:" ? c.address == wanted.substr(8)
                                                         : wanted == fmt::format("pid:{}", client_pid(c));
    if (named) return c.fullscreen;
  }
  return std::nullopt;
}

}  // namespace

long client_pid(const Client& client) {
  if (!client.pid_error.empty()) throw std::runtime_error(client.pid_error);
  return client.pid;
}

bool available(const Hyprctl& hyprctl) {
  const Platform platform = current_platform();
  const std::optional<std::string> signature = env_get(hyprctl.env, "HYPRLAND_INSTANCE_SIGNATURE", platform);
  return signature && !signature->empty() && process::which("hyprctl", hyprctl.env, platform).has_value();
}

Hyprctl system_hyprctl() {
  return {.env = current_environment(),
          .run =
              [](const std::vector<std::string>& args, const process::RunOptions& options) {
                std::vector<std::string> argv{"hyprctl"};
                argv.insert(argv.end(), args.begin(), args.end());
                return process::run(argv, options);
              },
          .clock = system_clock()};
}

namespace {

// The digits at the start of `text`, taken off it; empty when it starts with none.
std::string_view take_digits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  const std::string_view digits = text.substr(0, n);
  text.remove_prefix(n);
  return digits;
}

int version_number(std::string_view digits) {
  if (digits.empty()) return 0;
  int n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return ec == std::errc() ? n : INT_MAX;  // absurdly long numbers count as very large versions
}

// "{major}.{minor}" with an optional ".{patch}" at the start of the text, as a version.
std::optional<Version> version_at(std::string_view text) {
  const std::string_view major = take_digits(text);
  if (major.empty() || text.empty() || text.front() != '.') return std::nullopt;
  text.remove_prefix(1);
  const std::string_view minor = take_digits(text);
  if (minor.empty()) return std::nullopt;
  std::string_view patch;
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    patch = take_digits(text);
  }
  return Version{version_number(major), version_number(minor), version_number(patch)};
}

}  // namespace

// The first "Hyprland" followed by white space and a version. Scanned by hand, in one pass: a
// regular expression would recurse once per character of a long run of spaces or digits.
Version parse_version(std::string_view output) {
  static constexpr std::string_view name = "Hyprland";
  static constexpr std::string_view space = " \t\n\v\f\r";
  for (std::size_t at = output.find(name); at != std::string_view::npos; at = output.find(name, at + 1)) {
    std::string_view rest = output.substr(at + name.size());
    const std::size_t blanks = std::min(rest.find_first_not_of(space), rest.size());
    if (blanks == 0) continue;
    if (auto version = version_at(rest.substr(blanks))) return *version;
  }
  return {0, 0, 0};
}

Version version(const Hyprctl& hyprctl) {
  try {
    // Standard error is read only for hyprctl's own answer that the compositor is too busy.
    process::Result r = request(hyprctl, {"version"});
    if (r.exit_status != 0) return {0, 0, 0};
    return parse_version(r.out);
  } catch (const std::system_error&) {
    return {0, 0, 0};  // hyprctl could not be started
  }
}

std::string parse_config_provider(std::string_view status_output) {
  static constexpr std::string_view key = "configProvider:";
  while (!status_output.empty()) {
    const std::size_t end = std::min(status_output.find('\n'), status_output.size());
    const std::string_view line = text::trim_ascii(status_output.substr(0, end));
    if (line.substr(0, key.size()) == key) return std::string(text::trim_ascii(line.substr(key.size())));
    status_output.remove_prefix(std::min(end + 1, status_output.size()));
  }
  return {};
}

std::string config_provider(const Hyprctl& hyprctl) {
  try {
    process::Result r = request(hyprctl, {"status"});
    return r.exit_status == 0 ? parse_config_provider(r.out) : std::string();
  } catch (const std::system_error&) {
    return {};  // hyprctl could not be started
  }
}

DispatchStyle dispatch_style(const Hyprctl& hyprctl) {
  const auto [major, minor, patch] = version(hyprctl);
  const std::pair<int, int> release(major, minor);
  const bool known = release != std::pair(0, 0);
  if (release >= std::pair(0, 57)) return {Dispatch::lua, true};
  if (known && release < std::pair(0, 55)) return {Dispatch::classic, true};
  const std::string provider = config_provider(hyprctl);
  if (provider == "lua") return {Dispatch::lua, true};
  if (!provider.empty()) return {Dispatch::classic, true};
  return {Dispatch::lua, false};
}

bool uses_lua_dispatch(const Hyprctl& hyprctl) { return dispatch_style(hyprctl).style == Dispatch::lua; }

std::vector<monitors::Monitor> parse_monitors(std::string_view json_text) {
  if (json_text.size() > MAX_REPLY_BYTES) throw std::runtime_error("hyprctl monitors returned unexpected JSON.");
  json doc;
  try {
    doc = json_read::parse<json>(json_text);
  } catch (const json_read::TooDeepError&) {
    throw std::runtime_error("hyprctl monitors returned unexpected JSON.");
  }
  if (!doc.is_array()) throw std::runtime_error("hyprctl monitors returned unexpected JSON.");
  std::vector<monitors::Monitor> monitors;
  for (const json& m : doc) {
    if (!m.is_object() || is_set(json_read::member(m, "disabled"))) continue;
    monitors.push_back({.x = int_field(m, "x"),
                        .y = int_field(m, "y"),
                        .width = int_field(m, "width"),
                        .height = int_field(m, "height"),
                        .name = text_field(m, "name"),
                        .is_primary = is_set(json_read::member(m, "focused"))});
  }
  std::stable_sort(monitors.begin(), monitors.end(), [](const monitors::Monitor& a, const monitors::Monitor& b) {
    return std::tie(a.x, a.y, a.name) < std::tie(b.x, b.y, b.name);
  });
  const bool any_primary = std::any_of(monitors.begin(), monitors.end(), [](auto& m) { return m.is_primary; });
  if (!monitors.empty() && !any_primary) monitors.front().is_primary = true;
  for (std::size_t i = 0; i < monitors.size(); ++i) monitors[i].index = static_cast<int>(i);
  return monitors;
}

std::vector<monitors::Monitor> list_monitors(const Hyprctl& hyprctl) {
  process::Result r = request(hyprctl, {"-j", "monitors"});
  if (r.exit_status != 0 || text::trim(r.out).empty()) {
    std::string message = text::trim(r.err.empty() ? r.out : r.err);
    throw std::runtime_error(message.empty() ? "hyprctl monitors failed" : message);
  }
  return parse_monitors(r.out);
}

std::vector<Client> parse_clients(std::string_view json_text) {
  std::vector<Client> clients;
  if (json_text.size() > MAX_REPLY_BYTES) return clients;
  json doc;
  try {
    doc = json_read::parse<json>(json_text);
  } catch (const std::exception&) {
    return clients;  // not JSON, or nested too deep
  }
  if (!doc.is_array()) return clients;
  for (const json& c : doc)
    if (c.is_object()) clients.push_back(client_of(c));
  return clients;
}

std::vector<Client> list_clients(const Hyprctl& hyprctl) {
  process::Result r = request(hyprctl, {"-j", "clients"});
  if (r.exit_status != 0 || text::trim(r.out).empty()) return {};
  return parse_clients(r.out);
}

std::set<std::string> client_addresses(const std::vector<Client>& clients) {
  std::set<std::string> addresses;
  for (const Client& c : clients)
    if (!c.address.empty()) addresses.insert(c.address);
  return addresses;
}

std::set<std::string> client_addresses(const Hyprctl& hyprctl) { return client_addresses(list_clients(hyprctl)); }

std::optional<Client> wait_for_window(const Hyprctl& hyprctl, long pid, const std::string& class_name, double timeout,
                                      const std::set<std::string>& before_addresses, std::optional<long> owner) {
  const Clock::TimePoint deadline = hyprctl.clock.deadline_after(timeout);
  if (hyprctl.clock.now() >= deadline) return std::nullopt;
  std::set<long> pids = process::descendants(pid);
  std::set<long> owners = owner ? process::descendants(*owner) : std::set<long>{};
  while (hyprctl.clock.now() < deadline) {
    std::optional<Client> by_pid, by_owner, by_class;
    for (const Client& c : list_clients(hyprctl)) {
      if (pids.count(client_pid(c))) by_pid = c;
      if (!by_owner && owner && !c.address.empty() && !before_addresses.count(c.address) && owners.count(client_pid(c)))
        by_owner = c;
      if (!class_name.empty() && c.class_name == class_name) by_class = c;
    }
    if (by_pid) return by_pid;
    if (by_owner) return by_owner;
    if (by_class) return by_class;
    pids.merge(process::descendants(pid));
    if (owner) owners.merge(process::descendants(*owner));
    hyprctl.clock.sleep(POLL_SECONDS);
  }
  return std::nullopt;
}

std::optional<Client> wait_for_new_window(const Hyprctl& hyprctl, const std::set<std::string>& before_addresses,
                                          std::optional<long> pid, double timeout, std::optional<long> owner) {
  const Clock::TimePoint deadline = hyprctl.clock.deadline_after(timeout);
  if (hyprctl.clock.now() >= deadline) return std::nullopt;
  std::set<long> pids = pid ? process::descendants(*pid) : std::set<long>{};
  std::set<long> ours = pids;
  if (owner) ours.merge(process::descendants(*owner));
  while (hyprctl.clock.now() < deadline) {
    const std::vector<Client> clients = list_clients(hyprctl);
    for (const Client& c : clients)
      if (!c.address.empty() && !before_addresses.count(c.address) && ours.count(client_pid(c))) return c;
    for (const Client& c : clients)
      if (c.address.empty() && pids.count(client_pid(c))) return c;
    if (pid) pids.merge(process::descendants(*pid));
    ours.insert(pids.begin(), pids.end());
    if (owner) ours.merge(process::descendants(*owner));
    hyprctl.clock.sleep(POLL_SECONDS);
  }
  return std::nullopt;
}

std::string window_selector(const WindowRef& client_or_pid) {
  if (const long* pid = std::get_if<long>(&client_or_pid)) return fmt::format("pid:{}", *pid);
  if (const std::string* address = std::get_if<std::string>(&client_or_pid)) return "address:" + text::trim(*address);
  const Client& client = std::get<Client>(client_or_pid);
  if (!client.address.empty()) return "address:" + client.address;
  return fmt::format("pid:{}", client_pid(client));
}

std::string move_text(const std::string& selector, const std::string& monitor_name, Dispatch style) {
  if (style == Dispatch::classic) return "movewindow mon:" + monitor_name;
  return fmt::format(R"(hl.dispatch(hl.dsp.window.move({{  monitor = {}, window = "{}", follow = false}})))",
                     text::lua_quoted(monitor_name), selector);
}

// "set" is honoured by classic dispatch before 0.55 and by Lua; from 0.55 a classic configuration
// ignores it and toggles, which place_window guards against by reading the state first.
std::string window_mode_text(const std::string& selector, WindowMode mode, Dispatch style) {
  const bool maximized = mode == WindowMode::maximized;
  const int internal = maximized ? 1 : 2;
  const int client = maximized ? 0 : 2;
  if (style == Dispatch::classic) return fmt::format("fullscreenstate {} {} set", internal, client);
  if (maximized)
    return fmt::format(
        R"(hl.dispatch(hl.dsp.window.fullscreen_state({{  internal = {}, client = {}, action = "set", window = "{}"}})))",
        internal, client, selector);
  return fmt::format(
      R"(hl.dispatch(hl.dsp.window.fullscreen({{  mode = "fullscreen", action = "set", window = "{}"}})))", selector);
}

std::string float_text(const std::string& selector, Dispatch style) {
  if (style == Dispatch::classic) return "setfloating " + selector;
  return fmt::format(R"(hl.dispatch(hl.dsp.window.float({{  action = "set", window = "{}"}})))", selector);
}

std::string center_text(const std::string& selector, Dispatch style) {
  if (style == Dispatch::classic) return "centerwindow";
  return fmt::format(R"(hl.dispatch(hl.dsp.window.center({{ window = "{}" }})))", selector);
}

std::string focus_monitor_text(const std::string& monitor_name, Dispatch style) {
  if (style == Dispatch::classic) return "focusmonitor " + monitor_name;
  return fmt::format(R"(hl.dispatch(hl.dsp.focus({{ monitor = {} }})))", text::lua_quoted(monitor_name));
}

std::string focus_window_text(const std::string& selector, Dispatch style) {
  if (style == Dispatch::classic) return "focuswindow " + selector;
  return fmt::format(R"(hl.dispatch(hl.dsp.focus({{ window = "{}" }})))", selector);
}

// Under classic dispatch each of these leaves the placed window focused. The state command goes
// out only when the window is not in the wanted state already (or its state cannot be read): a
// command that toggles would otherwise undo an earlier placement, or the full screen that a kiosk
// window maps with.
void place_window(const Hyprctl& hyprctl, const WindowRef& client_or_pid, const std::string& monitor_name,
                  WindowMode mode) {
  const std::string selector = window_selector(client_or_pid);
  const FullscreenState wanted = mode == WindowMode::maximized ? FullscreenState{1, 0} : FullscreenState{2, 2};
  send(hyprctl, {move_command(selector, monitor_name),
                 {window_mode_text(selector, mode, Dispatch::lua), window_mode_text(selector, mode, Dispatch::classic),
                  selector, [&] { return current_fullscreen_state(hyprctl, selector) != wanted; }}});
}

void float_and_center(const Hyprctl& hyprctl, long pid, const std::string& monitor_name) {
  const std::string selector = window_selector(pid);
  std::vector<Command> commands;
  if (!monitor_name.empty()) commands.push_back(move_command(selector, monitor_name));
  commands.push_back({float_text(selector, Dispatch::lua), float_text(selector, Dispatch::classic), {}});
  commands.push_back({center_text(selector, Dispatch::lua), center_text(selector, Dispatch::classic), selector});
  send(hyprctl, commands);
}

void focus_monitor(const Hyprctl& hyprctl, const std::string& monitor_name) {
  send(hyprctl,
       {{focus_monitor_text(monitor_name, Dispatch::lua), focus_monitor_text(monitor_name, Dispatch::classic), {}}});
}

// A window that cannot be focused is not an error: the caller goes on either way.
void focus_window(const Hyprctl& hyprctl, const WindowRef& client_or_pid) {
  if (const std::string* address = std::get_if<std::string>(&client_or_pid); address && text::trim(*address).empty())
    return;
  const std::string selector = window_selector(client_or_pid);
  send(hyprctl, {{focus_window_text(selector, Dispatch::lua), focus_window_text(selector, Dispatch::classic), {}}},
       OnFailure::ignore);
}

void reload(const Hyprctl& hyprctl) { request(hyprctl, {"reload"}); }

std::string config_errors(const Hyprctl& hyprctl) { return text::trim(request(hyprctl, {"configerrors"}).out); }

namespace detail {

bool _eval_lua(const Hyprctl& hyprctl, const std::string& code) {
  process::Result r = request(hyprctl, {"eval", code});
  if (refuses_lua(r)) return false;
  if (r.exit_status != 0) throw std::runtime_error(eval_failure(r));
  return true;
}

}  // namespace detail
}  // namespace tavelo::hyprland
