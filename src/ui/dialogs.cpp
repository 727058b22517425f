#include "ui/dialogs.hpp"

#include <QMessageBox>
#include <QString>
#include <utility>

namespace tavelo::dialogs {

namespace {

bool show_with_qt(QWidget* parent, const Message& message) {
  const QString title = QString::fromStdString(message.title);
  const QString text = QString::fromStdString(message.text);
  switch (message.kind) {
    case Kind::information:
      QMessageBox::information(parent, title, text);
      return true;
    case Kind::warning:
      QMessageBox::warning(parent, title, text);
      return true;
    case Kind::error:
      QMessageBox::critical(parent, title, text);
      return true;
    case Kind::question:
      return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
             QMessageBox::Yes;
  }
  return false;
}

Presenter& current() {
  static Presenter presenter;
  return presenter;
}

}  // namespace

bool show(QWidget* parent, const Message& message) {
  if (current()) return current()(parent, message);
  return show_with_qt(parent, message);
}

void show_info(QWidget* parent, const std::string& title, const std::string& text) {
  show(parent, {Kind::information, title, text});
}

void show_warning(QWidget* parent, const std::string& title, const std::string& text) {
  show(parent, {Kind::warning, title, text});
}

void show_error(QWidget* parent, const std::string& title, const std::string& text) {
  show(parent, {Kind::error, title, text});
}

bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) {
  return show(parent, {Kind::question, title, text});
}

ScopedPresenter::ScopedPresenter(Presenter presenter) : previous_(std::exchange(current(), std::move(presenter))) {}

ScopedPresenter::~ScopedPresenter() { current() = std::move(previous_); }

}  // namespace tavelo::dialogs
