// Entry point of every engine test program: gives the tests a private settings folder and
// initialises wxBase (threads, files, config) before GoogleTest runs.
#include <gtest/gtest.h>
#include <wx/init.h>

#include "support/testenv.h"

int main(int argc, char** argv) {
  if (!PrepareTestEnvironment()) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  int rc;
  {
    wxInitializer wx;
    if (!wx.IsOk()) return 2;
    rc = RUN_ALL_TESTS();
  }
  CleanUpTestEnvironment();
  return rc;
}
