/*
 * Hands the command line unchanged to runDriver, whose result becomes the exit status.
 */
#include "quib/driver.h"

int main(int argc, char **argv) { return quib::runDriver(argc, argv); }
