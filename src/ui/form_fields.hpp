// The config window's fields and their sizes: widths counted in characters, the read-only choices,
// the pause field, and the tool tip that shows a field's whole text when the field cuts it.
#pragma once

#include <QAbstractSpinBox>
#include <QObject>
#include <QSize>
#include <QString>
#include <span>
#include <string>
#include <string_view>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tavelo {

namespace form_fields {

QString qs(std::string_view text);
std::string str(const QString& text);

// Text widths are counted in average characters, measured by the digit zero.
int chars_width(const QWidget* widget, int chars);
// A button whose text area is `chars` wide.
void set_button_chars(QPushButton* button, int chars);
// Qt's own hint for a line edit is 17 'x' wide; this keeps its frame and margins around `text_width`.
void set_edit_text_width(QLineEdit* edit, int text_width);
// A read-only choice whose text area is `chars` wide; zero leaves the width to the layout.
QComboBox* make_choice(QWidget* parent, std::span<const std::string_view> values, int chars, const char* name);
void select_entry(QComboBox* combo, std::string_view text);
QLabel* make_label(const QString& text, QWidget* parent = nullptr, const char* name = nullptr);

}  // namespace form_fields

namespace config_app {
// The delay text, trimmed, as a finite number; DEFAULT_OPEN_DELAY_SECONDS for anything else.
double parsedelay_text(const std::string& text);
}  // namespace config_app

// The pause field: steps of 0.5 between 0 and 120 with the arrows, any typed text accepted as it is.
class DelaySpinBox : public QAbstractSpinBox {
 public:
  explicit DelaySpinBox(QWidget* parent = nullptr);
  QString text_value() const;
  void set_text_value(const QString& text);

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  StepEnabled stepEnabled() const override;
};

// Keeps the tool tips of the fields it watches current as they are resized and edited: a field
// whose text is cut shows the whole text as its tool tip; one that fits has none.
class FitTooltipWatch final : public QObject {
 public:
  using QObject::QObject;
  void watch(QLineEdit* edit);
  void watch(QComboBox* combo);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tavelo
