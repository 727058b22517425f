// A wheel turn over a choice or the delay field without keyboard focus changes nothing: it scrolls the
// screen list when the control is in it (a turn meant to scroll the list must never change a setting).
#pragma once

#include <QObject>

class QScrollArea;
class QWidget;

namespace tavelo {

class WheelGuard final : public QObject {
 public:
  WheelGuard(QScrollArea* list, QObject* parent);

  // The control takes the focus only from a click or Tab, and a wheel turn over it without the
  // focus goes to the list.
  void guard(QWidget* control);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QScrollArea* list_;
};

}  // namespace tavelo
