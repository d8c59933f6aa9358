/*
 * Checks which values of the environment variable switch the deterministic mode on, what time is
 * then stamped, and that the setter writes through to the environment. Each case runs under a
 * scoped object that restores the variable, since the environment is shared by the whole process.
 */
#include "platform/os/deterministic_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets or clears the variable for one case and puts the old value back afterwards.
class Variable {
public:
    explicit Variable(const char* value) {
        // The text is copied because a later setenv or unsetenv may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(platform::kDeterministicVariable)) old_ = old;
        had_ = std::getenv(platform::kDeterministicVariable) != nullptr;
        if (value == nullptr)
            unsetenv(platform::kDeterministicVariable);
        else
            setenv(platform::kDeterministicVariable, value, 1);
    }
    ~Variable() {
        if (had_)
            setenv(platform::kDeterministicVariable, old_.c_str(), 1);
        else
            unsetenv(platform::kDeterministicVariable);
    }

private:
    // Tells a variable that was unset from one set to an empty string; old_ is empty in both
    // cases.
    bool had_ = false;
    std::string old_;
};

constexpr std::int64_t kNow = 1752580800;  // 15 July 2025 12:00:00 UTC

TEST(DeterministicRun, OnlyTheValueOneTurnsTheModeOnAndFixesTheStampedTime) {
    const struct {
        const char* value;  // null: unset
        bool on;
    } cases[] = {{nullptr, false}, {"", false},   {"0", false}, {"yes", false},
                 {"11", false},    {"1 ", false}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        // Lives for one pass of the loop, so each case starts from the restored environment.
        Variable variable(c.value);
        EXPECT_EQ(platform::DeterministicRun(), c.on);
        // With the mode off, the time passed in must come back unchanged.
        EXPECT_EQ(platform::StampedUtcSeconds(kNow),
                  c.on ? platform::kDeterministicUtcSeconds : kNow);
    }
}

TEST(DeterministicRun, SettingTheModeReachesTheEnvironmentAndClearingRemovesIt) {
    // Starts from an unset variable, and also undoes what the setter calls below leave behind.
    Variable variable(nullptr);
    platform::SetDeterministicRun(true);
    ASSERT_NE(std::getenv(platform::kDeterministicVariable), nullptr);
    EXPECT_STREQ(std::getenv(platform::kDeterministicVariable), "1");
    EXPECT_TRUE(platform::DeterministicRun());
    platform::SetDeterministicRun(false);
    EXPECT_EQ(std::getenv(platform::kDeterministicVariable), nullptr);
    EXPECT_FALSE(platform::DeterministicRun());
}

}  // namespace
