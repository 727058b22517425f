#include "ui/dialogs.hpp"

#include <QMessageBox>
#include <QString>

namespace tavelo::dialogs {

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

bool show(const Presenter& presenter, QWidget* parent, const Message& message) {
  if (presenter) return presenter(parent, message);
  return show_with_qt(parent, message);
}

void show_info(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text) {
  show(presenter, parent, {Kind::information, title, text});
}

void show_warning(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text) {
  show(presenter, parent, {Kind::warning, title, text});
}

void show_error(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text) {
  show(presenter, parent, {Kind::error, title, text});
}

bool ask_yes_no(const Presenter& presenter, QWidget* parent, const std::string& title, const std::string& text) {
  return show(presenter, parent, {Kind::question, title, text});
}

}  // namespace tavelo::dialogs
