#include "base/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <random>

namespace pelko::base {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      std::random_device device;
      for (; done < out.size(); ++done) out[done] = static_cast<std::uint8_t>(device());
    }
  }
}

Uuid uuid_v4() {
  Uuid u{};
  fill_random(u);
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);  // version 4
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return u;
}

std::string to_string(const Uuid& u, bool hyphens) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
    out += digits[u[i] >> 4];
    out += digits[u[i] & 0x0F];
  }
  return out;
}

}  // namespace pelko::base
