// Entry point of every test program: gives the tests a private settings folder and
// initialises wxBase (threads, files, config) before GoogleTest runs.
#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/filefn.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "support/testenv.h"

namespace {
std::string g_tempRoot;
}

const std::string& TestTempRoot() { return g_tempRoot; }

int main(int argc, char** argv) {
    char pattern[] = "/tmp/magnora-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) return 2;
    g_tempRoot = dir;
    // Settings stores live below XDG_CONFIG_HOME (or HOME); point both at the temp folder
    // so that no test ever reads or writes the real user's settings.
    setenv("XDG_CONFIG_HOME", (g_tempRoot + "/config").c_str(), 1);
    setenv("HOME", g_tempRoot.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc;
    {
        wxInitializer wx;
        if (!wx.IsOk()) return 2;
        rc = RUN_ALL_TESTS();
    }
    std::string cmd = "rm -rf '" + g_tempRoot + "'";
    if (std::system(cmd.c_str()) != 0) { /* leftover temp files are harmless */ }
    return rc;
}
