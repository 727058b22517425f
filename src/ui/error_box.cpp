#include "ui/error_box.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRect>
#include <QScreen>
#include <QShowEvent>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "core/placement/monitors.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/text.hpp"
#include "ui/app_icon.hpp"
#include "ui/command_line.hpp"

namespace tavelo::error_box {

namespace {

// The text of the box being shown and the message handler before ours, for the handler below.
std::string& pending_text() {
  static std::string text;
  return text;
}
QtMessageHandler previous_handler = nullptr;

// Escaped as the log is (a screen name or a compositor's reply could hold terminal escape
// sequences or bidi controls), keeping the text's own lines.
void write_to_stderr(const std::string& text) {
  const std::string line = std::string(TITLE) + ": " + text::escape_controls(text, text::LineFeeds::keep) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Qt ends the process with a fatal message when its platform plugin cannot connect to the display.
// The user still gets the text, and the launcher's exit code 1, instead of an abort.
void fatal_to_stderr(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previous_handler)
      previous_handler(type, context, message);
    else
      std::fprintf(stderr, "%s\n",
                   text::escape_controls(qFormatLogMessage(type, context, message).toStdString(), text::LineFeeds::keep)
                       .c_str());
    return;
  }
  write_to_stderr(pending_text());
  std::_Exit(1);
}

// A box without a parent opens on the monitor under the pointer, which on a station often rests on the
// customer display: this one opens in the middle of the primary monitor, where the cashier looks.
class PrimaryMonitorBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // sizes the box, then places it
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (event->spontaneous() || primary == nullptr) return;
    QRect placed = frameGeometry();
    placed.moveCenter(primary->availableGeometry().center());
    move(placed.topLeft());
  }
};

void show_box(const std::string& text) {
  PrimaryMonitorBox box(QMessageBox::Critical, QString::fromUtf8(TITLE.data(), static_cast<qsizetype>(TITLE.size())),
                        QString::fromStdString(text), QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.exec();
}

}  // namespace

void show(const std::string& text) { show(text, command_line::qt_environment(current_environment())); }

void show(const std::string& text, const Environment& env) {
  try {
    if (QCoreApplication* existing = QCoreApplication::instance()) {
      // Widgets need a widget application; a plain one cannot be replaced while it exists.
      if (!qobject_cast<QApplication*>(existing)) return write_to_stderr(text);
      return show_box(text);
    }
    // A box on a platform without a display (offscreen, minimal) would wait for a click nobody can give.
    if (monitors::check_display(env) != monitors::Display::usable) return write_to_stderr(text);
    command_line::QtArgv qt_argv;  // Qt's own options of the command line
    pending_text() = text;
    previous_handler = qInstallMessageHandler(fatal_to_stderr);
    auto app = std::make_unique<QApplication>(qt_argv.argc(), qt_argv.argv());
    qInstallMessageHandler(previous_handler);
    app_icon::install_window_icon();
    show_box(text);
  } catch (const std::exception&) {
    write_to_stderr(text);
  }
}

int run_saying_errors(std::string_view what, std::string_view unknown, const std::function<int()>& body) {
  std::string message;
  try {
    return body();
  } catch (const std::exception& e) {
    app_log::log_exception(what, e);
    message = e.what();
  } catch (...) {
    message = unknown;
    app_log::get_logger()->error("{}: {}", what, message);
  }
  show(app_log::with_log_tail(message));
  return 1;
}

}  // namespace tavelo::error_box
