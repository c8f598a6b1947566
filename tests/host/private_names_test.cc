/*
 * Checks the names private_name draws for an output: their form, that repeated draws differ, and
 * their length.
 */
#include "host/rules/private_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace host {
namespace {

TEST(PrivateNames, EachIsHiddenRandomAndBesideItsOutput) {
  const std::string name = private_name("GAMESND.SBK");
  EXPECT_TRUE(name.starts_with(".GAMESND.SBK."));
  EXPECT_TRUE(name.ends_with(".tmp"));
  EXPECT_EQ(name.size(), std::string(".GAMESND.SBK.0123456789abcdef.tmp").size());
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) names.insert(private_name("GAMESND.SBK"));
  EXPECT_EQ(names.size(), 100u) << "never the same name twice";
}

TEST(PrivateNames, AVeryLongOutputNameGivesAPrivateNameOfBoundedLength) {
  // Unshortened, this would give 1 + 255 + 1 + 16 + 4 = 277 characters, so the base has to be cut.
  const std::string base(255, 'A');
  EXPECT_LE(private_name(base).size(), 255u);
}

}  // namespace
}  // namespace host
