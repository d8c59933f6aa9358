#pragma once
// The bytes of an MXF's ANC data track, as ffmpeg copies its packets out.

#include <gtest/gtest.h>

#include <string>

#include "testing/support/test_support.h"

namespace exporttest {

inline std::string AncTrackBytes(const std::string& mxf) {
    std::string data;
    EXPECT_EQ(kelix_test::RunCommand(
                  "ffmpeg -v error -i " + kelix_test::Quote(mxf) + " -map 0:d:0 -c copy -f data -",
                  &data),
              0);
    return data;
}

}  // namespace exporttest
