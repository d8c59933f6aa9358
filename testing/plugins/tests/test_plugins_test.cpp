/*
 * Checks the test plug-ins' MD5 against fixed digests, and checks how ids listed in an environment
 * variable join a module's own ids when a predicate accepts them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/plugins/md5.h"
#include "testing/plugins/test_ids.h"

namespace {

TEST(TestPlugins, Md5MatchesTheReferenceDigests) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testplugins::Md5::Of(c.text.data(), c.text.size()), c.digest) << c.text;
    // Cutting 1000 bytes at 3 leaves MD5's 64-byte block partly filled between the calls, so the
    // digest must not depend on how the input is split.
    std::string block(1000, 'x');
    testplugins::Md5 pieces;
    pieces.Update(block.data(), 3);
    pieces.Update(block.data() + 3, 997);
    EXPECT_EQ(pieces.HexDigest(), testplugins::Md5::Of(block.data(), block.size()));
}

TEST(TestPlugins, TheVariableAddsOnlyIdsAModuleHas) {
    auto encoderIds = [](std::uint32_t id) { return testplugins::EncoderMediaType(id) != 0; };
    // The empty item, x1 and 1000 turn up in neither result, and 101, already among the first
    // module's ids, is not repeated. Accepted ids follow the module's own in the variable's order.
    setenv(testplugins::kIdsVariable, "122,36,7,,x1,1000,101,24,45", 1);
    EXPECT_EQ(testplugins::ServedIds({101, 11}, encoderIds),
              (std::vector<std::uint32_t>{101, 11, 122, 7, 24}));
    EXPECT_EQ(testplugins::ServedIds({47, 193}, &testplugins::IsDumpMultiplexerId),
              (std::vector<std::uint32_t>{47, 193, 36, 45}));
    unsetenv(testplugins::kIdsVariable);
    EXPECT_EQ(testplugins::ServedIds({101, 11}, encoderIds), (std::vector<std::uint32_t>{101, 11}));
}

}  // namespace
