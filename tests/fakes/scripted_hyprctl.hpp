// A compositor inside the test process: each hyprctl request is answered from a table and every
// call is recorded, and time runs on a ManualClock, so that no wait waits. For the whole-program
// behaviour of the compositor (focus, window states) use the fake `hyprctl` program instead.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/hyprland/hyprland.hpp"
#include "support/manual_clock.hpp"

namespace tavelo::testing {

class ScriptedHyprctl {
 public:
  using Args = std::vector<std::string>;

  // The standing answer to a request: "version", "status", "monitors", "clients", "eval",
  // "dispatch", "reload" or "configerrors" (the first argument that is not an option). A request
  // without one answers nothing with exit status 0.
  void answer(const std::string& request, std::string out, int exit_status = 0, std::string err = {}) const {
    state_->standing[request] = {exit_status, std::move(out), std::move(err)};
  }
  // An answer to the next call of the request only; such answers are used in the order given,
  // before the standing one.
  void answer_once(const std::string& request, std::string out, int exit_status = 0, std::string err = {}) const {
    state_->once[request].push_back({exit_status, std::move(out), std::move(err)});
  }
  // From now on hyprctl cannot be started, as when it is not installed.
  void remove_program() const { state_->missing = true; }
  // From now on each call of the request takes that long on clock(). A call that would outlast the
  // run's deadline is ended at the deadline, as process::run does: it throws process::LimitError.
  void slow(const std::string& request, double seconds) const { state_->seconds[request] = seconds; }

  // The Hyprctl to hand to the code under test: the environment holds a Hyprland instance
  // signature (and no PATH), the runner answers from this table and the clock is clock().
  hyprland::Hyprctl hyprctl() const {
    return {
        .env = {{"HYPRLAND_INSTANCE_SIGNATURE", "tavelo-test"}},
        .run = [state = state_, clock = clock_](
                   const Args& args, const process::RunOptions& options) { return state->run(args, options, clock); },
        .clock = clock_.clock()};
  }

  const ManualClock& clock() const { return clock_; }

  // The arguments of every call so far, in order, and the options each was run with.
  const std::vector<Args>& calls() const { return state_->calls; }
  const std::vector<process::RunOptions>& options() const { return state_->options; }

  // The command texts sent with "dispatch" or "eval", in order, each as "<request> <text>".
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const Args& args : state_->calls)
      if (args.size() == 2 && (args[0] == "dispatch" || args[0] == "eval")) out.push_back(args[0] + " " + args[1]);
    return out;
  }

 private:
  struct State {
    std::map<std::string, process::Result> standing;
    std::map<std::string, std::deque<process::Result>> once;
    std::map<std::string, double> seconds;
    std::vector<Args> calls;
    std::vector<process::RunOptions> options;
    bool missing = false;

    process::Result run(const Args& args, const process::RunOptions& run_options, const ManualClock& clock) {
      if (missing) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "hyprctl");
      calls.push_back(args);
      options.push_back(run_options);
      std::string request;
      for (const std::string& arg : args)
        if (arg.rfind('-', 0) != 0) {
          request = arg;
          break;
        }
      process::Result result;
      if (auto& queued = once[request]; !queued.empty()) {
        result = queued.front();
        queued.pop_front();
      } else if (auto it = standing.find(request); it != standing.end()) {
        result = it->second;
      }
      if (auto it = seconds.find(request); it != seconds.end()) {
        if (run_options.timeout_seconds && it->second > *run_options.timeout_seconds) {
          clock.advance(*run_options.timeout_seconds);
          throw process::LimitError::deadline("hyprctl", *run_options.timeout_seconds);
        }
        clock.advance(it->second);
      }
      if (run_options.out == process::Output::discard) result.out.clear();
      if (run_options.err == process::Output::discard) result.err.clear();
      if (run_options.max_output_bytes && result.out.size() + result.err.size() > *run_options.max_output_bytes)
        throw process::LimitError::output("hyprctl", *run_options.max_output_bytes);
      return result;
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  ManualClock clock_;
};

}  // namespace tavelo::testing
