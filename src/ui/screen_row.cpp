/*
 * Builds the controls of one line of the screen list and reads them back. The constructor fills
 * the widgets from a ScreenConfig, place() puts them on a grid line, set_order() numbers them, and
 * to_config() makes a new ScreenConfig from what they show. The widgets alone hold the edited
 * state. Button clicks leave through the Actions callbacks, which receive the row. Grid positions
 * follow from the order of Column, so the enum, the headings and the cells in place() must change
 * together.
 */
#include "ui/screen_row.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/platform/text.hpp"
#include "ui/form_fields.hpp"
#include "ui/wheel_guard.hpp"

namespace tavelo {

namespace {

using form_fields::chars_width;
using form_fields::make_choice;
using form_fields::make_label;
using form_fields::qs;
using form_fields::select_entry;
using form_fields::set_button_chars;
using form_fields::set_edit_text_width;
using form_fields::str;

// The list's nine columns sit on the even columns of the rows grid; the odd columns between them
// are the gaps after each column.
constexpr std::array<int, 8> COLUMN_GAPS{4, 6, 6, 6, 6, 6, 6, 6};
// Column 0 lands on grid column 0, url (4) on 8 and remove (8) on 16, so the eight gaps take the
// odd columns 1 to 15.
constexpr int grid_column(int column) { return column * 2; }
enum Column { order = 0, arrows, enabled, name, url, monitor, window_mode, open_as, remove };

// The URL is the field an owner most needs to read: the window's default size shows this many
// characters of it, and the field takes every pixel of width that the window has to spare.
constexpr int URL_SHOWN_CHARS = 40;

// A URL field that asks for room for URL_SHOWN_CHARS characters, and in a narrow window shrinks to
// 20 'x', the toolkit's usual entry.
class UrlEdit final : public QLineEdit {
 public:
  UrlEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    setMinimumWidth(frame_width() + fontMetrics().horizontalAdvance(QLatin1Char('x')) * 20);
  }
  QSize sizeHint() const override {
    // Qt's own hint is the floor, so a style that asks for more than the 40 characters still gets
    // it.
    return {std::max(QLineEdit::sizeHint().width(), frame_width() + chars_width(this, URL_SHOWN_CHARS)),
            QLineEdit::sizeHint().height()};
  }

 private:
  // The frame and margins around the text: Qt's own hint holds 17 'x' inside them.
  int frame_width() const {
    // Taking the 17 'x' out of the hint leaves the frame alone. The qualified call is needed: the
    // overriding sizeHint() calls this method, and the two would recurse without end.
    return QLineEdit::sizeHint().width() - fontMetrics().horizontalAdvance(QLatin1Char('x')) * 17;
  }
};

// A monitor choice never cuts its entries: it is as wide as its longest one.
void fit_longest_entry(QComboBox* combo) {
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i)
    widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
  // The style adds its frame and drop-down arrow to the size of the text, so the text's width
  // alone would cut the entry. With no entries, widest stays 0 and only the style's part is left.
  QStyleOptionComboBox option;
  option.initFrom(combo);
  const QSize content(widest, combo->fontMetrics().height());
  combo->setMinimumWidth(combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, combo).width());
}

}  // namespace

// The widgets are children of `container`, so the row must be destroyed before it: the destructor
// still uses them. Each click handler captures `this`, which holds because a row can't be copied
// or moved and so keeps one address.
ScreenRow::ScreenRow(QWidget* container, const std::vector<std::string>& monitor_labels, WheelGuard& wheel_guard,
                     FitTooltipWatch& tooltips, Actions actions, const ScreenConfig& screen) {
  order_label_ = make_label(QStringLiteral("1"), container, "order_label");
  order_label_->setAlignment(Qt::AlignCenter);
  order_label_->setMinimumWidth(chars_width(order_label_, 3));

  arrows_ = new QWidget(container);
  auto* arrow_layout = new QHBoxLayout(arrows_);
  arrow_layout->setContentsMargins(0, 0, 0, 0);
  arrow_layout->setSpacing(2);
  up_btn_ = new QPushButton(QStringLiteral("↑"), arrows_);
  down_btn_ = new QPushButton(QStringLiteral("↓"), arrows_);
  up_btn_->setObjectName("up_btn");
  down_btn_->setObjectName("down_btn");
  for (QPushButton* button : {up_btn_, down_btn_}) {
    set_button_chars(button, 3);
    arrow_layout->addWidget(button);
  }

  enabled_check_ = new QCheckBox(container);
  enabled_check_->setObjectName("enabled_check");
  enabled_check_->setChecked(screen.enabled);

  name_edit_ = new QLineEdit(qs(screen.name), container);
  // Shows the start of a long text: setting the text leaves the cursor at its end, which would
  // scroll the start out of view.
  name_edit_->setCursorPosition(0);
  name_edit_->setObjectName("name_edit");
  set_edit_text_width(name_edit_, chars_width(name_edit_, 14));
  url_edit_ = new UrlEdit(qs(screen.url), container);
  url_edit_->setCursorPosition(0);
  url_edit_->setObjectName("url_edit");

  std::vector<std::string_view> entries(monitor_labels.begin(), monitor_labels.end());
  monitor_combo_ = make_choice(container, entries, 0, "monitor_combo");
  monitor_combo_->setMinimumContentsLength(12);
  // Needs the entries already in the box, since it measures them; entries added later would not
  // widen it.
  fit_longest_entry(monitor_combo_);

  window_mode_combo_ = make_choice(container, ALLOWED_WINDOW_MODES, 12, "window_mode_combo");
  select_entry(window_mode_combo_, text_of(screen.effective_window_mode()));
  open_as_combo_ = make_choice(container, ALLOWED_OPEN_AS, 10, "open_as_combo");
  select_entry(open_as_combo_, text_of(screen.effective_open_as()));

  remove_btn_ = new QPushButton(QStringLiteral("Remove"), container);
  remove_btn_->setObjectName("remove_btn");
  set_button_chars(remove_btn_, 8);

  QObject::connect(up_btn_, &QPushButton::clicked, up_btn_, [this, move_up = actions.move_up] { move_up(*this); });
  QObject::connect(down_btn_, &QPushButton::clicked, down_btn_,
                   [this, move_down = actions.move_down] { move_down(*this); });
  QObject::connect(remove_btn_, &QPushButton::clicked, remove_btn_, [this, remove = actions.remove] { remove(*this); });

  // Comes after the box is filled, because the index is checked against its count: a stored
  // monitor 3 with two entries selects the first.
  select_monitor(screen.monitor);

  for (QComboBox* combo : {monitor_combo_, window_mode_combo_, open_as_combo_}) wheel_guard.guard(combo);
  for (QLineEdit* edit : {name_edit_, url_edit_}) tooltips.watch(edit);
  tooltips.watch(monitor_combo_);
}

// Hidden and taken out of the grid at once, the controls free their cells before the event loop
// deletes them. The two arrow buttons are not listed: they are children of arrows_ and go with it.
ScreenRow::~ScreenRow() {
  // Deleted later: the row may be removed from inside one of its own buttons' click.
  for (QWidget* widget :
       std::initializer_list<QWidget*>{order_label_, arrows_, enabled_check_, name_edit_, url_edit_, monitor_combo_,
                                       window_mode_combo_, open_as_combo_, remove_btn_}) {
    widget->hide();
    if (QLayout* layout = widget->parentWidget() ? widget->parentWidget()->layout() : nullptr)
      layout->removeWidget(widget);
    widget->deleteLater();
  }
}

void ScreenRow::set_up_grid(QGridLayout& grid) {
  const std::array<const char*, 9> headings{"#", "Order", "On", "Name", "URL", "Monitor", "Window", "Open as", ""};
  const std::array<int, 9> heading_chars{3, 8, 3, 0, 0, 0, 0, 0, 0};
  for (int c = 0; c < static_cast<int>(headings.size()); ++c) {
    QLabel* heading = make_label(QString::fromUtf8(headings[c]));
    heading->setContentsMargins(0, 0, 0, 1);  // 4 pixels below the headings, with the rows' own 3 above
    if (heading_chars[c] > 0) heading->setMinimumWidth(chars_width(heading, heading_chars[c]));
    if (c == Column::order) heading->setAlignment(Qt::AlignCenter);
    grid.addWidget(heading, 0, grid_column(c));
  }
  for (int c = 0; c < static_cast<int>(COLUMN_GAPS.size()); ++c) {
    grid.addItem(new QSpacerItem(COLUMN_GAPS[c], 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, grid_column(c) + 1);
  }
  stretch_text_columns(grid);
}

void ScreenRow::stretch_text_columns(QGridLayout& grid) {
  grid.setColumnStretch(grid_column(Column::name), 0);
  grid.setColumnStretch(grid_column(Column::url), 1);
  grid.setColumnStretch(grid_column(Column::monitor), 0);
}

void ScreenRow::place(QGridLayout& grid, int line) {
  const std::array<QWidget*, 9> cells{order_label_,       arrows_,        enabled_check_,
                                      name_edit_,         url_edit_,      monitor_combo_,
                                      window_mode_combo_, open_as_combo_, remove_btn_};
  for (int column = 0; column < static_cast<int>(cells.size()); ++column) {
    // Taking the widget out first lets the same call move a row to another line; for a widget not
    // yet in the grid it does nothing.
    grid.removeWidget(cells[column]);
    // An empty alignment lets the widget fill its cell, which is what makes the URL field grow
    // with its column.
    Qt::Alignment alignment;
    if (column == Column::order || column == Column::arrows || column == Column::enabled) alignment = Qt::AlignCenter;
    if (column == Column::remove) alignment = Qt::AlignRight | Qt::AlignVCenter;
    grid.addWidget(cells[column], line, grid_column(column), alignment);
  }
}

std::vector<QWidget*> ScreenRow::focus_chain() const {
  return {up_btn_,        down_btn_,          enabled_check_, name_edit_, url_edit_,
          monitor_combo_, window_mode_combo_, open_as_combo_, remove_btn_};
}

// `index` counts from 0: of 3 rows, index 0 shows "1" with up disabled and index 2 shows "3" with
// down disabled; a single row has both disabled.
void ScreenRow::set_order(int index, int total) {
  order_label_->setText(QString::number(index + 1));
  up_btn_->setEnabled(index > 0);
  down_btn_->setEnabled(index < total - 1);
}

void ScreenRow::select_monitor(int index) {
  if (index >= 0 && index < monitor_combo_->count())
    monitor_combo_->setCurrentIndex(index);
  else
    monitor_combo_->setCurrentIndex(monitor_combo_->count() > 0 ? 0 : -1);
}

ScreenConfig ScreenRow::to_config() const {
  ScreenConfig screen;
  screen.name = text::trim(str(name_edit_->text()));
  screen.url = text::trim(str(url_edit_->text()));
  // An empty box reports -1, which is stored as 0.
  screen.monitor = std::max(monitor_combo_->currentIndex(), 0);
  screen.window_mode = text_of(window_mode_of(str(window_mode_combo_->currentText())));
  screen.open_as = text_of(open_as_of(str(open_as_combo_->currentText())));
  screen.enabled = enabled_check_->isChecked();
  return screen;
}

}  // namespace tavelo
