#include "common/format.h"

#include <gtest/gtest.h>

#include <string>

// A text is whole at any length: one that fits the line buffer, one just
// past it and one many times its size.
TEST(Format, ATextIsWholeAtAnyLength) {
  for (const std::size_t size : {0u, 1u, 254u, 255u, 256u, 257u, 4000u}) {
    SCOPED_TRACE(size);
    const std::string name(size, 'n');
    EXPECT_EQ(common::format("'%s' %-4u|", name.c_str(), 7u), "'" + name + "' 7   |");
  }
  EXPECT_EQ(common::format("%s", ""), "");
}
