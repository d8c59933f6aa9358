#include "framework/transport/qxserver_timeout.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

using QXLibrary::kQxServerTimeoutVariable;
using QXLibrary::QxServerTimeoutSeconds;

// Sets the variable for one case and puts back what the process had.
class TimeoutSetting {
public:
    explicit TimeoutSetting(const char* value) {
        if (const char* old = getenv(kQxServerTimeoutVariable)) old_ = old;
        if (value == nullptr)
            unsetenv(kQxServerTimeoutVariable);
        else
            setenv(kQxServerTimeoutVariable, value, 1);
    }
    ~TimeoutSetting() {
        if (old_)
            setenv(kQxServerTimeoutVariable, old_->c_str(), 1);
        else
            unsetenv(kQxServerTimeoutVariable);
    }

private:
    std::optional<std::string> old_;
};

// A number of seconds from 1 to 3600 replaces the minute; anything else
// leaves it.
TEST(QxServerTimeout, TheSettingNamesTheSecondsOrLeavesTheMinute) {
    const struct {
        const char* value;  // null: unset
        int seconds;
    } cases[] = {
        {nullptr, 60}, {"", 60},     {"1", 1},      {"2", 2},    {"0600", 600}, {"3600", 3600},
        {"0", 60},     {"3601", 60}, {"99999", 60}, {"abc", 60}, {" 5", 60},    {"5 ", 60},
        {"-5", 60},    {"+5", 60},   {"5s", 60},    {"1e3", 60},
    };
    for (const auto& c : cases) {
        TimeoutSetting setting(c.value);
        EXPECT_EQ(QxServerTimeoutSeconds(), c.seconds) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
