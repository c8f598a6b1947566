#include "host/private_names.h"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

TEST(PrivateNames, OwnerIsReadBackFromTheNameOfItsOutput) {
  const std::string name = private_name("GAMESND.SBK", 4711, 0x0c1f2e3d);
  EXPECT_EQ(name, ".GAMESND.SBK.4711.0c1f2e3d.tmp");
  EXPECT_TRUE(looks_private(name));
  EXPECT_EQ(private_owner(name, "GAMESND.SBK", false), 4711u);
  // Another output's private files are not this one's, even where one name
  // begins with the other.
  EXPECT_EQ(private_owner(name, "GAMESND", false), 0u);
  EXPECT_EQ(private_owner(private_name("GAMESND", 9, 1), "GAMESND.SBK", false), 0u);
  // Letter case counts only where the file system says it does.
  EXPECT_EQ(private_owner(".gamesnd.sbk.4711.0c1f2e3d.tmp", "GAMESND.SBK", false), 0u);
  EXPECT_EQ(private_owner(".gamesnd.sbk.4711.0c1f2e3d.tmp", "GAMESND.SBK", true), 4711u);
}

TEST(PrivateNames, OnlyTheExactShapeNamesAnOwner) {
  const struct {
    const char* name;
    bool looks_private;
  } cases[] = {
      {"GAMESND.SBK", false},
      {".GAMESND.SBK.tmp", true},
      {".GAMESND.SBK..0c1f2e3d.tmp", true},
      {".GAMESND.SBK.4711..tmp", true},
      {".GAMESND.SBK.47x1.0c1f2e3d.tmp", true},
      {".GAMESND.SBK.4711.0c1g2e3d.tmp", true},
      {".GAMESND.SBK.99999999999.0c1f2e3d.tmp", true},
      {".GAMESND.SBK.4711.0c1f2e3d.tmp~", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_private(c.name), c.looks_private) << c.name;
    EXPECT_EQ(private_owner(c.name, "GAMESND.SBK", false), 0u) << c.name;
  }
}

TEST(PrivateNames, AVeryLongOutputNameGivesAPrivateNameOfBoundedLength) {
  const std::string base(250, 'A');
  const std::string name = private_name(base, 12, 34);
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(private_owner(name, base, false), 12u);
}

}  // namespace
}  // namespace host
