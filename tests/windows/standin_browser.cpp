// Stands in for the browser: shows one top-level window of the Chromium family's window class,
// at the size and place its command line asks for (--window-position=X,Y --window-size=W,H), and
// ends when the window is closed or after two minutes.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

bool pair_after(const std::wstring& line, const wchar_t* option, int& a, int& b) {
  const std::size_t at = line.find(option);
  return at != std::wstring::npos && std::swscanf(line.c_str() + at + std::wcslen(option), L"%d,%d", &a, &b) == 2;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  const std::wstring line = command_line;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = 640, height = 480;
  pair_after(line, L"--window-position=", x, y);
  pair_after(line, L"--window-size=", width, height);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = on_message;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"Chrome_WidgetWin_1";
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Stand-in browser", WS_OVERLAPPEDWINDOW, x, y, width,
                                height, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  SetTimer(window, 1, 120000, [](HWND w, UINT, UINT_PTR, DWORD) { DestroyWindow(w); });
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
