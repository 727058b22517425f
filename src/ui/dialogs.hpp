// Modal message boxes. Every box of the desktop programs goes through `show`, so that tests can
// put a recorder in place of the real boxes and never block on one.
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

bool show(QWidget* parent, const Message& message);

void show_info(QWidget* parent, const std::string& title, const std::string& text);
void show_warning(QWidget* parent, const std::string& title, const std::string& text);
void show_error(QWidget* parent, const std::string& title, const std::string& text);
bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text);

// Puts `presenter` in place of the real boxes while it lives, then restores the one before it.
class ScopedPresenter {
 public:
  explicit ScopedPresenter(Presenter presenter);
  ~ScopedPresenter();
  ScopedPresenter(const ScopedPresenter&) = delete;
  ScopedPresenter& operator=(const ScopedPresenter&) = delete;

 private:
  Presenter previous_;
};

}  // namespace tavelo::dialogs
