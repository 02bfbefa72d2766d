// Launcher update feeds for tests: a key pair made by pelko-sign for the test, releases and feeds signed with
// it and placed on a content server under /launcher. The including test defines PELKO_SIGN_TOOL.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "platform/installer/feed.hpp"
#include "support/content_server.hpp"

namespace pelko::testing {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs pelko-sign with standard output into `out`; its exit status.
inline int run_sign(std::vector<std::string> args, const std::filesystem::path& out) {
  args.insert(args.begin(), PELKO_SIGN_TOOL);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, PELKO_SIGN_TOOL, &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LauncherFeed {
 public:
  static constexpr std::string_view document_path = "/launcher/feed-linux-x86_64.json";

  // Makes the key pair "key.pem" in `folder`.
  LauncherFeed(const ContentServer& server, std::filesystem::path folder)
      : server_(server), folder_(std::move(folder)) {
    public_key_ = make_key("key.pem");
  }

  const std::string& public_key() const { return public_key_; }

  // Another key pair in the same folder; its public key.
  std::string make_key(const std::string& name) const {
    const auto printed = folder_ / (name + ".pub");
    if (run_sign({"keygen", "--out", (folder_ / name).string()}, printed) != 0) {
      throw std::runtime_error("pelko-sign keygen failed");
    }
    std::string key = read_whole_file(printed);
    key.erase(key.find_last_not_of('\n') + 1);
    return key;
  }

  static std::string release_name(std::string_view version) {
    return "Pelko-Linux-x86_64-" + std::string(version) + ".AppImage";
  }

  // Serves `content` as release `version` with a feed for it signed by `key`; the release as the feed says.
  installer::Release publish(std::string_view version, std::string_view content, const std::string& key = "key.pem") const {
    const std::string name = release_name(version);
    write_file(folder_ / "release", content);
    server_.put("/launcher/" + name, content);
    sign({"--version", std::string(version), "--file", (folder_ / "release").string(), "--url-name", name}, key);
    base::Sha256 digest;
    digest.update(content);
    return installer::Release{std::string(version), name, content.size(), digest.finish_hex()};
  }

  void publish_empty() const { sign({"--empty"}); }

  void sign(std::vector<std::string> args, const std::string& key = "key.pem") const {
    args.insert(args.begin(), {"sign", "--key", (folder_ / key).string()});
    const auto out = folder_ / "feed.json";
    if (run_sign(args, out) != 0) throw std::runtime_error("pelko-sign sign failed");
    server_.put(document_path, read_whole_file(out));
  }

  std::string document() const { return read_whole_file(folder_ / "feed.json"); }

 private:
  const ContentServer& server_;
  std::filesystem::path folder_;
  std::string public_key_;
};

}  // namespace pelko::testing
