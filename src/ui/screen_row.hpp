// One screen of the config window's list: its order, arrows, switch, name, URL, monitor, window mode,
// how it opens, and Remove. The controls of every row share the rows container's grid, so that the
// columns line up; a row places its own on the line the list gives it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/config/config.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tavelo {

class FitTooltipWatch;
class WheelGuard;

class ScreenRow {
 public:
  using Callback = std::function<void(ScreenRow&)>;
  // What the row's buttons ask of the list.
  struct Actions {
    Callback remove;
    Callback move_up;
    Callback move_down;
  };

  // The controls are made in `container` (whose grid layout holds them once placed), their choices
  // guarded by `wheel_guard` and their texts watched by `tooltips`.
  ScreenRow(QWidget* container, const std::vector<std::string>& monitor_labels, WheelGuard& wheel_guard,
            FitTooltipWatch& tooltips, Actions actions, const ScreenConfig& screen = {});
  // Destroying the row destroys its controls.
  ~ScreenRow();
  ScreenRow(const ScreenRow&) = delete;
  ScreenRow& operator=(const ScreenRow&) = delete;

  // The headings on line 0 of the rows' grid, the gaps between the columns and the columns that grow.
  static void set_up_grid(QGridLayout& grid);
  // The URL column takes the room the window gives; the name and monitor columns keep their own width.
  static void stretch_text_columns(QGridLayout& grid);

  // Puts the controls on `line` of the container's grid.
  void place(QGridLayout& grid, int line);
  // Shows the row as number `index` + 1 of `total`: the arrows that lead off the list are disabled.
  void set_order(int index, int total);
  // The row's controls in keyboard order, left to right.
  std::vector<QWidget*> focus_chain() const;
  QLineEdit* name_field() const { return name_edit_; }
  ScreenConfig to_config() const;

 private:
  void select_monitor(int index);

  QLabel* order_label_;
  QWidget* arrows_;  // holds up_btn_ and down_btn_ side by side
  QPushButton* up_btn_;
  QPushButton* down_btn_;
  QCheckBox* enabled_check_;
  QLineEdit* name_edit_;
  QLineEdit* url_edit_;
  QComboBox* monitor_combo_;
  QComboBox* window_mode_combo_;
  QComboBox* open_as_combo_;
  QPushButton* remove_btn_;
};

}  // namespace tavelo
