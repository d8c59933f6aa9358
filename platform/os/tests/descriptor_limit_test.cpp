#include "platform/os/descriptor_limit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

// The descriptors this process holds, by number.
std::set<int> OpenNow() {
    std::set<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.insert(std::stoi(entry.path().filename().string()));
    return open;
}

// Under a soft limit just above the highest descriptor held, as many are free as the
// numbers below the limit that nothing holds; the ones tried are closed again.
TEST(DescriptorLimit, DescriptorsFreeAreThoseTheLimitLeaves) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(platform::DescriptorsFree(5));
    const std::set<int> before = OpenNow();
    // The listing's own descriptor is among them, closed once it is read.
    const int highest = *before.rbegin();
    struct rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 4;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < lowered.rlim_cur)
        GTEST_SKIP() << "the hard limit is below " << lowered.rlim_cur;
    const std::size_t free = lowered.rlim_cur - (before.size() - 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const bool all = platform::DescriptorsFree(free);
    const bool more = platform::DescriptorsFree(free + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(all) << free;
    EXPECT_FALSE(more) << free + 1;
    EXPECT_EQ(OpenNow(), before);
}

}  // namespace
