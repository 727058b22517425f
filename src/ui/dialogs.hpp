// Modal message boxes. Every box of the desktop programs goes through a presenter handed to `show`,
// so that tests can put a recorder in place of the real boxes and never block on one.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace tavelo::dialogs {

// A question is answered with yes or no; a save question with Save, Discard or Cancel.
enum class Kind { information, warning, error, question, save_question };

struct Message {
  Kind kind = Kind::information;
  std::string title;
  std::string text;
  bool operator==(const Message&) const = default;
};

enum class Choice { yes, no, save, discard, cancel };

// What the user answered. A plain true or false stands for yes or no; to a save question, yes is
// read as Save and no as Cancel, which loses nothing.
struct Answer {
  Answer(bool yes) : choice(yes ? Choice::yes : Choice::no) {}  // NOLINT(google-explicit-constructor)
  Answer(Choice answer) : choice(answer) {}                     // NOLINT(google-explicit-constructor)
  Choice choice;
};

// Shows one box modal to `parent` (may be null) and gives the answer: yes or no to a question, Save,
// Discard or Cancel to a save question, and yes for every other kind once it has been closed.
using Presenter = std::function<Answer(QWidget* parent, const Message& message)>;

// The real boxes, through Qt.
Answer show_with_qt(QWidget* parent, const Message& message);

// Shows the message through the presenter; an empty presenter shows the real box. True for yes.
bool show(const Presenter& presenter, QWidget* parent, const Message& message);

void show_info(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text);
void show_warning(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text);
void show_error(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text);
bool ask_yes_no(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text);
// Save, Discard or Cancel.
Choice ask_save_discard_cancel(const Presenter& presenter, QWidget* parent, const std::string& title,
                               const std::string& text);

}  // namespace tavelo::dialogs
