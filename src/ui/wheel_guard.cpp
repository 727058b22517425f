/*
 * Filters the events of guarded controls: guard() installs this object on each, and eventFilter()
 * sees an event before the control does.
 */
#include "ui/wheel_guard.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QWidget>

namespace tavelo {

WheelGuard::WheelGuard(QScrollArea* list, QObject* parent) : QObject(parent), list_(list) {}

void WheelGuard::guard(QWidget* control) {
  control->setFocusPolicy(Qt::StrongFocus);  // a wheel turn gives no focus
  control->installEventFilter(this);
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel) return false;
  auto* control = static_cast<QWidget*>(watched);
  if (control->hasFocus()) return false;
  if (list_->widget() && list_->widget()->isAncestorOf(control)) QCoreApplication::sendEvent(list_->viewport(), event);
  // True ends the event here, so an unfocused control never sees the turn.
  return true;
}

}  // namespace tavelo
