#include "base/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace pelko::base {
namespace {

TEST(Environment, GetFindsTheWholeName) {
  const Environment env{{"APPIMAGEX=no", "APPIMAGE=/a/b", "EMPTY=", "APPIMAGE=/second"}};
  EXPECT_EQ(env.get("APPIMAGE"), "/a/b");
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_EQ(env.get("APPIMAG"), std::nullopt);
  EXPECT_EQ(env.get("MISSING"), std::nullopt);
}

TEST(Environment, CurrentCopiesTheProcessVariablesAndLeavesTheSeamsUnset) {
  ASSERT_EQ(::setenv("PELKO_ENVIRONMENT_TEST", "a=b c", 1), 0);
  const Environment env = Environment::current();
  EXPECT_EQ(env.get("PELKO_ENVIRONMENT_TEST"), "a=b c");
  EXPECT_EQ(env.get("PELKO_ENVIRONMENT_TEST_MISSING"), std::nullopt);
  EXPECT_FALSE(env.mount_table.has_value());
  EXPECT_FALSE(env.executable.has_value());
  ::unsetenv("PELKO_ENVIRONMENT_TEST");
  EXPECT_EQ(env.get("PELKO_ENVIRONMENT_TEST"), "a=b c");  // a snapshot, not a view
}

}  // namespace
}  // namespace pelko::base
