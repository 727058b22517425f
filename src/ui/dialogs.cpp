/*
 * Shows the program's message boxes and turns their results into answers. The helpers for each
 * kind build a Message and pass it through answer_of, which uses the caller's presenter if there
 * is one and Qt's own boxes otherwise. Yes-or-no results come back as a bool, while the save
 * question keeps its three-way Choice.
 */
#include "ui/dialogs.hpp"

#include <QMessageBox>
#include <QString>

namespace tavelo::dialogs {

// The message boxes are modal, so the call returns only once the user has closed the box. Kinds
// that only inform answer true.
Answer show_with_qt(QWidget* parent, const Message& message) {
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
      // No is the default button, so pressing Enter at once does not agree to anything.
      return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
             QMessageBox::Yes;
    case Kind::save_question:
      switch (QMessageBox::question(parent, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                    QMessageBox::Save)) {
        case QMessageBox::Save:
          return Choice::save;
        case QMessageBox::Discard:
          return Choice::discard;
        default:
          return Choice::cancel;  // the box closed without a button, too
      }
  }
  return false;
}

namespace {

Answer answer_of(const Presenter& presenter, QWidget* parent, const Message& message) {
  if (presenter) return presenter(parent, message);
  return show_with_qt(parent, message);
}

}  // namespace

// Reduces the answer to a bool: any choice other than yes, save included, gives false. The save
// question therefore goes through answer_of directly.
bool show(const Presenter& presenter, QWidget* parent, const Message& message) {
  return answer_of(presenter, parent, message).choice == Choice::yes;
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

// A presenter may answer with a plain yes or no. Yes becomes save, and no becomes cancel rather
// than discard, so that a plain no does not throw away changes.
Choice ask_save_discard_cancel(const Presenter& presenter, QWidget* parent, const std::string& title,
                               const std::string& text) {
  switch (const Choice choice = answer_of(presenter, parent, {Kind::save_question, title, text}).choice) {
    case Choice::yes:
      return Choice::save;
    case Choice::no:
      return Choice::cancel;
    default:
      return choice;
  }
}

}  // namespace tavelo::dialogs
