// One launcher per desktop session: the first process owns a name on the session bus; a later one hands its
// arguments and working folder to the owner and ends. Without a session bus the process runs alone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::shell {

class SingleInstance {
 public:
  // Runs on the guard's own thread with the second process's arguments and working folder.
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

  enum class Role {
    primary,     // this process owns the name (or there is no session bus)
    handed_over  // another launcher runs; this one told it and should end with status 0
  };

  // The bus name derived from the application identifier, e.g. "com.pelko.launcher.SingleInstance".
  static std::string bus_name(std::string_view identifier);

  // Claims the name. As the primary, `on_second_start` receives later starts until this object is gone or
  // `release` was called.
  static std::unique_ptr<SingleInstance> claim(std::string_view identifier, const std::vector<std::string>& args,
                                               const std::string& cwd, Callback on_second_start);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  // Lets go of the name, so that a launcher started next (a restart after an update) can own it.
  void release();

 private:
  struct Guard;
  explicit SingleInstance(Role role, std::unique_ptr<Guard> guard);
  Role role_;
  std::unique_ptr<Guard> guard_;
};

}  // namespace pelko::shell
