// A window's pixels as read back from the X server, 8-bit RGB.
#pragma once

#include <cstddef>
#include <string>

namespace pelko::test {

struct Pixels {
  int width = 0, height = 0;
  std::string rgb;  // 3 bytes a pixel, rows top to bottom
  unsigned char at(int x, int y, int channel) const {
    return static_cast<unsigned char>(rgb[static_cast<std::size_t>((y * width + x) * 3 + channel)]);
  }
};

}  // namespace pelko::test
