#pragma once

// The shared test helpers under the names the toolkit's tests (and tests of
// folders built on the toolkit) use.

#include <string>

#include "testing/support/test_support.h"

namespace tktest {

using kelix_test::Quote;
using kelix_test::ReadFile;
using kelix_test::WriteFile;

// The shared temporary folder, with `dir / "name"` for a path in it.
class TempDir : public kelix_test::TempFolder {
public:
    TempDir() : kelix_test::TempFolder("tktest") {}

    const std::string& path() const { return Path(); }
    std::string operator/(const std::string& name) const { return Join(name); }
};

// Runs a shell command; returns its exit status and fills its standard output.
inline int Run(const std::string& command, std::string* output = nullptr) {
    return kelix_test::RunCommand(command, output);
}

}  // namespace tktest
