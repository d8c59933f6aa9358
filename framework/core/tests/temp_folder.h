#pragma once

// kelix_test::TempFolder now lives with the other shared test helpers; this
// name stays for the tests that still include it.

#include "testing/support/test_support.h"
