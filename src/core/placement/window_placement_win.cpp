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

// Moves the window into the monitor, then maximizes it there. The window goes to the inner
// rectangle (see inside_of), not the monitor's own: a window of exactly the monitor's size counts
// as a full-screen one, whose maximize is dropped. The maximize follows only after a pause: sent at
// once, it arrives while the move is still being carried out, and the move's end restores the
// window (under Wine: lost in 7 of 7 runs at once, kept in 7 of 7 after 300 ms). The state is
// checked afterwards, and the maximize sent again, for a window manager that still drops it.
void maximize_on(HWND window, const Rect& monitor) {
  const Rect inner = inside_of(monitor);
  ShowWindow(window, SW_RESTORE);
  SetWindowPos(window, nullptr, inner.x, inner.y, inner.width, inner.height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  constexpr int ATTEMPTS = 3;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ShowWindow(window, SW_MAXIMIZE);
    for (int check = 0; check < 10; ++check) {
      if (IsZoomed(window)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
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
    if (mode == WindowMode::maximized) {
      maximize_on(window, monitor);
      return;
    }
    // A maximized window keeps its monitor: restore it before moving it.
    ShowWindow(window, SW_RESTORE);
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
