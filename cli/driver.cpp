#include "quib/driver.h"

#include <cstdio>

namespace quib {

int runDriver(int argc, char **argv) {
  (void)argc;
  (void)argv;
  std::fputs("DireDavo — Build is real; Play is convenience\n", stderr);
  return 1;
}

}  // namespace quib
