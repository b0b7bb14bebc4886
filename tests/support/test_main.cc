// The entry of the test programs: Google Test's, with the signal disposition the program itself
// runs under. The program ignores SIGPIPE (a write to a peer that has gone is an error of that
// write), so the code under test meets a closed pipe or socket as it would in the program, and a
// test process is never ended by a write to an output its runner stopped reading. The spawners of
// tests/support give their children the default back.
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
