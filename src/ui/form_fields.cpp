/*
 * Turns widths counted in characters into pixels through the widget's own font and style, so that
 * a field's room for text follows the desktop's look. The helpers build and size single widgets,
 * while the spin box keeps its value as plain text and reads it as a number only when it is
 * stepped. The tool tip watch compares the width of a field's text with the room inside the field,
 * once when watching begins and again after a resize or a change of text.
 */
#include "ui/form_fields.hpp"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionSpinBox>
#include <algorithm>

#include "core/config/config.hpp"
#include "core/platform/text.hpp"

namespace tavelo {

namespace form_fields {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string str(const QString& text) { return text.toStdString(); }

// The result follows the font the widget has now: with a zero 7 pixels wide, 8 characters give 56.
// A width fixed from it does not follow a later font change.
int chars_width(const QWidget* widget, int chars) {
  return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

void set_button_chars(QPushButton* button, int chars) {
  QStyleOptionButton option;
  option.initFrom(button);  // without its text, so that no style minimum for text buttons applies
  const QSize content(chars_width(button, chars), button->fontMetrics().height());
  // The style adds its frame and padding around the content; only the width is fixed, the height
  // stays with the layout.
  button->setFixedWidth(button->style()->sizeFromContents(QStyle::CT_PushButton, &option, content, button).width());
}

void set_edit_text_width(QLineEdit* edit, int text_width) {
  const int x = edit->fontMetrics().horizontalAdvance(QLatin1Char('x'));
  // With an x of 6 pixels and a hint of 110, the 17 x take 102 and leave 8 for frame and margins,
  // so a text width of 200 gives a minimum of 208.
  edit->setMinimumWidth(edit->sizeHint().width() - x * 17 + text_width);
}

QComboBox* make_choice(QWidget* parent, std::span<const std::string_view> values, int chars, const char* name) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  for (std::string_view value : values) combo->addItem(qs(value));
  // The hint follows the minimum length set below instead of the longest entry, so a long entry
  // does not widen the form.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(1);
  if (chars > 0) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QSize content(chars_width(combo, chars), combo->fontMetrics().height());
    combo->setFixedWidth(combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, combo).width());
  }
  return combo;
}

// A text that is not among the entries gives index -1, which leaves the choice with nothing
// selected.
void select_entry(QComboBox* combo, std::string_view text) { combo->setCurrentIndex(combo->findText(qs(text))); }

QLabel* make_label(const QString& text, QWidget* parent, const char* name) {
  auto* label = new QLabel(text, parent);
  if (name) label->setObjectName(name);
  return label;
}

}  // namespace form_fields

double config_app::parsedelay_text(const std::string& text) {
  return text::parse_decimal(text).value_or(DEFAULT_OPEN_DELAY_SECONDS);
}

namespace {

using form_fields::chars_width;
using form_fields::qs;
using form_fields::str;

constexpr int DELAY_FIELD_CHARS = 8;
constexpr double DELAY_STEP = 0.5;

// The room for text inside a line edit or a read-only choice, in pixels.
int text_room(const QWidget* field) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(field)) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    // initFrom fills in only what widgets have in common. Without the frame width the style would
    // count the frame as room for text.
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QMargins margins = edit->textMargins();
    return edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - margins.left() -
           margins.right() - 4;  // the line edit's own margin of 2 on each side
  }
  // The watch takes line edits and combo boxes only, so what is not the first is the second. A
  // third kind of field needs its own branch here and in field_text, as this cast checks nothing.
  const auto* combo = static_cast<const QComboBox*>(field);
  QStyleOptionComboBox option;
  option.initFrom(combo);
  return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
}

QString field_text(const QWidget* field) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(field)) return edit->text();
  return static_cast<const QComboBox*>(field)->currentText();
}

void update_fit_tooltip(QWidget* field) {
  const QString text = field_text(field);
  // Text exactly as wide as the room counts as fitting. The empty string removes a tool tip left
  // from a longer text.
  field->setToolTip(field->fontMetrics().horizontalAdvance(text) > text_room(field) ? text : QString());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DelaySpinBox

DelaySpinBox::DelaySpinBox(QWidget* parent) : QAbstractSpinBox(parent) {}

QString DelaySpinBox::text_value() const { return lineEdit()->text(); }

void DelaySpinBox::set_text_value(const QString& text) { lineEdit()->setText(text); }

void DelaySpinBox::stepBy(int steps) {
  // A text that is not a number steps from the delay it stands for, the default.
  const double current = config_app::parsedelay_text(str(text_value()));
  // Steps add to the typed value and do not snap to a grid: 1.3 goes up to 1.8. At the ends the
  // clamp holds: one step down from 0.3 would be -0.2 and gives 0.
  set_text_value(qs(delay_text(std::clamp(current + steps * DELAY_STEP, 0.0, MAX_OPEN_DELAY_SECONDS))));
}

// The field can therefore hold text that is no number, and whoever reads text_value has to parse
// it, as stepBy does.
QValidator::State DelaySpinBox::validate(QString& /*input*/, int& /*pos*/) const { return QValidator::Acceptable; }

QAbstractSpinBox::StepEnabled DelaySpinBox::stepEnabled() const { return StepUpEnabled | StepDownEnabled; }

QSize DelaySpinBox::sizeHint() const {
  ensurePolished();
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  const QSize content(chars_width(this, DELAY_FIELD_CHARS) + 2, lineEdit()->sizeHint().height());
  return style()->sizeFromContents(QStyle::CT_SpinBox, &option, content, this);
}

// Equal to the hint, so that a layout does not squeeze the field below its counted characters.
QSize DelaySpinBox::minimumSizeHint() const { return sizeHint(); }

// ---------------------------------------------------------------------------------------------
// FitTooltipWatch

void FitTooltipWatch::watch(QLineEdit* edit) {
  // The filter sees resizes, the signal sees edits. The lambda captures only the field, which is
  // also the connection's context, so it stays valid if the watch is destroyed first.
  edit->installEventFilter(this);
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { update_fit_tooltip(edit); });
  update_fit_tooltip(edit);
}

void FitTooltipWatch::watch(QComboBox* combo) {
  combo->installEventFilter(this);
  QObject::connect(combo, &QComboBox::currentTextChanged, combo, [combo] { update_fit_tooltip(combo); });
  update_fit_tooltip(combo);
}

bool FitTooltipWatch::eventFilter(QObject* watched, QEvent* event) {
  // The widget already has its new size when this event arrives, so the room can be measured
  // before the field handles it. Returning false passes the event on.
  if (event->type() == QEvent::Resize) update_fit_tooltip(static_cast<QWidget*>(watched));
  return false;
}

}  // namespace tavelo
