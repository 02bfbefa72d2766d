// Shared by the manifest tests: the exact texts of the checks, and a readable form of raw bytes.
#pragma once

#include <string>
#include <string_view>

namespace pelko::manifest::test {

inline constexpr std::string_view kEmpty = "manifest path is empty";
inline constexpr std::string_view kRelative = "manifest path must be relative";
inline constexpr std::string_view kForward = "manifest path must use forward slashes";
inline constexpr std::string_view kLauncherOwned = "manifest path targets launcher-owned metadata";
inline constexpr std::string_view kExperimental = "manifest path targets the Experimental install folder";
inline constexpr std::string_view kTraversal = "manifest path contains a traversal component";
inline constexpr std::string_view kEmptyComponent = "manifest path contains an empty component";
inline constexpr std::string_view kControl = "manifest path contains a control character";
inline constexpr std::string_view kNonPortable = "manifest path contains a non-portable filename character";
inline constexpr std::string_view kEndsSpaceDot = "manifest path component ends with a space or dot";
inline constexpr std::string_view kReserved = "manifest path contains a reserved Windows device name";

inline constexpr std::string_view kBadVersion = "invalid release version; expected X.Y.Z";
inline constexpr std::string_view kBadPatchBase = "invalid patch base; expected none or X.Y.Z";
inline constexpr std::string_view kBadDigest = "invalid SHA256 digest; expected exactly 64 hexadecimal characters";

inline constexpr std::string_view kTooMany = "manifest contains too many files; maximum is 100000";
inline constexpr std::string_view kInvalidDigest = "manifest contains an invalid SHA256 digest";
inline constexpr std::string_view kOverflow = "manifest total size overflow";

// Bytes outside printable ASCII as \xNN, for test traces.
inline std::string printable(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace pelko::manifest::test
