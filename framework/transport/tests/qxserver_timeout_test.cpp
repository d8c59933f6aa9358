#include "framework/transport/qxserver_timeout.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

using QXLibrary::kQxServerTimeoutVariable;
using QXLibrary::QxServerTimeoutRefusal;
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

// A number of seconds from 1 to 3600 replaces the minute; unset leaves it;
// any other value is no wait (0), and its refusal names the variable, the
// value and the range.
TEST(QxServerTimeout, TheSettingNamesTheSecondsOrIsRefused) {
    const struct {
        const char* value;  // null: unset
        int seconds;
    } cases[] = {
        {nullptr, 60}, {"1", 1},    {"2", 2},     {"0600", 600}, {"3600", 3600}, {"", 0},
        {"0", 0},      {"3601", 0}, {"99999", 0}, {"abc", 0},    {" 5", 0},      {"5 ", 0},
        {"-5", 0},     {"+5", 0},   {"5s", 0},    {"1e3", 0},    {"0000", 0},
    };
    for (const auto& c : cases) {
        const std::string shown = c.value ? c.value : "(unset)";
        TimeoutSetting setting(c.value);
        EXPECT_EQ(QxServerTimeoutSeconds(), c.seconds) << shown;
        if (c.seconds > 0)
            EXPECT_EQ(QxServerTimeoutRefusal(), "") << shown;
        else
            EXPECT_EQ(QxServerTimeoutRefusal(), std::string("KELIX_QNDCI_TIMEOUT \"") + c.value +
                                                    "\" names no number of seconds from 1 to 3600")
                << shown;
    }
}

// A long or unprintable value is shown cut and with its bytes replaced.
TEST(QxServerTimeout, TheRefusalShowsAnOddValueSafely) {
    TimeoutSetting setting("12\n4567890123456789012345678901234567890");
    EXPECT_EQ(QxServerTimeoutRefusal(),
              "KELIX_QNDCI_TIMEOUT \"12?45678901234567890123456789012...\" names no number of "
              "seconds from 1 to 3600");
}

}  // namespace
