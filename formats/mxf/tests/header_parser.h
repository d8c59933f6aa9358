#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/mxf/callbacks.h"

// A test-only reader of an MXF header partition: the partition pack, the
// primer and the header-metadata sets, reported through the callbacks.
// Properties it does not know are skipped.
namespace mxf_test {

struct HeaderEvents {
    // Called around every property it reports, with the operation's name and
    // the property's value bytes.
    std::function<void()> beforeProperty;
    std::function<void(const char* name, const uint8_t* value, uint32_t count)> afterProperty;
};

// Reads the header partition at the start of the bytes; false when it is
// not one or runs past the end.
bool ParseHeaderPartition(const std::vector<uint8_t>& file, MXF::SystemCallbacks& system,
                          MXF::MetaSetCallbacks& meta, const HeaderEvents& events);

}  // namespace mxf_test
