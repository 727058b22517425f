// Finds the config window's controls by their object names, as the window shows them: the screen
// list's controls in the order of its lines.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavelo::testing {

// The control of `window` named `name`.
template <typename T>
T* control(const QWidget& window, const char* name) {
  T* found = window.findChild<T*>(QString::fromLatin1(name));
  if (!found) throw std::runtime_error(std::string("no control named ") + name);
  return found;
}

// The controls named `name` in the screen list, one per shown line, from the top: each control's
// line of the list's grid (or the line of the cell that holds it).
template <typename T>
std::vector<T*> row_controls(const QWidget& window, const char* name) {
  const QWidget* list = window.objectName() == "rows_container" ? &window : control<QWidget>(window, "rows_container");
  const auto* grid = qobject_cast<const QGridLayout*>(list->layout());
  if (!grid) throw std::runtime_error("the screen list has no grid");
  std::map<int, T*> by_line;
  for (T* found : list->findChildren<T*>(QString::fromLatin1(name))) {
    for (QWidget* cell = found; cell && cell != list; cell = cell->parentWidget()) {
      const int index = grid->indexOf(cell);
      if (index < 0) continue;
      int line = 0, column = 0, rows = 0, columns = 0;
      grid->getItemPosition(index, &line, &column, &rows, &columns);
      by_line[line] = found;
      break;
    }
  }
  std::vector<T*> out;
  for (const auto& [line, found] : by_line) out.push_back(found);
  return out;
}

// One line of the screen list.
struct ScreenRowControls {
  QLabel* order;
  QPushButton* up;
  QPushButton* down;
  QCheckBox* enabled;
  QLineEdit* name;
  QLineEdit* url;
  QComboBox* monitor;
  QComboBox* window_mode;
  QComboBox* open_as;
  QPushButton* remove;
};

// The lines of the screen list of `window` (the window, or the list's rows container), from the top.
inline std::vector<ScreenRowControls> screen_rows(const QWidget& window) {
  const auto order = row_controls<QLabel>(window, "order_label");
  const auto up = row_controls<QPushButton>(window, "up_btn");
  const auto down = row_controls<QPushButton>(window, "down_btn");
  const auto enabled = row_controls<QCheckBox>(window, "enabled_check");
  const auto name = row_controls<QLineEdit>(window, "name_edit");
  const auto url = row_controls<QLineEdit>(window, "url_edit");
  const auto monitor = row_controls<QComboBox>(window, "monitor_combo");
  const auto window_mode = row_controls<QComboBox>(window, "window_mode_combo");
  const auto open_as = row_controls<QComboBox>(window, "open_as_combo");
  const auto remove = row_controls<QPushButton>(window, "remove_btn");
  for (size_t count : {up.size(), down.size(), enabled.size(), name.size(), url.size(), monitor.size(),
                       window_mode.size(), open_as.size(), remove.size()}) {
    if (count != order.size()) throw std::runtime_error("a line of the screen list lacks a control");
  }
  std::vector<ScreenRowControls> rows;
  for (size_t i = 0; i < order.size(); ++i)
    rows.push_back(
        {order[i], up[i], down[i], enabled[i], name[i], url[i], monitor[i], window_mode[i], open_as[i], remove[i]});
  return rows;
}

}  // namespace tavelo::testing
