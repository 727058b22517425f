#include "ui/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/platform/paths.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/text.hpp"
#include "core/platform/version.hpp"

namespace tavelo::command_line {

namespace {

// The options that Qt's application classes read themselves (documented with QGuiApplication and
// QApplication), with a value in the next argument or without one. Qt also reads each with two
// leading dashes, and -style, -stylesheet and -qmljsdebugger as "-option=value".
// -platformpluginpath is not among them: it would load any shared object of a folder as code, and
// nothing here needs it.
constexpr std::array<std::string_view, 11> QT_OPTIONS_WITH_VALUE{
    "platform", "platformtheme", "plugin",   "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "session",  "display",       "geometry", "style",           "stylesheet"};
constexpr std::array<std::string_view, 2> QT_FLAGS{"reverse", "widgetcount"};
constexpr std::array<std::string_view, 3> QT_OPTIONS_WITH_ATTACHED_VALUE{"style=", "stylesheet=", "qmljsdebugger="};

// An argument shown in a refusal: at most 100 bytes of it, every character visible.
constexpr std::size_t SHOWN_ARGUMENT_BYTES = 100;

std::string shown(std::string_view arg) {
  if (arg.size() <= SHOWN_ARGUMENT_BYTES) return text::escape_controls(arg);
  return text::escape_controls(arg.substr(0, SHOWN_ARGUMENT_BYTES)) + "…";
}

// The Qt option's name without its dashes, or empty when the argument is no option.
std::string_view option_name(std::string_view arg) {
  if (arg.starts_with("--")) return arg.substr(2);
  if (arg.starts_with("-")) return arg.substr(1);
  return {};
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool attached_qt_option(std::string_view name) {
  return std::any_of(QT_OPTIONS_WITH_ATTACHED_VALUE.begin(), QT_OPTIONS_WITH_ATTACHED_VALUE.end(),
                     [name](std::string_view prefix) { return name.starts_with(prefix); });
}

std::string_view program_name(Program program) { return program == Program::launcher ? "tavelo" : "tavelo-config"; }

// Qt's options of the command line that handle() accepted.
std::vector<std::string>& kept_qt_options() {
  static std::vector<std::string> options;
  return options;
}

Request refused(std::string why) {
  Request request;
  request.kind = Request::Kind::refuse;
  request.refusal = std::move(why);
  return request;
}

// Writes the text to standard output: 0, or 1 when it could not be written (a closed pipe, a full disk).
int print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

Request parse(const std::vector<std::string>& args) {
  Request request;
  bool help = false;
  bool version = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string_view name = option_name(arg);
    if (arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (listed(QT_OPTIONS_WITH_VALUE, name)) {
      if (i + 1 == args.size()) return refused(fmt::format("the option {} needs a value.", shown(arg)));
      request.qt_options.push_back(arg);
      request.qt_options.push_back(args[++i]);
    } else if (listed(QT_FLAGS, name) || attached_qt_option(name)) {
      request.qt_options.push_back(arg);
    } else {
      return refused(fmt::format("unknown argument \"{}\".", shown(arg)));
    }
  }
  if (help)
    request.kind = Request::Kind::help;
  else if (version)
    request.kind = Request::Kind::version;
  return request;
}

std::string version_line(Program program) { return fmt::format("{} {}", program_name(program), reported_version()); }

std::string usage(Program program) {
  const std::string_view name = program_name(program);
  const std::string_view what =
      program == Program::launcher
          ? "Opens every enabled screen of config.json, each web page in the browser on its monitor, and exits."
          : "Opens the config window, which edits the screens that the launcher opens, saves config.json\n"
            "and registers the launcher to start at login.";
  return fmt::format(
      "Usage: {0} [--version | --help]\n"
      "{1}\n\n"
      "config.json: {2}\n"
      "Log:         {3}, one file per day\n\n"
      "  --version  print the version and exit\n"
      "  --help     print this help and exit\n"
      "Qt's own options, such as -platform NAME, are handed to Qt.\n",
      name, what, utf8(paths::config_path()), utf8(paths::logs_dir()));
}

std::optional<int> handle(Program program, int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + std::max(argc, 0));
  Request request = parse(args);
  switch (request.kind) {
    case Request::Kind::version:
      return print(version_line(program) + "\n");
    case Request::Kind::help:
      return print(usage(program));
    case Request::Kind::refuse:
      std::fputs(
          fmt::format("{}: {} See {} --help.\n", program_name(program), request.refusal, program_name(program)).c_str(),
          stderr);
      return 2;
    case Request::Kind::run:
      break;
  }
  kept_qt_options() = std::move(request.qt_options);
  return std::nullopt;
}

Environment qt_environment(Environment env) {
  const std::vector<std::string>& options = kept_qt_options();
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    const std::string_view name = option_name(options[i]);
    if (name == "platform")
      env["QT_QPA_PLATFORM"] = options[++i];
    else if (name == "display")
      env["DISPLAY"] = options[++i];
    else if (listed(QT_OPTIONS_WITH_VALUE, name))
      ++i;
  }
  return env;
}

QtArgv::QtArgv() {
  strings_.emplace_back("tavelo");
  strings_.insert(strings_.end(), kept_qt_options().begin(), kept_qt_options().end());
  for (std::string& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
  argc_ = static_cast<int>(strings_.size());
}

}  // namespace tavelo::command_line
