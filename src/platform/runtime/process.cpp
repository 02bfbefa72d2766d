#include "platform/runtime/process.hpp"

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

namespace pelko::runtime {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions{};
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
  posix_spawnattr_t attr{};
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Signals this process ignores (a web view ignores SIGPIPE) would stay ignored in the new program.
int reset_signals(posix_spawnattr_t& attr) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (const int rc = posix_spawnattr_setsigdefault(&attr, &all); rc != 0) return rc;
  if (const int rc = posix_spawnattr_setsigmask(&attr, &none); rc != 0) return rc;
  return posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace

Result<pid_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& env) {
  FileActions files;
  Attributes attributes;
  if (const int rc = posix_spawn_file_actions_addclosefrom_np(&files.actions, 3); rc != 0) return fail(Error::os(rc));
  if (const int rc = reset_signals(attributes.attr); rc != 0) return fail(Error::os(rc));
  std::string arg0 = program.string();
  char* argv[] = {arg0.data(), nullptr};
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const auto& var : env) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (const int rc = ::posix_spawn(&pid, arg0.c_str(), &files.actions, &attributes.attr, argv, envp.data()); rc != 0) {
    return fail(Error::os(rc));
  }
  return pid;
}

}  // namespace pelko::runtime
