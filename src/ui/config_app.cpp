#include "ui/config_app.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/hyprland/hyprland.hpp"
#include "core/launch/browser.hpp"
#include "core/launch/launch_guard.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/text.hpp"
#include "core/platform/version.hpp"
#include "core/startup/startup.hpp"
#include "ui/app_icon.hpp"
#include "ui/desktop.hpp"
#include "ui/dialogs.hpp"

namespace tavelo {

namespace fs = std::filesystem;

namespace {

constexpr int DELAY_FIELD_CHARS = 8;
constexpr double DELAY_STEP = 0.5;
constexpr const char* NO_MONITOR_ENTRY = "Monitor 0 (none detected)";

// The list's nine columns sit on the even columns of the rows grid; the odd columns between them
// are the gaps after each column.
constexpr std::array<int, 8> COLUMN_GAPS{4, 6, 6, 6, 6, 6, 6, 6};
constexpr int grid_column(int column) { return column * 2; }
enum Column { order = 0, arrows, enabled, name, url, monitor, window_mode, open_as, remove };

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string str(const QString& text) { return text.toStdString(); }

// Text widths are counted in average characters, measured by the digit zero.
int chars_width(const QWidget* widget, int chars) {
  return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

void set_button_chars(QPushButton* button, int chars) {
  QStyleOptionButton option;
  option.initFrom(button);  // without its text, so that no style minimum for text buttons applies
  const QSize content(chars_width(button, chars), button->fontMetrics().height());
  button->setFixedWidth(button->style()->sizeFromContents(QStyle::CT_PushButton, &option, content, button).width());
}

// Qt's own hint for a line edit is 17 'x' wide; this keeps its frame and margins around `text_width`.
void set_edit_text_width(QLineEdit* edit, int text_width) {
  const int x = edit->fontMetrics().horizontalAdvance(QLatin1Char('x'));
  edit->setMinimumWidth(edit->sizeHint().width() - x * 17 + text_width);
}

// A read-only choice whose text area is `chars` wide; zero leaves the width to the layout.
QComboBox* make_choice(QWidget* parent, std::span<const std::string_view> values, int chars, const char* name) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  for (std::string_view value : values) combo->addItem(qs(value));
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

void select_entry(QComboBox* combo, std::string_view text) { combo->setCurrentIndex(combo->findText(qs(text))); }

void select_text(QComboBox* combo, std::span<const std::string_view> allowed, const std::string& value,
                 std::string_view fallback) {
  select_entry(combo, is_allowed(allowed, value) ? std::string_view(value) : fallback);
}

QLabel* make_label(const QString& text, QWidget* parent = nullptr, const char* name = nullptr) {
  auto* label = new QLabel(text, parent);
  if (name) label->setObjectName(name);
  return label;
}

QWidget* separator() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// A widget around `layout` with the given outer spacing.
QWidget* padded(QLayout* layout, int left, int top, int right, int bottom) {
  auto* holder = new QWidget;
  layout->setContentsMargins(left, top, right, bottom);
  holder->setLayout(layout);
  return holder;
}

// The room for text inside a line edit or a read-only choice, in pixels.
int text_room(const QWidget* field) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(field)) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QMargins margins = edit->textMargins();
    return edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - margins.left() -
           margins.right() - 4;  // the line edit's own margin of 2 on each side
  }
  const auto* combo = static_cast<const QComboBox*>(field);
  QStyleOptionComboBox option;
  option.initFrom(combo);
  return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
}

QString field_text(const QWidget* field) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(field)) return edit->text();
  return static_cast<const QComboBox*>(field)->currentText();
}

// A field whose text is cut shows the whole text as its tool tip; one that fits has none.
void update_fit_tooltip(QWidget* field) {
  const QString text = field_text(field);
  field->setToolTip(field->fontMetrics().horizontalAdvance(text) > text_room(field) ? text : QString());
}

// The screen list asks for a height of 180 pixels and grows with the window. It asks for the width
// that its rows ask for, with the vertical scroll bar beside them, so that the window's default size
// shows every column without a sideways scroll bar, whatever the style and fonts make of them.
class ScreenListArea final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    const int rows_width = widget() ? widget()->sizeHint().width() : 0;
    return {rows_width + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(), 180};
  }
};

// The wait cursor over the whole program while it lives (a test open blocks the window).
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Under Hyprland the window is made floating and centred on the target monitor by the compositor;
// a failure (a hyprctl that hangs or floods included) leaves it where the toolkit put it, and is
// logged.
void float_under_hyprland(const hyprland::Hyprctl& hyprctl, const std::string& monitor_name) {
  try {
    if (!hyprland::available(hyprctl)) return;
    const long own_pid = static_cast<long>(QCoreApplication::applicationPid());
    long pid = own_pid;
    const auto client = hyprland::wait_for_window(hyprctl, own_pid, {}, 2.0);
    if (client && hyprland::client_pid(*client) != 0) pid = hyprland::client_pid(*client);
    hyprland::float_and_center(hyprctl, pid, monitor_name);
  } catch (const std::exception& e) {
    app_log::log_exception("Could not float the config window under Hyprland", e);
  }
}

}  // namespace

// Keeps the tool tips of the fields it watches current as they are resized.
class FitTooltipWatch final : public QObject {
 public:
  using QObject::QObject;

  void watch(QLineEdit* edit) {
    edit->installEventFilter(this);
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { update_fit_tooltip(edit); });
    update_fit_tooltip(edit);
  }
  void watch(QComboBox* combo) {
    combo->installEventFilter(this);
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, [combo] { update_fit_tooltip(combo); });
    update_fit_tooltip(combo);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) update_fit_tooltip(static_cast<QWidget*>(watched));
    return false;
  }
};

// A wheel turn over a choice or the delay field without keyboard focus changes nothing: it scrolls the
// screen list when the control is in it (a turn meant to scroll the list must never change a setting).
class WheelGuard final : public QObject {
 public:
  explicit WheelGuard(QScrollArea* list, QObject* parent) : QObject(parent), list_(list) {}

  void guard(QWidget* control) {
    control->setFocusPolicy(Qt::StrongFocus);  // a wheel turn gives no focus
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    auto* control = static_cast<QWidget*>(watched);
    if (control->hasFocus()) return false;
    if (list_->widget() && list_->widget()->isAncestorOf(control))
      QCoreApplication::sendEvent(list_->viewport(), event);
    return true;
  }

 private:
  QScrollArea* list_;
};

// Hands the update worker's reports over to the window's thread, and drops them once the window is
// gone: the worker may still report while the program ends.
class UpdateRelay {
 public:
  explicit UpdateRelay(ConfigApp* window) : window_(window) {}

  void post(std::function<void(ConfigApp&)> call) {
    std::lock_guard lock(mutex_);
    if (!window_) return;
    QMetaObject::invokeMethod(
        window_, [window = window_, call = std::move(call)] { call(*window); }, Qt::QueuedConnection);
  }
  void detach() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
  }

 private:
  std::mutex mutex_;
  ConfigApp* window_;
};

// ---------------------------------------------------------------------------------------------
// DelaySpinBox

DelaySpinBox::DelaySpinBox(QWidget* parent) : QAbstractSpinBox(parent) {}

QString DelaySpinBox::text_value() const { return lineEdit()->text(); }

void DelaySpinBox::set_text_value(const QString& text) { lineEdit()->setText(text); }

void DelaySpinBox::stepBy(int steps) {
  // A text that is not a number steps from the delay it stands for, the default.
  const double current = config_app::parse_delay_text(str(text_value()));
  set_text_value(qs(detail::_delay_text(std::clamp(current + steps * DELAY_STEP, 0.0, MAX_OPEN_DELAY_SECONDS))));
}

QValidator::State DelaySpinBox::validate(QString& /*input*/, int& /*pos*/) const { return QValidator::Acceptable; }

QAbstractSpinBox::StepEnabled DelaySpinBox::stepEnabled() const { return StepUpEnabled | StepDownEnabled; }

QSize DelaySpinBox::sizeHint() const {
  ensurePolished();
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  const QSize content(chars_width(this, DELAY_FIELD_CHARS) + 2, lineEdit()->sizeHint().height());
  return style()->sizeFromContents(QStyle::CT_SpinBox, &option, content, this);
}

QSize DelaySpinBox::minimumSizeHint() const { return sizeHint(); }

// ---------------------------------------------------------------------------------------------
// ScreenRow

ScreenRow::ScreenRow(QWidget* container, const std::vector<std::string>& monitor_labels, Callback on_remove,
                     Callback on_move_up, Callback on_move_down, const ScreenConfig& screen) {
  order_label = make_label(QStringLiteral("1"), container, "order_label");
  order_label->setAlignment(Qt::AlignCenter);
  order_label->setMinimumWidth(chars_width(order_label, 3));

  arrows = new QWidget(container);
  auto* arrow_layout = new QHBoxLayout(arrows);
  arrow_layout->setContentsMargins(0, 0, 0, 0);
  arrow_layout->setSpacing(2);
  up_btn = new QPushButton(QStringLiteral("↑"), arrows);
  down_btn = new QPushButton(QStringLiteral("↓"), arrows);
  up_btn->setObjectName("up_btn");
  down_btn->setObjectName("down_btn");
  for (QPushButton* button : {up_btn, down_btn}) {
    set_button_chars(button, 3);
    arrow_layout->addWidget(button);
  }

  enabled_check = new QCheckBox(container);
  enabled_check->setObjectName("enabled_check");
  enabled_check->setChecked(screen.enabled);

  name_edit = new QLineEdit(qs(screen.name), container);
  name_edit->setCursorPosition(0);
  name_edit->setObjectName("name_edit");
  set_edit_text_width(name_edit, chars_width(name_edit, 14));
  url_edit = new QLineEdit(qs(screen.url), container);
  url_edit->setCursorPosition(0);
  url_edit->setObjectName("url_edit");
  // The URL field has no width of its own: it starts at 20 'x', the toolkit's usual entry, and grows.
  set_edit_text_width(url_edit, url_edit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 20);

  std::vector<std::string_view> entries(monitor_labels.begin(), monitor_labels.end());
  monitor_combo = make_choice(container, entries, 0, "monitor_combo");
  monitor_combo->setMinimumContentsLength(12);

  window_mode_combo = make_choice(container, ALLOWED_WINDOW_MODES, 12, "window_mode_combo");
  select_entry(window_mode_combo, text_of(screen.effective_window_mode()));
  open_as_combo = make_choice(container, ALLOWED_OPEN_AS, 10, "open_as_combo");
  select_entry(open_as_combo, text_of(screen.effective_open_as()));

  remove_btn = new QPushButton(QStringLiteral("Remove"), container);
  remove_btn->setObjectName("remove_btn");
  set_button_chars(remove_btn, 8);

  QObject::connect(up_btn, &QPushButton::clicked, up_btn, [this, on_move_up] { on_move_up(*this); });
  QObject::connect(down_btn, &QPushButton::clicked, down_btn, [this, on_move_down] { on_move_down(*this); });
  QObject::connect(remove_btn, &QPushButton::clicked, remove_btn, [this, on_remove] { on_remove(*this); });

  _select_monitor(screen.monitor);
}

ScreenRow::~ScreenRow() {
  // Deleted later: the row may be removed from inside one of its own buttons' click.
  for (QWidget* widget : std::initializer_list<QWidget*>{order_label, arrows, enabled_check, name_edit, url_edit,
                                                         monitor_combo, window_mode_combo, open_as_combo, remove_btn}) {
    widget->hide();
    if (QLayout* layout = widget->parentWidget() ? widget->parentWidget()->layout() : nullptr)
      layout->removeWidget(widget);
    widget->deleteLater();
  }
}

void ScreenRow::_place(QGridLayout& grid, int line) {
  const std::array<QWidget*, 9> cells{order_label,       arrows,        enabled_check,
                                      name_edit,         url_edit,      monitor_combo,
                                      window_mode_combo, open_as_combo, remove_btn};
  for (int column = 0; column < static_cast<int>(cells.size()); ++column) {
    grid.removeWidget(cells[column]);
    Qt::Alignment alignment;
    if (column == Column::order || column == Column::arrows || column == Column::enabled) alignment = Qt::AlignCenter;
    if (column == Column::remove) alignment = Qt::AlignRight | Qt::AlignVCenter;
    grid.addWidget(cells[column], line, grid_column(column), alignment);
  }
}

std::vector<QWidget*> ScreenRow::focus_chain() const {
  return {up_btn,        down_btn,          enabled_check, name_edit, url_edit,
          monitor_combo, window_mode_combo, open_as_combo, remove_btn};
}

void ScreenRow::set_order(int index, int total) {
  order_label->setText(QString::number(index + 1));
  up_btn->setEnabled(index > 0);
  down_btn->setEnabled(index < total - 1);
}

void ScreenRow::_select_monitor(int index) {
  if (index >= 0 && index < monitor_combo->count())
    monitor_combo->setCurrentIndex(index);
  else
    monitor_combo->setCurrentIndex(monitor_combo->count() > 0 ? 0 : -1);
}

ScreenConfig ScreenRow::to_config() const {
  ScreenConfig screen;
  screen.name = text::trim(str(name_edit->text()));
  screen.url = text::trim(str(url_edit->text()));
  screen.monitor = std::max(monitor_combo->currentIndex(), 0);
  screen.window_mode = text_of(window_mode_of(str(window_mode_combo->currentText())));
  screen.open_as = text_of(open_as_of(str(open_as_combo->currentText())));
  screen.enabled = enabled_check->isChecked();
  return screen;
}

// ---------------------------------------------------------------------------------------------
// ConfigApp

ConfigApp::ConfigApp(fs::path config_path, MonitorSource monitor_source, dialogs::Presenter presenter_for_boxes,
                     QWidget* parent)
    : QWidget(parent),
      launch_context(desktop::launch_context()),
      presenter(std::move(presenter_for_boxes)),
      config_path_(std::move(config_path)),
      monitor_source_(monitor_source ? std::move(monitor_source)
                                     : MonitorSource([this] { return monitors::list_monitors(launch_context); })),
      update_relay_(std::make_shared<UpdateRelay>(this)) {
  update_runner = [](updater::OnStatus on_status, updater::OnDone on_done, bool apply,
                     std::optional<updater::ReleaseInfo> release) {
    updater::run_update_in_background(std::move(on_status), std::move(on_done),
                                      apply ? updater::Mode::install : updater::Mode::check, std::move(release));
  };
  setWindowTitle(QStringLiteral("Tavelo Config"));
  setMinimumSize(config_app::MIN_WIDTH, config_app::MIN_HEIGHT);
  _build();
  _load_into_form();
  // The window opens with the cursor where a wheel turn changes nothing.
  _screen_rows.front()->name_edit->setFocus(Qt::OtherFocusReason);
  QTimer::singleShot(50, this, &ConfigApp::_center_on_screen);
}

ConfigApp::~ConfigApp() {
  update_relay_->detach();
  rows_container->removeEventFilter(this);
  screens_scroll->viewport()->removeEventFilter(this);
  _screen_rows.clear();
}

void ConfigApp::_build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  column->addWidget(build_browser_row());
  column->addSpacing(8);
  column->addWidget(separator());
  column->addSpacing(8);
  column->addWidget(build_screens_area(), 1);
  column->addSpacing(8);
  column->addWidget(separator());
  column->addSpacing(8);
  column->addWidget(build_options());
  column->addWidget(build_bottom());
  wheel_guard_->guard(browser_combo);
  _fill_monitors();
}

QWidget* ConfigApp::build_browser_row() {
  auto* row = new QHBoxLayout;
  row->setSpacing(24);
  row->addWidget(make_label(QStringLiteral("Browser")));
  browser_combo = make_choice(nullptr, ALLOWED_BROWSERS, 16, "browser_combo");
  row->addWidget(browser_combo);
  row->addStretch(1);
  return padded(row, 12, 6, 12, 6);
}

QWidget* ConfigApp::build_screens_area() {
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 4);
  header->addWidget(make_label(QStringLiteral("Screens")));
  header->addStretch(1);
  add_screen_btn = new QPushButton(QStringLiteral("Add screen"));
  add_screen_btn->setObjectName("add_screen_btn");
  connect(add_screen_btn, &QPushButton::clicked, this, &ConfigApp::_on_add_screen);
  header->addWidget(add_screen_btn);

  rows_container = new QWidget;
  rows_container->setObjectName("rows_container");
  rows_grid_ = new QGridLayout(rows_container);
  rows_grid_->setContentsMargins(0, 0, 0, 3);
  rows_grid_->setHorizontalSpacing(0);
  rows_grid_->setVerticalSpacing(6);  // 3 above and 3 below every row
  const std::array<const char*, 9> headings{"#", "Order", "On", "Name", "URL", "Monitor", "Window", "Open as", ""};
  const std::array<int, 9> heading_chars{3, 8, 3, 0, 0, 0, 0, 0, 0};
  for (int c = 0; c < static_cast<int>(headings.size()); ++c) {
    QLabel* heading = make_label(QString::fromUtf8(headings[c]));
    heading->setContentsMargins(0, 0, 0, 1);  // 4 pixels below the headings, with the rows' own 3 above
    if (heading_chars[c] > 0) heading->setMinimumWidth(chars_width(heading, heading_chars[c]));
    if (c == Column::order) heading->setAlignment(Qt::AlignCenter);
    rows_grid_->addWidget(heading, 0, grid_column(c));
  }
  for (int c = 0; c < static_cast<int>(COLUMN_GAPS.size()); ++c) {
    rows_grid_->addItem(new QSpacerItem(COLUMN_GAPS[c], 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 0,
                        grid_column(c) + 1);
  }
  rows_grid_->setColumnStretch(grid_column(Column::url), 1);
  rows_grid_->setColumnStretch(grid_column(Column::monitor), 1);

  screens_scroll = new ScreenListArea;
  screens_scroll->setObjectName("screens_scroll");
  screens_scroll->setFrameShape(QFrame::NoFrame);
  screens_scroll->setFocusPolicy(Qt::NoFocus);
  screens_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  screens_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  screens_scroll->setWidgetResizable(false);
  screens_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  screens_scroll->setWidget(rows_container);
  wheel_guard_ = new WheelGuard(screens_scroll, this);
  fit_tooltips_ = new FitTooltipWatch(this);
  rows_container->installEventFilter(this);
  screens_scroll->viewport()->installEventFilter(this);

  auto* area = new QVBoxLayout;
  area->setSpacing(0);
  area->addLayout(header);
  area->addWidget(screens_scroll, 1);
  return padded(area, 12, 0, 12, 0);
}

QWidget* ConfigApp::build_options() {
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(12);

  grid->addWidget(make_label(QStringLiteral("How to open")), 0, 0, Qt::AlignTop | Qt::AlignLeft);
  auto* choices = new QVBoxLayout;
  choices->setContentsMargins(0, 0, 0, 0);
  manual_radio = new QRadioButton(QStringLiteral("Manual"));
  manual_radio->setObjectName("manual_radio");
  startup_radio = new QRadioButton(QStringLiteral("When computer starts"));
  startup_radio->setObjectName("startup_radio");
  manual_radio->setChecked(true);
  choices->addWidget(manual_radio);
  choices->addWidget(startup_radio);
  grid->addLayout(choices, 0, 1, Qt::AlignTop | Qt::AlignLeft);

  grid->addWidget(make_label(QStringLiteral("Delay between screens")), 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
  auto* delay = new QHBoxLayout;
  delay->setSpacing(6);
  open_delay_spin = new DelaySpinBox;
  open_delay_spin->setObjectName("open_delay_spin");
  open_delay_spin->set_text_value(qs(detail::_delay_text(DEFAULT_OPEN_DELAY_SECONDS)));
  wheel_guard_->guard(open_delay_spin);
  delay->addWidget(open_delay_spin);
  delay->addWidget(make_label(QStringLiteral("seconds (opens next screen after this wait)")));
  grid->addLayout(delay, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
  grid->setColumnStretch(2, 1);
  return padded(grid, 12, 6, 12, 6);
}

QWidget* ConfigApp::build_bottom() {
  auto* bottom = new QVBoxLayout;
  bottom->setSpacing(0);

  status_label = make_label(qs("Config file: " + utf8(config_path_)), nullptr, "status_label");
  status_label->setContentsMargins(12, 12, 12, 4);
  bottom->addWidget(status_label, 0, Qt::AlignLeft);

  auto* version_line = new QHBoxLayout;
  version_line->setContentsMargins(12, 0, 12, 4);
  version_label = make_label(qs(fmt::format("Version {}", PROGRAM_VERSION)), nullptr, "version_label");
  update_status_label = make_label(QString(), nullptr, "update_status_label");
  QPalette grey = version_label->palette();
  grey.setColor(QPalette::WindowText, QColor(0x66, 0x66, 0x66));
  version_label->setPalette(grey);
  update_status_label->setPalette(grey);
  version_line->addWidget(version_label);
  version_line->addStretch(1);
  version_line->addWidget(update_status_label);
  bottom->addLayout(version_line);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(4, 16, 4, 4);  // 12 above the line, then 4 around each button
  buttons->setSpacing(8);
  buttons->addStretch(1);
  update_btn = new QPushButton(QStringLiteral("Update"));
  save_btn = new QPushButton(QStringLiteral("Save"));
  save_test_btn = new QPushButton(QStringLiteral("Save && Test Open"));  // "&&" shows one "&"
  close_btn = new QPushButton(QStringLiteral("Close"));
  update_btn->setObjectName("update_btn");
  save_btn->setObjectName("save_btn");
  save_test_btn->setObjectName("save_test_btn");
  close_btn->setObjectName("close_btn");
  for (QPushButton* button : {update_btn, save_btn, save_test_btn, close_btn}) {
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  connect(update_btn, &QPushButton::clicked, this, &ConfigApp::_on_update);
  connect(save_btn, &QPushButton::clicked, this, &ConfigApp::_on_save);
  connect(save_test_btn, &QPushButton::clicked, this, &ConfigApp::_on_save_and_test);
  connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
  bottom->addLayout(buttons);
  return padded(bottom, 0, 0, 0, 0);
}

void ConfigApp::_fill_monitors() {
  try {
    _monitors = monitor_source_();
  } catch (const std::exception& error) {
    _monitors.clear();
    status_label->setText(qs(fmt::format("Could not list monitors: {}", error.what())));
  }
  _monitor_labels.clear();
  for (const monitors::Monitor& monitor : _monitors) _monitor_labels.push_back(monitor.label());
  if (_monitor_labels.empty()) _monitor_labels.emplace_back(NO_MONITOR_ENTRY);
}

std::vector<std::unique_ptr<ScreenRow>>::iterator ConfigApp::find_row(const ScreenRow& row) {
  return std::find_if(_screen_rows.begin(), _screen_rows.end(),
                      [&](const std::unique_ptr<ScreenRow>& candidate) { return candidate.get() == &row; });
}

void ConfigApp::_add_screen(const ScreenConfig& screen, bool relayout) {
  _screen_rows.push_back(std::make_unique<ScreenRow>(
      rows_container, _monitor_labels, [this](ScreenRow& row) { _remove_screen(row); },
      [this](ScreenRow& row) { _move_screen_up(row); }, [this](ScreenRow& row) { _move_screen_down(row); }, screen));
  ScreenRow& row = *_screen_rows.back();
  for (QComboBox* combo : {row.monitor_combo, row.window_mode_combo, row.open_as_combo}) wheel_guard_->guard(combo);
  for (QLineEdit* edit : {row.name_edit, row.url_edit}) fit_tooltips_->watch(edit);
  fit_tooltips_->watch(row.monitor_combo);
  if (relayout) _layout_rows();
}

void ConfigApp::_on_add_screen() {
  _add_screen();
  // The layout shows the new controls from the event loop; scroll to them once they are shown.
  QTimer::singleShot(0, this, [this, name = QPointer<QLineEdit>(_screen_rows.back()->name_edit)] {
    if (!name) return;
    _on_screens_configure();
    screens_scroll->ensureWidgetVisible(name);
    name->setFocus(Qt::TabFocusReason);
  });
}

void ConfigApp::_remove_screen(ScreenRow& row) {
  if (_screen_rows.size() <= 1) {
    dialogs::show_info(presenter, this, "Screens", "Keep at least one screen. Add another before removing this one.");
    return;
  }
  const auto found = find_row(row);
  if (found == _screen_rows.end()) return;
  _screen_rows.erase(found);
  _layout_rows();
}

void ConfigApp::_move_screen_up(ScreenRow& row) {
  const auto found = find_row(row);
  if (found == _screen_rows.end() || found == _screen_rows.begin()) return;
  std::iter_swap(found, found - 1);
  _layout_rows();
}

void ConfigApp::_move_screen_down(ScreenRow& row) {
  const auto found = find_row(row);
  if (found == _screen_rows.end() || found + 1 == _screen_rows.end()) return;
  std::iter_swap(found, found + 1);
  _layout_rows();
}

void ConfigApp::_clear_rows() { _screen_rows.clear(); }

void ConfigApp::_layout_rows() {
  const int total = static_cast<int>(_screen_rows.size());
  for (int i = 0; i < total; ++i) {
    _screen_rows[i]->_place(*rows_grid_, i + 1);  // line 0 holds the headings
    _screen_rows[i]->set_order(i, total);
  }
  rows_grid_->setColumnStretch(grid_column(Column::name), 1);
  rows_grid_->setColumnStretch(grid_column(Column::url), 1);
  // Tab goes through the rows in their shown order, left to right, between "Add screen" and the options.
  QWidget* previous = add_screen_btn;
  for (const auto& row : _screen_rows) {
    for (QWidget* control : row->focus_chain()) {
      QWidget::setTabOrder(previous, control);
      previous = control;
    }
  }
  QWidget::setTabOrder(previous, manual_radio);
  _on_screens_configure();
}

void ConfigApp::_on_screens_configure() { _on_canvas_configure(screens_scroll->viewport()->width()); }

void ConfigApp::_on_canvas_configure(int width) {
  rows_grid_->activate();
  // Never narrower than the rows need: a very narrow window scrolls sideways instead of overlapping.
  const int content_width = std::max(width, rows_container->minimumSizeHint().width());
  rows_container->resize(content_width, rows_container->sizeHint().height());
}

bool ConfigApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rows_container && event->type() == QEvent::LayoutRequest) {
    _on_screens_configure();
  } else if (watched == screens_scroll->viewport() && event->type() == QEvent::Resize) {
    _on_canvas_configure(static_cast<QResizeEvent*>(event)->size().width());
  }
  return QWidget::eventFilter(watched, event);
}

void ConfigApp::_center_on_screen() {
  if (layout()) layout()->activate();
  QSize whole_screen;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) whole_screen = screen->virtualSize();
  const config_app::Placement placement = config_app::centered_placement(size(), sizeHint(), _monitors, whole_screen);
  resize(placement.width, placement.height);
  move(placement.x, placement.y);
  float_under_hyprland(launch_context.hyprctl, placement.monitor_name);
}

void ConfigApp::_load_into_form() {
  AppConfig config;
  config_unreadable_ = false;
  try {
    config = load_config_or_default(config_path_);
  } catch (const std::exception& error) {
    // Unreadable or undecryptable: the form starts empty, and a save asks before it replaces the file.
    std::error_code ignored;
    config_unreadable_ = fs::exists(fs::symlink_status(config_path_, ignored));
    app_log::log_exception("Cannot load config", error);
    dialogs::show_error(presenter, this, "Cannot load config", app_log::with_log_tail(error.what()));
    config = AppConfig{};
    config.screens.clear();
  }
  select_text(browser_combo, ALLOWED_BROWSERS, config.browser, "edge");
  (config.open_on_startup ? startup_radio : manual_radio)->setChecked(true);
  open_delay_spin->set_text_value(qs(detail::_delay_text(config.open_delay_seconds)));

  _clear_rows();
  if (config.screens.empty()) {
    ScreenConfig cashier;
    cashier.name = "cashier";
    config.screens.push_back(cashier);
  }
  for (const ScreenConfig& screen : config.screens) _add_screen(screen, false);
  _layout_rows();
  saved_form_ = _form_config();
}

double ConfigApp::_parse_open_delay() const { return config_app::parse_delay_text(str(open_delay_spin->text_value())); }

AppConfig ConfigApp::_form_config() const {
  AppConfig config;
  config.browser = browser_choice();
  config.open_on_startup = startup_mode() == "startup";
  config.open_delay_seconds = _parse_open_delay();
  config.screens.clear();
  for (const auto& row : _screen_rows) config.screens.push_back(row->to_config());
  return config;
}

std::optional<AppConfig> ConfigApp::_save() {
  const AppConfig config = _form_config();
  if (const std::vector<std::string> errors = config.validate(Check::before_save); !errors.empty()) {
    app_log::get_logger()->error("Cannot save: {}", fmt::join(errors, "; "));
    dialogs::show_error(presenter, this, "Cannot save", fmt::format("{}", fmt::join(errors, "\n")));
    return std::nullopt;
  }
  fs::path kept;
  if (config_unreadable_ && !keep_unreadable_config(kept)) return std::nullopt;
  fs::path saved;
  fs::path key_file;
  try {
    saved = save_config(config, config_path_, &key_file);
  } catch (const std::exception& error) {
    // A file-system failure or a key that cannot be kept: nothing was written, and a file moved aside comes back.
    std::error_code ignored;
    if (!kept.empty() && !fs::exists(fs::symlink_status(config_path_, ignored)))
      fs::rename(kept, config_path_, ignored);
    app_log::log_exception("Cannot save config", error);
    dialogs::show_error(presenter, this, "Cannot save", app_log::with_log_tail(error.what()));
    return std::nullopt;
  }
  config_unreadable_ = false;
  saved_form_ = config;
  // A key that only the fallback file holds is a secret on disk: the user hears where it went.
  saved_key_note_ =
      key_file.empty() ? "" : fmt::format("The key is in {}: the credential store did not answer.", utf8(key_file));
  const std::string key_note = saved_key_note_.empty() ? "" : ". " + saved_key_note_;
  try {
    startup::apply(config.open_on_startup ? startup::Autostart::on : startup::Autostart::off);
  } catch (const std::exception& error) {
    // Already logged by the autostart code; the configuration itself has been saved.
    std::string text =
        fmt::format("Config was saved to:\n{}\n\nStartup setting failed:\n{}", utf8(saved), error.what());
    if (!saved_key_note_.empty()) text += "\n\n" + saved_key_note_;
    dialogs::show_warning(presenter, this, "Saved with a warning", app_log::with_log_tail(text));
    status_label->setText(qs(fmt::format("Saved {} (startup warning){}", utf8(saved), key_note)));
    _save_warned = true;
    return config;
  }
  _save_warned = false;
  status_label->setText(qs(fmt::format("Saved {}{}", utf8(saved), key_note)));
  return config;
}

bool ConfigApp::keep_unreadable_config(fs::path& kept) {
  const fs::path target = config_app::kept_unreadable_path(config_path_, std::chrono::system_clock::now());
  const std::string question =
      fmt::format("{} could not be read. Replace it with these settings? The old file is kept as {}.",
                  utf8(config_path_.filename()), utf8(target.filename()));
  if (!dialogs::ask_yes_no(presenter, this, "Replace config.json", question)) {
    app_log::get_logger()->info("Nothing saved: {} could not be read and stays as it is", utf8(config_path_));
    return false;
  }
  std::error_code error;
  fs::rename(config_path_, target, error);
  if (error) {
    const std::string message =
        fmt::format("Could not keep {} as {}: {}.", utf8(config_path_), utf8(target.filename()), error.message());
    app_log::get_logger()->error("Cannot save config: {}", message);
    dialogs::show_error(presenter, this, "Cannot save", app_log::with_log_tail(message));
    return false;
  }
  app_log::get_logger()->info("Unreadable config kept as {}", utf8(target));
  kept = target;
  return true;
}

bool ConfigApp::save_and_confirm() {
  const std::optional<AppConfig> saved = _save();
  if (!saved) return false;
  if (_save_warned) return true;
  std::string text =
      fmt::format("Settings saved to:\n{}\n\n{}", utf8(config_path_),
                  saved->open_on_startup ? "The screens open at login." : "They open only when started by hand.");
  if (!saved_key_note_.empty()) text += "\n\n" + saved_key_note_;
  dialogs::show_info(presenter, this, "Saved", text);
  return true;
}

void ConfigApp::_on_save() { save_and_confirm(); }

void ConfigApp::closeEvent(QCloseEvent* event) {
  if (close_without_asking_ || _form_config() == saved_form_) {
    event->accept();
    return;
  }
  switch (dialogs::ask_save_discard_cancel(presenter, this, "Unsaved changes", "Save changes before closing?")) {
    case dialogs::Choice::save:
      if (save_and_confirm())
        event->accept();
      else
        event->ignore();  // its dialog has said why
      return;
    case dialogs::Choice::discard:
      event->accept();
      return;
    default:
      event->ignore();
  }
}

void ConfigApp::_on_save_and_test() {
  const std::optional<AppConfig> config = _save();
  if (!config) return;
  try {
    std::optional<WaitCursor> busy(std::in_place);
    // One launch at a time: a launch that runs (the launcher at login, say) ends first.
    const auto lock = browser::lock_launches(launch_context, browser::launch_time_bound(*config));
    if (!lock) throw std::runtime_error(browser::STILL_LAUNCHING_MESSAGE);
    if (const std::optional<long> running = browser::running_browser(launch_context)) {
      busy.reset();
      const bool again = dialogs::ask_yes_no(presenter, this, "Screens are open",
                                             "The screens are open. Close them and open them again?");
      if (!again) {
        app_log::get_logger()->info("Screens are already open; the test open opens nothing");
        return;
      }
      busy.emplace();
      browser::close_browser(launch_context, *running);
    }
    browser::launch_screens(launch_context, *config);
  } catch (const browser::BrowserNotFoundError& error) {
    app_log::log_exception("Browser not found during test open", error);
    dialogs::show_error(presenter, this, "Browser not found", app_log::with_log_tail(error.what()));
  } catch (const std::exception& error) {
    app_log::log_exception("Could not open browsers during test", error);
    dialogs::show_error(presenter, this, "Could not open browsers", app_log::with_log_tail(error.what()));
  }
  _come_to_front();
}

void ConfigApp::_come_to_front() {
  raise();
  activateWindow();
  // A window manager may keep an application from taking the focus itself; it is asked as a pager
  // would (X11), or the compositor is told (Hyprland).
  try {
    if (hyprland::available(launch_context.hyprctl)) {
      hyprland::focus_window(launch_context.hyprctl, static_cast<long>(QCoreApplication::applicationPid()));
    } else if (const auto desktop = launch_context.open_desktop ? launch_context.open_desktop() : nullptr) {
      desktop->activate(static_cast<window_placement::WindowId>(window()->winId()));
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): the window is still there, only not in front
  }
}

void ConfigApp::_set_update_busy(bool busy) { update_btn->setEnabled(!busy); }

updater::OnStatus ConfigApp::_update_status_reporter() {
  return [relay = update_relay_](const std::string& text) {
    relay->post([text](ConfigApp& window) { window.update_status_label->setText(qs(text)); });
  };
}

void ConfigApp::_on_update() {
  if (_build_kind != BuildKind::packaged) {
    dialogs::show_info(presenter, this, "Update",
                       "Updates apply only to installed packaged builds.\nThis is a development run.");
    return;
  }
  _set_update_busy(true);
  update_status_label->setText(QStringLiteral("Checking…"));
  update_runner(
      _update_status_reporter(),
      [relay = update_relay_](bool ok, const std::string& message, const std::optional<updater::ReleaseInfo>& release) {
        relay->post([ok, message, release](ConfigApp& window) { window._update_check_finished(ok, message, release); });
      },
      false, std::nullopt);
}

void ConfigApp::_update_check_finished(bool ok, const std::string& message,
                                       const std::optional<updater::ReleaseInfo>& release) {
  _set_update_busy(false);
  if (!ok) {
    update_status_label->clear();
    dialogs::show_error(presenter, this, "Update", app_log::with_log_tail(message));
  } else if (message == "dev") {
    update_status_label->clear();
    dialogs::show_info(presenter, this, "Update", "Updates apply only to installed packaged builds.");
  } else if (message == "uptodate") {
    update_status_label->setText(QStringLiteral("Up to date"));
    dialogs::show_info(presenter, this, "Update",
                       fmt::format("You are up to date.\nCurrent version: {}\nLatest: {}", PROGRAM_VERSION,
                                   release ? release->version : std::string(PROGRAM_VERSION)));
  } else if (message == "available" && release) {
    update_status_label->setText(qs(fmt::format("Update {} available", release->version)));
    const bool yes = dialogs::ask_yes_no(
        presenter, this, "Update",
        fmt::format("A newer version is available.\n\nCurrent: {}\nLatest: {}\n\nDownload and install now?\nConfig "
                    "and logs will be kept. The Config app will restart.",
                    PROGRAM_VERSION, release->version));
    if (yes) _start_apply_update(*release);
  } else {
    update_status_label->clear();
  }
}

void ConfigApp::_start_apply_update(const updater::ReleaseInfo& release) {
  _set_update_busy(true);
  update_status_label->setText(qs(fmt::format("Downloading {}…", release.version)));
  update_runner(
      _update_status_reporter(),
      [relay = update_relay_](bool ok, const std::string& message, const std::optional<updater::ReleaseInfo>&) {
        relay->post([ok, message](ConfigApp& window) { window._apply_finished(ok, message); });
      },
      true, release);
}

void ConfigApp::_show_failed_update(const FailedUpdate& failed) {
  dialogs::show_error(presenter, this, "Update",
                      app_log::with_log_tail(
                          fmt::format("The update to {} could not be installed: {}.", failed.version, failed.reason)));
}

void ConfigApp::_apply_finished(bool ok, const std::string& message) {
  if (!ok) {
    _set_update_busy(false);
    update_status_label->clear();
    dialogs::show_error(presenter, this, "Update", app_log::with_log_tail("Update failed:\n" + message));
    return;
  }
  // The helper replaces the executables once this program has ended, and starts it again.
  update_status_label->setText(QStringLiteral("Installing… restarting"));
  close_without_asking_ = true;
  close();
}

std::string ConfigApp::browser_choice() const { return str(browser_combo->currentText()); }
std::string ConfigApp::startup_mode() const { return startup_radio->isChecked() ? "startup" : "manual"; }
std::string ConfigApp::status() const { return str(status_label->text()); }
std::string ConfigApp::update_status() const { return str(update_status_label->text()); }

// ---------------------------------------------------------------------------------------------
// Free functions

namespace config_app {

std::optional<FailedUpdate> take_failed_update() {
  std::optional<FailedUpdate> failed;
  if (qEnvironmentVariableIsSet(updater::FAILED_VERSION_VARIABLE)) {
    const std::string version = qgetenv(updater::FAILED_VERSION_VARIABLE).toStdString();
    const std::string reason = qgetenv(updater::FAILED_REASON_VARIABLE).toStdString();
    // The helper bounds both; they are bounded again here, and kept to one line each, for the box.
    failed = FailedUpdate{text::escape_controls(std::string_view(version).substr(0, updater::MAX_VERSION_LENGTH)),
                          text::escape_controls(std::string_view(reason).substr(0, 300))};
  }
  // Not handed on to the browsers that a test open starts.
  qunsetenv(updater::FAILED_VERSION_VARIABLE);
  qunsetenv(updater::FAILED_REASON_VARIABLE);
  return failed;
}

Placement centered_placement(QSize current, QSize requested, const std::vector<monitors::Monitor>& monitor_list,
                             QSize whole_screen) {
  Placement placement;
  placement.width = std::max({current.width(), requested.width(), MIN_WIDTH});
  placement.height = std::max({current.height(), requested.height(), MIN_HEIGHT});
  const auto primary = std::find_if(monitor_list.begin(), monitor_list.end(),
                                    [](const monitors::Monitor& monitor) { return monitor.is_primary; });
  const monitors::Monitor* target = primary != monitor_list.end() ? &*primary
                                    : monitor_list.empty()        ? nullptr
                                                                  : &monitor_list.front();
  if (target) {
    placement.x = target->x + std::max(0, (target->width - placement.width) / 2);
    placement.y = target->y + std::max(0, (target->height - placement.height) / 2);
    placement.monitor_name = target->name;
  } else {
    placement.x = std::max(0, (whole_screen.width() - placement.width) / 2);
    placement.y = std::max(0, (whole_screen.height() - placement.height) / 2);
  }
  return placement;
}

double parse_delay_text(const std::string& text) {
  return text::parse_decimal(text).value_or(DEFAULT_OPEN_DELAY_SECONDS);
}

fs::path kept_unreadable_path(const fs::path& config, std::chrono::system_clock::time_point now) {
  const std::string base = fmt::format("{}.unreadable-{:%Y-%m-%d}", utf8(config.filename()),
                                       fmt::localtime(std::chrono::system_clock::to_time_t(now)));
  fs::path candidate = config.parent_path() / base;
  std::error_code ignored;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ignored)); ++n)
    candidate = config.parent_path() / fmt::format("{}-{}", base, n);
  return candidate;
}

int main(int argc, char** argv, const app_log::LogSetup& log_setup) {
  std::string no_log;
  try {
    no_log = app_log::setup_logging_or_continue("config", log_setup);
  } catch (const std::exception& error) {
    std::cerr << text::escape_controls(error.what(), text::LineFeeds::keep) << '\n';
    return 1;
  }
  updater::finish_interrupted_update();
  const std::optional<FailedUpdate> failed_update = take_failed_update();
  const auto log = app_log::get_logger();
  log->info("Config app starting (version {})", reported_version());
  if (!desktop::display_usable()) {
    const std::string message =
        "The config window needs a desktop display, and none can be opened (DISPLAY or WAYLAND_DISPLAY is not set "
        "or does not work).";
    log->error("{}", message);
    std::cerr << message << '\n';
    return 1;
  }
  QApplication application(argc, argv);
  app_icon::install_window_icon();
  {
    ConfigApp window;
    if (!no_log.empty()) window.status_label->setText(qs(no_log));
    window.show();
    if (failed_update) QTimer::singleShot(0, &window, [&] { window._show_failed_update(*failed_update); });
    application.exec();
  }
  log->info("Config app closed");
  return 0;
}

}  // namespace config_app
}  // namespace tavelo
