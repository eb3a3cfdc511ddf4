#include "support/testenv.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string g_tempRoot;
}

const std::string& TestTempRoot() {
  return g_tempRoot;
}

bool PrepareTestEnvironment() {
  char pattern[] = "/tmp/magnora-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return false;
  g_tempRoot = dir;
  // Settings stores live below XDG_CONFIG_HOME (or HOME); point both at the temp folder.
  setenv("XDG_CONFIG_HOME", (g_tempRoot + "/config").c_str(), 1);
  setenv("HOME", g_tempRoot.c_str(), 1);
  return true;
}

void CleanUpTestEnvironment() {
  if (g_tempRoot.empty()) return;
  std::string cmd = "rm -rf '" + g_tempRoot + "'";
  if (std::system(cmd.c_str()) != 0) { /* leftover temp files are harmless */
  }
}
