/*
 * Tests the numbering of cache ids, the set that hands them out and the file names built from
 * them. Ids have a first number up to 65535 and a second from 0 to 49. The set keeps used ids as
 * runs of their linear numbers, so the run counts checked here show whether neighbours merge and
 * split.
 */
#include "stashd/cache_id.h"

#include <gtest/gtest.h>

#include "protocols/stashd/krvd_error.h"
#include "stashd/cache_file_names.h"

namespace {

using boost::system::error_code;

// The linear number is first * 50 + second, so (3,12) gives 162 and 50 gives (1,0); value() packs
// the first number into the high 16 bits.
TEST(CacheID, PartsTextAndLinearNumbers) {
    const auto id = KRVD::CacheID::FromParts(3, 12);
    EXPECT_EQ(id.value(), 0x0003000Cu);
    EXPECT_EQ(id.Text(), "(3,12)");
    EXPECT_EQ(id.linear(), 162u);
    EXPECT_EQ(KRVD::CacheID::FromLinear(50)->Text(), "(1,0)");
    EXPECT_EQ(KRVD::CacheID::FromLinear(KRVD::CacheID::LinearCount - 1)->Text(), "(65535,49)");
    EXPECT_FALSE(KRVD::CacheID::FromLinear(KRVD::CacheID::LinearCount));
    EXPECT_FALSE(KRVD::CacheID::FromParts(0, 50).valid());
}

TEST(CacheIDSet, AllocatesLowestFirstAndReusesReleasedNumbers) {
    KRVD::CacheIDSet set;
    std::vector<std::string> got;
    for (int i = 0; i < 51; ++i) got.push_back(set.Allocate()->Text());
    EXPECT_EQ(got.front(), "(0,0)");
    EXPECT_EQ(got[49], "(0,49)");
    EXPECT_EQ(got[50], "(1,0)");
    EXPECT_EQ(set.runs().size(), 1u);
    // Releasing 3 splits 0..50 into 0..2 and 4..50; handing it out again closes the gap.
    ASSERT_FALSE(set.Release(KRVD::CacheID::FromParts(0, 3)));
    EXPECT_EQ(set.runs().size(), 2u);
    EXPECT_EQ(set.Allocate()->Text(), "(0,3)");
    EXPECT_EQ(set.runs().size(), 1u);
    ASSERT_FALSE(set.Release(KRVD::CacheID::FromParts(0, 0)));
    EXPECT_EQ(set.Allocate()->Text(), "(0,0)");
}

TEST(CacheIDSet, ReserveAndReleaseResults) {
    KRVD::CacheIDSet set;
    ASSERT_FALSE(set.Reserve(KRVD::CacheID::FromParts(2, 7)));
    EXPECT_EQ(set.Reserve(KRVD::CacheID::FromParts(2, 7)), error_code(KRVD::DuplicateCacheID));
    // By the linear formula (2,50) would be 150, the same as (3,0), so it must be refused, not
    // folded.
    EXPECT_EQ(set.Reserve(KRVD::CacheID::FromParts(2, 50)), error_code(KRVD::InvalidCacheID));
    EXPECT_EQ(set.Release(KRVD::CacheID::FromParts(2, 6)), error_code(KRVD::InvalidCacheID));
    EXPECT_EQ(set.Allocate()->Text(), "(0,0)");
    ASSERT_FALSE(set.Reserve(KRVD::CacheID::FromParts(2, 8)));
    ASSERT_FALSE(set.Reserve(KRVD::CacheID::FromParts(2, 6)));
    EXPECT_EQ(set.runs().size(), 2u);  // {0} and {106..108}
    // Removing 107 from the middle leaves {0}, {106} and {108}.
    ASSERT_FALSE(set.Release(KRVD::CacheID::FromParts(2, 7)));
    EXPECT_EQ(set.runs().size(), 3u);
    EXPECT_TRUE(set.Contains(KRVD::CacheID::FromParts(2, 8)));
    EXPECT_FALSE(set.Contains(KRVD::CacheID::FromParts(2, 7)));
}

TEST(CacheIDSet, FullSetAllocatesNothing) {
    KRVD::CacheIDSet set;
    // Every thousandth number is taken first, 3277 of the 3276800, so Allocate has to step over
    // used numbers; the rounded-up division below counts the same ones.
    for (std::uint32_t n = 0; n < KRVD::CacheID::LinearCount; n += 1000) {
        ASSERT_FALSE(set.Reserve(*KRVD::CacheID::FromLinear(n)));
    }
    // Fill every gap through Allocate.
    std::uint32_t allocated = 0;
    while (set.Allocate()) ++allocated;
    EXPECT_EQ(allocated + (KRVD::CacheID::LinearCount + 999) / 1000, KRVD::CacheID::LinearCount);
    EXPECT_EQ(set.runs().size(), 1u);
}

TEST(CacheFileNames, Layout) {
    const KRVD::CacheFileNames n("/cache", KRVD::CacheID::FromParts(3, 12));
    EXPECT_EQ(n.folder.string(), "/cache/SC_3");
    EXPECT_EQ(n.id_file.string(), "/cache/SC_3/SC_3_12.id");
    EXPECT_EQ(n.data_file.string(), "/cache/SC_3/SC_3_12.dat");
    EXPECT_EQ(n.index_file.string(), "/cache/SC_3/SC_3_12.ndx");
}

}  // namespace
