/*
 * Feeds codes to the error latch and checks which one a take hands back. The table uses a fresh
 * latch for each case, while the second test reuses one latch through its interface.
 */
#include "contract/last_error.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LastError, OnlyTheFirstNegativeCodeAfterATakeOrClearStaysLatched) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> set;
        bool clearFirst;
        std::int32_t taken;
    } cases[] = {
        {"nothing set", {}, false, 0},
        {"non-negative codes change nothing", {0, 5, 0x7FFFFFFF}, false, 0},
        {"first negative wins", {-7, -9}, false, -7},
        {"positive before negative", {3, -2, -4}, false, -2},
        {"clear forgets", {-1}, true, 0},
    };
    for (const auto& c : cases) {
        ZEL::LASTERROR latch;
        for (std::int32_t code : c.set) latch.SetError(code);
        if (c.clearFirst) latch.ClearError();
        // For {3, -2, -4} the 3 is passed over, -2 is latched and -4 finds the latch occupied, so
        // -2 comes out.
        EXPECT_EQ(latch.TakeError(), c.taken) << c.name;
        EXPECT_EQ(latch.TakeError(), 0) << c.name << ": a second take finds nothing";
    }
}

TEST(LastError, ATakeOpensTheLatchForTheNextFailure) {
    ZEL::LASTERROR latch;
    ZEL::ILastError& face = latch;
    face.SetError(-3);
    EXPECT_EQ(face.TakeError(), -3);
    face.SetError(-4);
    face.SetError(-5);
    EXPECT_EQ(face.TakeError(), -4);
}

}  // namespace
