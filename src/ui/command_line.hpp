// The programs' command line: --version, --help and the options that Qt itself takes. Anything else
// is refused before the program opens anything (its log, a window, a browser).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/platform/platform.hpp"

namespace tavelo::command_line {

enum class Program { launcher, config };

// What a command line asks for.
struct Request {
  enum class Kind { run, version, help, refuse };
  Kind kind = Kind::run;
  // Kind::refuse: the one line that says why, without the program's name.
  std::string refusal;
  // Kind::run: Qt's own options with their values, in the order given.
  std::vector<std::string> qt_options;
};

// Reads the arguments after the program's name. Any argument that is neither ours nor Qt's is
// refused, also next to --version or --help; --help wins over --version.
Request parse(const std::vector<std::string>& args);

// The program's name and version: "tavelo-config 1.2.3" in a packaged build, "tavelo-config dev" in a
// development build.
std::string version_line(Program program);

// What the program does, where config.json and the log are, and the options.
std::string usage(Program program);

// The entry's first step. Prints the version or the usage and gives 0; refuses an argument with one
// line on standard error and gives 2; otherwise keeps Qt's options for qt_argv and gives nothing,
// and the program runs.
std::optional<int> handle(Program program, int argc, char** argv);

// The environment as Qt reads it with the kept options: -platform in place of QT_QPA_PLATFORM and
// -display in place of DISPLAY, so that a display check sees what Qt will try to open.
Environment qt_environment(Environment env);

// The arguments for a Qt application that the program creates: its name and the Qt options that
// handle() kept. Qt takes argc and argv by reference and may reorder them, so each application gets
// a fresh copy that lives at least as long as the application.
class QtArgv {
 public:
  QtArgv();
  QtArgv(const QtArgv&) = delete;
  QtArgv& operator=(const QtArgv&) = delete;
  int& argc() { return argc_; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
  int argc_ = 0;
};

}  // namespace tavelo::command_line
