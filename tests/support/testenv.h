// Shared helpers for the test programs.
#pragma once
#include <string>

// A folder private to this test process, removed when it ends.
const std::string& TestTempRoot();
