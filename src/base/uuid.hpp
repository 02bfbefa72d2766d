// Random version-4 UUIDs from the kernel's generator.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace pelko::base {

using Uuid = std::array<std::uint8_t, 16>;

// Fills `out` from getrandom(2); falls back to std::random_device if the kernel refuses.
void fill_random(std::span<std::uint8_t> out);

Uuid uuid_v4();

// Lower-case hexadecimal; with `hyphens` in the 8-4-4-4-12 form, else 32 digits.
std::string to_string(const Uuid& u, bool hyphens);

}  // namespace pelko::base
