#include <gtest/gtest.h>

#include "quib/driver.h"

TEST(Driver, NoArgumentsIsUsageError) {
  char name[] = "quib";
  char *argv[] = {name, nullptr};
  EXPECT_EQ(quib::runDriver(1, argv), 1);
}
