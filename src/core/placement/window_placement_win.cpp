// Windows side of window placement, through the window manager's own calls.
#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>

#include "core/placement/window_placement.hpp"
#include "core/platform/win_text.hpp"

namespace tavelo::window_placement {

namespace {

BOOL CALLBACK collect(HWND window, LPARAM param) {
  auto* windows = reinterpret_cast<std::vector<WindowInfo>*>(param);
  // Top-level application windows only: visible and without an owner.
  if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  WindowInfo info;
  info.id = reinterpret_cast<WindowId>(window);
  wchar_t class_name[256] = {};
  GetClassNameW(window, class_name, 256);
  info.instance = win_text::narrow(class_name);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  info.pid = static_cast<long>(pid);
  windows->push_back(std::move(info));
  return TRUE;
}

class WindowsDesktop final : public Desktop {
 public:
  std::vector<WindowInfo> client_windows() override {
    std::vector<WindowInfo> windows;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
    return windows;
  }

  void place(WindowId id, const Rect& monitor, WindowMode mode) override {
    HWND window = reinterpret_cast<HWND>(id);
    // A maximized or full-screen window keeps its monitor: restore it before moving it.
    ShowWindow(window, SW_RESTORE);
    SetWindowPos(window, nullptr, monitor.x, monitor.y, monitor.width, monitor.height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (mode == WindowMode::maximized) {
      ShowWindow(window, SW_MAXIMIZE);
      return;
    }
    // Full screen: a borderless window that covers the monitor.
    LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    SetWindowLongPtrW(window, GWL_STYLE, (style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
    SetWindowPos(window, HWND_TOP, monitor.x, monitor.y, monitor.width, monitor.height,
                 SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  }

  void activate(WindowId id) override {
    HWND window = reinterpret_cast<HWND>(id);
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

}  // namespace

std::unique_ptr<Desktop> open_desktop(const Environment&) { return std::make_unique<WindowsDesktop>(); }

}  // namespace tavelo::window_placement
#endif
