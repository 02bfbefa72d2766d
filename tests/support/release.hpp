// A generated game release published on the content server: objects under base/ and patch/ and the
// manifest that names them. Large objects are a run of zeros (written sparsely) followed by a few bytes,
// so a 100 MiB object costs little disk on the server side.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"
#include "support/content_server.hpp"

namespace pelko::testing {

// Deterministic bytes that differ from seed to seed (xorshift).
inline std::string pattern_bytes(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

// Content = `zeros` zero bytes, then `tail`.
struct ReleaseObject {
  std::string path;
  std::string tail;
  std::uint64_t zeros = 0;

  std::uint64_t size() const { return zeros + tail.size(); }
  std::string sha256() const;
  // The first n bytes; only for objects small enough to hold in memory.
  std::string prefix(std::uint64_t n) const { return (std::string(zeros, '\0') + tail).substr(0, n); }
};

inline std::string sha256_of(std::string_view bytes) {
  base::Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

inline std::string ReleaseObject::sha256() const {
  base::Sha256 sha;
  const std::string block(1 << 20, '\0');
  for (std::uint64_t left = zeros; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
    sha.update({block.data(), n});
    left -= n;
  }
  sha.update(tail);
  return sha.finish_hex();
}

// Writes the first `n` bytes of `object` to `path`, the zero run as a hole.
inline void write_object_prefix(const std::filesystem::path& path, const ReleaseObject& object, std::uint64_t n) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  bool ok = ::ftruncate(fd, static_cast<off_t>(std::min(n, object.zeros))) == 0;
  if (n > object.zeros) {
    const std::string_view tail = std::string_view(object.tail).substr(0, n - object.zeros);
    ok = ok && ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(object.zeros)) ==
                   static_cast<ssize_t>(tail.size());
  }
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

inline void write_object(const std::filesystem::path& path, const ReleaseObject& object) {
  write_object_prefix(path, object, object.size());
}

// SHA-256 of a whole file as lower-case hex; empty when it cannot be read.
inline std::string file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  base::Sha256 sha;
  std::string block(1 << 20, '\0');
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    sha.update({block.data(), static_cast<std::size_t>(in.gcount())});
  }
  return sha.finish_hex();
}

struct Release {
  std::string version = "1.0.1";
  std::string base_version = "1.0.0";
  std::string from_base = "1.0.0";
  std::vector<ReleaseObject> base;
  std::vector<ReleaseObject> patch;

  // The served path of an object: /client/linux/base/<base_version>/<path> or /client/linux/patch/<version>/...
  std::string served_path(std::string_view set, std::string_view path) const {
    return "/client/linux/" + std::string(set) + "/" + (set == "base" ? base_version : version) + "/" +
           std::string(path);
  }

  const ReleaseObject& object(std::string_view set, std::string_view path) const {
    for (const ReleaseObject& o : set == "base" ? base : patch) {
      if (o.path == path) return o;
    }
    throw std::runtime_error("no object " + std::string(path));
  }

  nlohmann::json manifest() const {
    const auto files = [](const std::vector<ReleaseObject>& objects) {
      nlohmann::json out = nlohmann::json::array();
      for (const ReleaseObject& o : objects) {
        out.push_back({{"path", o.path}, {"sha256", o.sha256()}, {"size_bytes", o.size()}});
      }
      return out;
    };
    return {{"version", version},
            {"base_version", base_version},
            {"base", {{"files", files(base)}}},
            {"patch", {{"from_base", from_base}, {"files", files(patch)}}}};
  }

  // Places the manifest and every object under the server's folder.
  void publish(const ContentServer& server) const {
    server.put("/client/linux/manifest.json", manifest().dump());
    for (const ReleaseObject& o : base) write_object(server.root() / served_path("base", o.path).substr(1), o);
    for (const ReleaseObject& o : patch) write_object(server.root() / served_path("patch", o.path).substr(1), o);
  }
};

}  // namespace pelko::testing
