// Shared helpers for the test programs.
#pragma once
#include <string>

// A folder private to this test process, removed when it ends.
const std::string& TestTempRoot();

// Makes the private folder and points the settings stores (HOME, XDG_CONFIG_HOME) into it, so
// that no test reads or writes the real user's settings. False when the folder cannot be made.
bool PrepareTestEnvironment();
// Removes the private folder.
void CleanUpTestEnvironment();
