/*
 * Checks how the data port is chosen from an environment variable: an unset or empty one gives the
 * default, a plain decimal number from 1 to 65535 is returned as text, and other values give an
 * empty string.
 */
#include "framework/transport/qxserver_data_port.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

using QXLibrary::kQxServerDataPortVariable;
using QXLibrary::QxServerDataPort;

// Sets the variable for one case and puts back what the process had.
class DataPortSetting {
public:
    explicit DataPortSetting(const char* value) {
        // Copies the old value, since the setenv below may invalidate the pointer from getenv.
        if (const char* old = getenv(kQxServerDataPortVariable)) old_ = old;
        if (value == nullptr)
            unsetenv(kQxServerDataPortVariable);
        else
            setenv(kQxServerDataPortVariable, value, 1);
    }
    ~DataPortSetting() {
        if (old_)
            setenv(kQxServerDataPortVariable, old_->c_str(), 1);
        else
            unsetenv(kQxServerDataPortVariable);
    }

private:
    std::optional<std::string> old_;
};

TEST(QxServerDataPort, WithoutTheSettingTheDataPortIs11119) {
    DataPortSetting none(nullptr);
    EXPECT_EQ(QxServerDataPort(), "11119");
    EXPECT_STREQ(QXLibrary::kQxServerDefaultDataPort, "11119");
}

TEST(QxServerDataPort, TheSettingNamesThePortOrFailsTheOpen) {
    // The rows probe both ends of the range and the forms a lenient number parser would accept,
    // such as spaces, signs, hex and exponents.
    const struct {
        const char* value;
        const char* port;  // "": the open fails
    } cases[] = {
        {"", "11119"},  {"1", "1"},    {"12345", "12345"}, {"65535", "65535"}, {"0", ""},
        {"65536", ""},  {"99999", ""}, {"123456", ""},     {"abc", ""},        {" 12345", ""},
        {"12345 ", ""}, {"+5", ""},    {"-5", ""},         {"0x10", ""},       {"1e3", ""},
    };
    for (const auto& c : cases) {
        // Destroyed at the end of each pass, so no value leaks into the next row.
        DataPortSetting setting(c.value);
        EXPECT_EQ(QxServerDataPort(), c.port) << '"' << c.value << '"';
    }
}

}  // namespace
