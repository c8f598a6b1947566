#include "host/private_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace host {
namespace {

TEST(PrivateNames, EachSlotHasItsOwnHiddenName) {
  EXPECT_EQ(private_name("GAMESND.SBK", 1), ".GAMESND.SBK.1.tmp");
  std::set<std::string> names;
  for (int slot = 1; slot <= kPrivateSlots; ++slot) names.insert(private_name("GAMESND.SBK", slot));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kPrivateSlots));
  // Another output's slots are never this one's, even where one name begins
  // with the other.
  EXPECT_NE(private_name("GAMESND", 1), private_name("GAMESND.SBK", 1));
}

TEST(PrivateNames, AVeryLongOutputNameGivesAPrivateNameOfBoundedLength) {
  const std::string base(255, 'A');
  EXPECT_LE(private_name(base, kPrivateSlots).size(), 255u);
  EXPECT_NE(private_name(base, 1), private_name(base, 2));
}

}  // namespace
}  // namespace host
