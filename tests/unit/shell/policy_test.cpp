#include "platform/shell/policy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app_context/app_context.hpp"
#include "pelko/build_config.hpp"

namespace pelko::shell {
namespace {

TEST(SecurityPolicy, ContextPolicyIsTheFiveDirectivesInOrder) {
  EXPECT_EQ(app_context::security_policy(),
            std::string("default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
                        "connect-src 'self' ipc: http://ipc.localhost ") +
                build_config::page_reporting_origin + "; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
}

TEST(SecurityPolicy, PageReportingOriginIsSchemeAndHostOnly) {
  const std::string origin = build_config::page_reporting_origin;
  EXPECT_TRUE(origin.starts_with("https://"));
  EXPECT_EQ(origin.find('/', 8), std::string::npos);
  EXPECT_EQ(origin.find('@'), std::string::npos);
}

TEST(SecurityPolicy, ServedPolicyAppendsHashesToScriptSrcOnly) {
  const std::array<std::string_view, 3> scripts{"'sha256-a'", "'sha256-b'", "'sha256-c'"};
  const std::array<std::string_view, 1> page{"'sha256-p'"};
  struct Case {
    std::string_view name, policy;
    std::span<const std::string_view> scripts, page;
    std::string_view want;
  };
  const Case cases[] = {
      {"context policy", "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; img-src 'self' data:",
       scripts, {},
       "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' 'sha256-a' 'sha256-b' 'sha256-c'; "
       "img-src 'self' data:"},
      {"page hashes follow", "script-src 'self'", scripts, page,
       "script-src 'self' 'sha256-a' 'sha256-b' 'sha256-c' 'sha256-p'"},
      {"no hashes keeps the policy", "default-src 'self'; style-src 'self' 'unsafe-inline'", {}, {},
       "default-src 'self'; style-src 'self' 'unsafe-inline'"},
      {"missing script-src is added", "default-src 'self'", scripts, {},
       "default-src 'self'; script-src 'sha256-a' 'sha256-b' 'sha256-c'"},
      {"spacing and empty parts normalised", "  default-src 'self' ;; script-src 'self';", page, {},
       "default-src 'self'; script-src 'self' 'sha256-p'"},
      {"script-src-elem is not script-src", "script-src-elem 'self'", page, {},
       "script-src-elem 'self'; script-src 'sha256-p'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(served_policy(c.policy, c.scripts, c.page), c.want) << c.name;
  }
}

}  // namespace
}  // namespace pelko::shell
