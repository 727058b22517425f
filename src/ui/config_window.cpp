// ConfigApp's layout, its screen list and its form: what the window shows and reads.
#include <fmt/format.h>
#include <fmt/ranges.h>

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
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "core/config/config_file.hpp"
#include "core/hyprland/hyprland.hpp"
#include "core/platform/version.hpp"
#include "ui/config_app.hpp"
#include "ui/form_fields.hpp"
#include "ui/save_flow.hpp"
#include "ui/screen_row.hpp"
#include "ui/wheel_guard.hpp"

namespace tavelo {

namespace fs = std::filesystem;

namespace {

using form_fields::make_choice;
using form_fields::make_label;
using form_fields::qs;
using form_fields::select_entry;
using form_fields::str;

// Stands in the monitor choice of each row when the monitor list is empty, whether none was found
// or the listing failed. It goes into monitor_labels_ only, so monitors_ stays empty for the
// placement.
constexpr const char* NO_MONITOR_ENTRY = "Monitor 0 (none detected)";

// Selects `value` when it is one of `allowed`, else `fallback`. A configuration that names a
// browser outside the list therefore shows the fallback, and form_config then reads the fallback
// back.
void select_text(QComboBox* combo, std::span<const std::string_view> allowed, const std::string& value,
                 std::string_view fallback) {
  select_entry(combo, is_allowed(allowed, value) ? std::string_view(value) : fallback);
}

// The line has no parent yet; the layout of build() hands it to the window.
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
  // The holder takes over the layout and becomes the parent of the widgets in it. The holder
  // itself stays without a parent until build() adds it to the window's column.
  holder->setLayout(layout);
  return holder;
}

// The screen list asks for a height of 180 pixels and grows with the window. It asks for the width
// that its rows ask for, with the vertical scroll bar beside them, so that the window's default size
// shows every column without a sideways scroll bar, whatever the style and fonts make of them.
class ScreenListArea final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // With rows that ask for 1000 pixels, a scroll bar of 16 and no frame, the hint is 1016 by 180.
  // Before a widget is set, the rows count as 0.
  QSize sizeHint() const override {
    const int rows_width = widget() ? widget()->sizeHint().width() : 0;
    return {rows_width + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(), 180};
  }
};

// Under Hyprland the window is made floating and centred on the target monitor by the compositor;
// a failure (a hyprctl that hangs or floods included) leaves it where the toolkit put it, and is
// logged.
void float_under_hyprland(const hyprland::Hyprctl& hyprctl, const std::string& monitor_name) {
  // Everything that talks to hyprctl stays inside this try, since a window that cannot be floated
  // is still usable and center_on_screen has already placed it. Without Hyprland the function
  // returns without logging.
  try {
    if (!hyprland::available(hyprctl)) return;
    const long own_pid = static_cast<long>(QCoreApplication::applicationPid());
    long pid = own_pid;
    const auto client = hyprland::wait_for_window(hyprctl, own_pid, {}, 2.0);
    // The process's own id is the default. It is replaced only when a matching window was found
    // and reports an id other than 0, so a wait without a result still tries the own id.
    if (client && hyprland::client_pid(*client) != 0) pid = hyprland::client_pid(*client);
    hyprland::float_and_center(hyprctl, pid, monitor_name);
  } catch (const std::exception& e) {
    app_log::log_exception("Could not float the config window under Hyprland", e);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The layout

void ConfigApp::build() {
  // The order of the calls matters. build_screens_area creates wheel_guard_, which build_options
  // and the guard call on the browser choice use, and build_bottom creates status_label_, where
  // fill_monitors reports a failure.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  column->addWidget(build_browser_row());
  column->addSpacing(8);
  column->addWidget(separator());
  column->addSpacing(8);
  // This is the one item with a stretch factor, so extra window height goes to the screen list and
  // the other parts keep their height.
  column->addWidget(build_screens_area(), 1);
  column->addSpacing(8);
  column->addWidget(separator());
  column->addSpacing(8);
  column->addWidget(build_options());
  column->addWidget(build_bottom());
  wheel_guard_->guard(browser_combo_);
  fill_monitors();
}

// mark_missing_browsers runs last because it reads the entries of browser_combo_ and writes into
// browser_note_.
QWidget* ConfigApp::build_browser_row() {
  auto* row = new QHBoxLayout;
  row->setSpacing(24);
  row->addWidget(make_label(QStringLiteral("Browser")));
  browser_combo_ = make_choice(nullptr, ALLOWED_BROWSERS, 16, "browser_combo");
  row->addWidget(browser_combo_);
  browser_note_ = make_label(QString(), nullptr, "browser_note");
  row->addWidget(browser_note_);
  row->addStretch(1);
  mark_missing_browsers();
  return padded(row, 12, 6, 12, 6);
}

// A browser that is not installed stays a choice (the configuration may be meant for another station),
// greyed, with a tool tip, and named beside the drop-down.
void ConfigApp::mark_missing_browsers() {
  std::vector<std::string> missing;
  for (int i = 0; i < browser_combo_->count(); ++i) {
    // The text of an entry is also the kind that the browser check and the configuration use, so
    // changing the shown text changes what is looked up and saved.
    const std::string kind = str(browser_combo_->itemText(i));
    if (browser_installed_(kind)) continue;
    missing.push_back(kind);
    browser_combo_->setItemData(i, QStringLiteral("Not installed on this station"), Qt::ToolTipRole);
    browser_combo_->setItemData(i, QColor(0x66, 0x66, 0x66), Qt::ForegroundRole);
  }
  // With chrome and brave missing, the note reads "Not installed on this station: chrome, brave."
  // With nothing missing it stays empty.
  if (!missing.empty())
    browser_note_->setText(qs(fmt::format("Not installed on this station: {}.", fmt::join(missing, ", "))));
}

// Builds the heading line and the scrolling list, but no rows: they come from add_screen, which
// needs the container, grid, wheel guard and tool tip watch made here.
QWidget* ConfigApp::build_screens_area() {
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 4);
  header->addWidget(make_label(QStringLiteral("Screens")));
  header->addStretch(1);
  add_screen_btn_ = new QPushButton(QStringLiteral("Add screen"));
  add_screen_btn_->setObjectName("add_screen_btn");
  connect(add_screen_btn_, &QPushButton::clicked, this, &ConfigApp::on_add_screen);
  header->addWidget(add_screen_btn_);

  rows_container_ = new QWidget;
  rows_container_->setObjectName("rows_container");
  rows_grid_ = new QGridLayout(rows_container_);
  rows_grid_->setContentsMargins(0, 0, 0, 3);
  rows_grid_->setHorizontalSpacing(0);
  rows_grid_->setVerticalSpacing(6);  // 3 above and 3 below every row
  ScreenRow::set_up_grid(*rows_grid_);

  screens_scroll_ = new ScreenListArea;
  screens_scroll_->setObjectName("screens_scroll");
  screens_scroll_->setFrameShape(QFrame::NoFrame);
  screens_scroll_->setFocusPolicy(Qt::NoFocus);
  // The bar is shown even when the rows fit, so adding or removing a row does not change the
  // viewport's width. The width hint of ScreenListArea counts on it being there.
  screens_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  screens_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The scroll area leaves the container's size alone. fit_rows_to_width sets it instead, so a
  // change to the rows or to the viewport must end in a call to that method.
  screens_scroll_->setWidgetResizable(false);
  screens_scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  screens_scroll_->setWidget(rows_container_);
  wheel_guard_ = new WheelGuard(screens_scroll_, this);
  fit_tooltips_ = new FitTooltipWatch(this);
  // Both filters lead to eventFilter, which reads screens_scroll_ and its viewport, so they are
  // installed only after the scroll area exists.
  rows_container_->installEventFilter(this);
  screens_scroll_->viewport()->installEventFilter(this);

  auto* area = new QVBoxLayout;
  area->setSpacing(0);
  area->addLayout(header);
  area->addWidget(screens_scroll_, 1);
  return padded(area, 12, 0, 12, 0);
}

// Needs wheel_guard_, so build_screens_area has to run first. The values set here are only
// starting values: load_into_form replaces them with those of the configuration.
QWidget* ConfigApp::build_options() {
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(12);

  grid->addWidget(make_label(QStringLiteral("How to open")), 0, 0, Qt::AlignTop | Qt::AlignLeft);
  auto* choices = new QVBoxLayout;
  choices->setContentsMargins(0, 0, 0, 0);
  manual_radio_ = new QRadioButton(QStringLiteral("Manual"));
  manual_radio_->setObjectName("manual_radio");
  startup_radio_ = new QRadioButton(QStringLiteral("When computer starts"));
  startup_radio_->setObjectName("startup_radio");
  // The two radio buttons end up under the same parent widget, so Qt keeps them exclusive:
  // checking one clears the other. startup_mode can therefore look at startup_radio_ alone.
  manual_radio_->setChecked(true);
  choices->addWidget(manual_radio_);
  choices->addWidget(startup_radio_);
  grid->addLayout(choices, 0, 1, Qt::AlignTop | Qt::AlignLeft);

  grid->addWidget(make_label(QStringLiteral("Delay between screens")), 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
  auto* delay = new QHBoxLayout;
  delay->setSpacing(6);
  open_delay_spin_ = new DelaySpinBox;
  open_delay_spin_->setObjectName("open_delay_spin");
  open_delay_spin_->set_text_value(qs(delay_text(DEFAULT_OPEN_DELAY_SECONDS)));
  wheel_guard_->guard(open_delay_spin_);
  delay->addWidget(open_delay_spin_);
  delay->addWidget(make_label(QStringLiteral("seconds (opens next screen after this wait)")));
  grid->addLayout(delay, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
  // Column 2 is empty and takes the spare width, which keeps the labels and their controls
  // together at the left.
  grid->setColumnStretch(2, 1);
  return padded(grid, 12, 6, 12, 6);
}

// The status line starts with the path of the configuration file. A failed monitor listing or
// set_status replaces that text.
QWidget* ConfigApp::build_bottom() {
  auto* bottom = new QVBoxLayout;
  bottom->setSpacing(0);

  status_label_ = make_label(qs("Config file: " + utf8(config_path_)), nullptr, "status_label");
  status_label_->setContentsMargins(12, 12, 12, 4);
  bottom->addWidget(status_label_, 0, Qt::AlignLeft);

  auto* version_line = new QHBoxLayout;
  version_line->setContentsMargins(12, 0, 12, 4);
  version_label_ = make_label(qs(fmt::format("Version {}", PROGRAM_VERSION)), nullptr, "version_label");
  update_status_label_ = make_label(QString(), nullptr, "update_status_label");
  // The palette is a copy, so it has to be set on each label again after its text colour is
  // changed.
  QPalette grey = version_label_->palette();
  grey.setColor(QPalette::WindowText, QColor(0x66, 0x66, 0x66));
  version_label_->setPalette(grey);
  update_status_label_->setPalette(grey);
  version_line->addWidget(version_label_);
  version_line->addStretch(1);
  version_line->addWidget(update_status_label_);
  bottom->addLayout(version_line);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(4, 16, 4, 4);  // 12 above the line, then 4 around each button
  buttons->setSpacing(8);
  buttons->addStretch(1);
  update_btn_ = new QPushButton(QStringLiteral("Update"));
  save_btn_ = new QPushButton(QStringLiteral("Save"));
  save_test_btn_ = new QPushButton(QStringLiteral("Save && Test Open"));  // "&&" shows one "&"
  close_btn_ = new QPushButton(QStringLiteral("Close"));
  update_btn_->setObjectName("update_btn");
  save_btn_->setObjectName("save_btn");
  save_test_btn_->setObjectName("save_test_btn");
  close_btn_->setObjectName("close_btn");
  for (QPushButton* button : {update_btn_, save_btn_, save_test_btn_, close_btn_}) {
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  bottom->addLayout(buttons);
  return padded(bottom, 0, 0, 0, 0);
}

// Runs before the first add_screen, because each row is built with monitor_labels_. The source is
// asked once, and monitors_ is kept for center_on_screen.
void ConfigApp::fill_monitors() {
  try {
    monitors_ = monitor_source_();
  } catch (const std::exception& error) {
    // A failure is treated as an empty list: the window still opens, with the reason in the status
    // line and the placeholder as the only monitor entry.
    monitors_.clear();
    status_label_->setText(qs(fmt::format("Could not list monitors: {}", error.what())));
  }
  monitor_labels_.clear();
  for (const monitors::Monitor& monitor : monitors_) monitor_labels_.push_back(monitor.label());
  // Keeps the labels from being empty, so that a row has an entry to show. Otherwise label i
  // belongs to monitors_[i].
  if (monitor_labels_.empty()) monitor_labels_.emplace_back(NO_MONITOR_ENTRY);
}

// ---------------------------------------------------------------------------------------------
// The screen list

std::vector<std::unique_ptr<ScreenRow>>::iterator ConfigApp::find_row(const ScreenRow& row) {
  // Compares addresses, not contents, so two screens with the same settings are still told apart.
  return std::find_if(screen_rows_.begin(), screen_rows_.end(),
                      [&](const std::unique_ptr<ScreenRow>& candidate) { return candidate.get() == &row; });
}

// Appends a row filled from `screen`. With `relayout` false the row is not yet placed in the grid
// or the tab order, and the caller must call layout_rows after the last one.
void ConfigApp::add_screen(const ScreenConfig& screen, bool relayout) {
  screen_rows_.push_back(
      std::make_unique<ScreenRow>(rows_container_, monitor_labels_, *wheel_guard_, *fit_tooltips_,
                                  ScreenRow::Actions{.remove = [this](ScreenRow& row) { remove_screen(row); },
                                                     .move_up = [this](ScreenRow& row) { move_screen_up(row); },
                                                     .move_down = [this](ScreenRow& row) { move_screen_down(row); }},
                                  screen));
  if (relayout) layout_rows();
}

void ConfigApp::on_add_screen() {
  add_screen();
  // The layout shows the new controls from the event loop; scroll to them once they are shown.
  QTimer::singleShot(0, this, [this, name = QPointer<QLineEdit>(screen_rows_.back()->name_field())] {
    if (!name) return;
    // The container must have grown to include the new row before the scroll area can scroll as
    // far as its name field.
    fit_rows_to_viewport();
    screens_scroll_->ensureWidgetVisible(name);
    name->setFocus(Qt::TabFocusReason);
  });
}

void ConfigApp::remove_screen(ScreenRow& row) {
  // The form keeps at least one row; load_into_form keeps the same rule by adding a row to an
  // empty list.
  if (screen_rows_.size() <= 1) {
    dialogs::show_info(presenter, this, "Screens", "Keep at least one screen. Add another before removing this one.");
    return;
  }
  const auto found = find_row(row);
  if (found == screen_rows_.end()) return;
  // Erasing destroys the ScreenRow, so `row` must not be used after this line. layout_rows then
  // renumbers the rows that remain.
  screen_rows_.erase(found);
  layout_rows();
}

// Swaps only the owning pointers. The row objects and what was typed into them stay as they are,
// and layout_rows gives them their new places: A, B, C with C moved up becomes A, C, B. The first
// row stays where it is.
void ConfigApp::move_screen_up(ScreenRow& row) {
  const auto found = find_row(row);
  if (found == screen_rows_.end() || found == screen_rows_.begin()) return;
  std::iter_swap(found, found - 1);
  layout_rows();
}

// The mirror of move_screen_up. The last row has no row after it to swap with, so the call does
// nothing.
void ConfigApp::move_screen_down(ScreenRow& row) {
  const auto found = find_row(row);
  if (found == screen_rows_.end() || found + 1 == screen_rows_.end()) return;
  std::iter_swap(found, found + 1);
  layout_rows();
}

// Brings grid, row order and tab order in line with screen_rows_. It must follow each change to
// that vector. With three rows, the grid lines are 1 to 3 and the orders 0 to 2 of 3.
void ConfigApp::layout_rows() {
  const int total = static_cast<int>(screen_rows_.size());
  for (int i = 0; i < total; ++i) {
    screen_rows_[i]->place(*rows_grid_, i + 1);  // line 0 holds the headings
    screen_rows_[i]->set_order(i, total);
  }
  ScreenRow::stretch_text_columns(*rows_grid_);
  // Tab goes through the rows in their shown order, left to right, between "Add screen" and the options.
  QWidget* previous = add_screen_btn_;
  // Qt takes the tab order as pairs, so each control is linked to the one before it, across the
  // border between two rows as well.
  for (const auto& row : screen_rows_) {
    for (QWidget* control : row->focus_chain()) {
      QWidget::setTabOrder(previous, control);
      previous = control;
    }
  }
  QWidget::setTabOrder(previous, manual_radio_);
  fit_rows_to_viewport();
}

void ConfigApp::fit_rows_to_viewport() { fit_rows_to_width(screens_scroll_->viewport()->width()); }

void ConfigApp::fit_rows_to_width(int width) {
  // Applies pending layout changes first, so that the size hints read below include rows that were
  // just added or removed.
  rows_grid_->activate();
  // Never narrower than the rows need: a very narrow window scrolls sideways instead of overlapping.
  const int content_width = std::max(width, rows_container_->minimumSizeHint().width());
  // If the rows need 1040 pixels, a viewport of 900 gives a container of 1040 and one of 1200
  // gives 1200. The height follows the rows alone, and what does not fit is scrolled.
  rows_container_->resize(content_width, rows_container_->sizeHint().height());
}

// Refits the rows when their own layout changes or when the viewport gets a new size. The events
// are only watched: the result of the base class is returned, so they still reach their widget.
bool ConfigApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rows_container_ && event->type() == QEvent::LayoutRequest) {
    fit_rows_to_viewport();
  } else if (watched == screens_scroll_->viewport() && event->type() == QEvent::Resize) {
    fit_rows_to_width(static_cast<QResizeEvent*>(event)->size().width());
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Placement and the form

void ConfigApp::center_on_screen() {
  // Brings the layout up to date, so that the size() and sizeHint() read below fit the rows now in
  // the form.
  if (layout()) layout()->activate();
  // Without a primary screen this stays an invalid size of -1 by -1, and centered_placement then
  // limits the position to 0, 0.
  QSize whole_screen;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) whole_screen = screen->virtualSize();
  const config_app::Placement placement = config_app::centered_placement(size(), sizeHint(), monitors_, whole_screen);
  resize(placement.width, placement.height);
  move(placement.x, placement.y);
  float_under_hyprland(launch_context.hyprctl, placement.monitor_name);
}

void ConfigApp::load_into_form() {
  AppConfig config;
  bool config_unreadable = false;
  try {
    std::error_code absent;
    // symlink_status does not follow a link, so a link whose target is missing still counts as an
    // existing configuration. Only a new one may have its browser replaced by an installed one; a
    // saved choice is kept.
    const bool new_config = !fs::exists(fs::symlink_status(config_path_, absent));
    config = load_config_or_default(config_path_);
    // More rows than a window can show would take minutes to build: refused as unreadable.
    if (config.screens.size() > MAX_SCREENS) throw std::runtime_error(too_many_screens_message(config.screens.size()));
    if (new_config) config.browser = config_app::starting_browser(config.browser, browser_installed_);
  } catch (const std::exception& error) {
    // Unreadable, undecryptable or too large: the form starts empty, and a save asks before it
    // replaces the file.
    std::error_code ignored;
    // Set only when something is at the path, because otherwise a save has no file to replace.
    config_unreadable = fs::exists(fs::symlink_status(config_path_, ignored));
    app_log::log_exception("Cannot load config", error);
    dialogs::show_error(presenter, this, "Cannot load config", app_log::with_log_tail(error.what()));
    // The limit on screens throws after `config` was filled, so the loaded values are dropped
    // here. The cleared list then leads to the single default row below.
    config = AppConfig{};
    config.screens.clear();
  }
  select_text(browser_combo_, ALLOWED_BROWSERS, config.browser, "edge");
  (config.open_on_startup ? startup_radio_ : manual_radio_)->setChecked(true);
  open_delay_spin_->set_text_value(qs(delay_text(config.open_delay_seconds)));

  screen_rows_.clear();
  if (config.screens.empty()) {
    ScreenConfig cashier;
    cashier.name = "cashier";
    config.screens.push_back(cashier);
  }
  // The rows are added without a layout each and laid out once at the end, so that loading many
  // screens does not place all earlier rows again for each new one.
  for (const ScreenConfig& screen : config.screens) add_screen(screen, false);
  layout_rows();
  // Hands over the settings read back from the form, not `config`. A browser that select_text
  // replaced with "edge" is thus already part of the loaded state.
  save_flow_->loaded(form_config(), config_unreadable);
}

AppConfig ConfigApp::form_config() const {
  AppConfig config;
  config.browser = browser_choice();
  config.open_on_startup = startup_mode() == "startup";
  config.open_delay_seconds = config_app::parsedelay_text(str(open_delay_spin_->text_value()));
  // Drops any screens a default AppConfig brings, so the result holds exactly one screen per row,
  // in the shown order.
  config.screens.clear();
  for (const auto& row : screen_rows_) config.screens.push_back(row->to_config());
  return config;
}

std::string ConfigApp::browser_choice() const { return str(browser_combo_->currentText()); }
std::string ConfigApp::startup_mode() const { return startup_radio_->isChecked() ? "startup" : "manual"; }
std::string ConfigApp::status() const { return str(status_label_->text()); }
void ConfigApp::set_status(const std::string& text) { status_label_->setText(qs(text)); }
std::string ConfigApp::update_status() const { return str(update_status_label_->text()); }

// With "edge" configured but only chrome installed the result is "chrome"; with none installed it
// stays "edge". A configured name outside ALLOWED_BROWSERS is not passed to `installed`.
std::string config_app::starting_browser(const std::string& configured, const BrowserCheck& installed) {
  if (is_allowed(ALLOWED_BROWSERS, configured) && installed(configured)) return configured;
  const auto found = std::find_if(ALLOWED_BROWSERS.begin(), ALLOWED_BROWSERS.end(), installed);
  return found != ALLOWED_BROWSERS.end() ? std::string(*found) : configured;
}

// Works only on its arguments and moves nothing; center_on_screen applies the result. On a 1920 by
// 1080 monitor at 0, 0, a request of 1100 by 700 with a smaller current size gives x 410 and y
// 190.
config_app::Placement config_app::centered_placement(QSize current, QSize requested,
                                                     const std::vector<monitors::Monitor>& monitor_list,
                                                     QSize whole_screen) {
  Placement placement;
  const auto primary = std::find_if(monitor_list.begin(), monitor_list.end(),
                                    [](const monitors::Monitor& monitor) { return monitor.is_primary; });
  const monitors::Monitor* target = primary != monitor_list.end() ? &*primary
                                    : monitor_list.empty()        ? nullptr
                                                                  : &monitor_list.front();
  // What the window asks for is no more than the monitor shows: its buttons stay within reach, and
  // a field too narrow for its text has it as its tool tip.
  if (target && target->width > 0 && target->height > 0)
    requested = requested.boundedTo({target->width, target->height});
  // Only the request was limited to the monitor, so the current size or the minimum can still
  // exceed it. On a monitor 800 wide, the width is at least 960.
  placement.width = std::max({current.width(), requested.width(), MIN_WIDTH});
  placement.height = std::max({current.height(), requested.height(), MIN_HEIGHT});
  if (target) {
    // A window wider than the monitor would get a negative offset, such as (800 - 960) / 2 = -80.
    // The limit of 0 puts it at the monitor's left edge, so its top left corner stays visible.
    placement.x = target->x + std::max(0, (target->width - placement.width) / 2);
    placement.y = target->y + std::max(0, (target->height - placement.height) / 2);
    placement.monitor_name = target->name;
  } else {
    placement.x = std::max(0, (whole_screen.width() - placement.width) / 2);
    placement.y = std::max(0, (whole_screen.height() - placement.height) / 2);
  }
  return placement;
}

}  // namespace tavelo
