// Reads the pixels of a rectangle of a window of the X display named by DISPLAY and prints how many
// of them have the given colour, for the whole-program runs that judge what a person sees:
//   screen_colour WINDOW X Y WIDTH HEIGHT RRGGBB   prints "MATCHING TOTAL"
// WINDOW is a window id (0x… or decimal) or "root"; X and Y are relative to it. Exits with 1 and a
// sentence when the display or the picture cannot be read.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: screen_colour WINDOW X Y WIDTH HEIGHT RRGGBB\n");
    return 2;
  }
  const std::string window_arg = argv[1];
  const int x = std::atoi(argv[2]);
  const int y = std::atoi(argv[3]);
  const int width = std::atoi(argv[4]);
  const int height = std::atoi(argv[5]);
  const auto wanted = static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 16));
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
    std::fprintf(stderr, "screen_colour: the rectangle is empty or too large\n");
    return 2;
  }
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "screen_colour: the display could not be opened\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_window_t window = window_arg == "root"
                                  ? screens.data->root
                                  : static_cast<xcb_window_t>(std::strtoul(window_arg.c_str(), nullptr, 0));
  long matching = 0;
  // One row at a time keeps every request small.
  for (int row = 0; row < height; ++row) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y + row), static_cast<std::uint16_t>(width), 1, ~0u),
        nullptr);
    if (!image || image->depth < 24 || xcb_get_image_data_length(image) < width * 4) {
      std::fprintf(stderr, "screen_colour: the display gave no true-colour picture of the rectangle\n");
      std::free(image);
      xcb_disconnect(c);
      return 1;
    }
    const std::uint8_t* data = xcb_get_image_data(image);
    for (int i = 0; i < width; ++i) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, data + 4 * i, 4);
      if ((pixel & 0xffffffu) == wanted) ++matching;
    }
    std::free(image);
  }
  xcb_disconnect(c);
  std::printf("%ld %ld\n", matching, static_cast<long>(width) * height);
  return 0;
}
