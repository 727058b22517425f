// Prints the arguments it was given, twice: as the C runtime split them (standard output) and as
// CommandLineToArgvW splits the command line (standard error), each as the hexadecimal digits of its
// UTF-8 followed by a NUL (ASCII reads the same in every code page), the program's own name left out. With
// ARGV_ECHO_OUT set, it writes its working folder and the C runtime's arguments (each followed by a NUL) into that file
// instead. Exits with ARGV_ECHO_EXIT (0 without it).
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void put(std::FILE* file, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), file);
  std::fputc('\0', file);
}

void put_hex(std::FILE* file, const std::string& text) {
  for (unsigned char c : text) std::fprintf(file, "%02x", c);
  std::fputc('\0', file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (const wchar_t* out_path = _wgetenv(L"ARGV_ECHO_OUT")) {
    std::FILE* out = _wfopen(out_path, L"wb");
    if (!out) return 3;
    wchar_t cwd[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    put(out, utf8(cwd));
    for (int i = 1; i < argc; ++i) put(out, utf8(argv[i]));
    std::fclose(out);
  } else {
    for (int i = 1; i < argc; ++i) put_hex(stdout, utf8(argv[i]));
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; split && i < count; ++i) put_hex(stderr, utf8(split[i]));
    LocalFree(split);
  }
  const wchar_t* status = _wgetenv(L"ARGV_ECHO_EXIT");
  return status ? _wtoi(status) : 0;
}
