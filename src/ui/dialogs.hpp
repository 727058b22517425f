// Modal message boxes. Every box of the desktop programs goes through a presenter handed to `show`,
// so that tests can put a recorder in place of the real boxes and never block on one.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace tavelo::dialogs {

enum class Kind { information, warning, error, question };

struct Message {
  Kind kind = Kind::information;
  std::string title;
  std::string text;
  bool operator==(const Message&) const = default;
};

// Shows one box modal to `parent` (may be null) and gives the answer: true for yes to a question,
// true for every other kind once it has been closed.
using Presenter = std::function<bool(QWidget* parent, const Message& message)>;

// The real boxes, through Qt.
bool show_with_qt(QWidget* parent, const Message& message);

// Shows the message through the presenter; an empty presenter shows the real box.
bool show(const Presenter& presenter, QWidget* parent, const Message& message);

void show_info(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text);
void show_warning(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text);
void show_error(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text);
bool ask_yes_no(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text);

}  // namespace tavelo::dialogs
