/*
 * Gives Win32 numbers a boost error category, so that they travel as ordinary error codes and
 * become text only when message() is called.
 */
#include "stashd/server/win32_error.h"

#include <string>

#include "platform/os/service_manager.h"

namespace KRVD {

namespace {

class Win32Category : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int value) const override {
        const char* text = platform::services::ErrorText(value);
        if (*text != 0) return text;
        return "Win32 error " + std::to_string(value);
    }
};

}  // namespace

const boost::system::error_category& win32_category() noexcept {
    // One shared instance, because boost compares categories like this one by address.
    static const Win32Category category;
    return category;
}

}  // namespace KRVD
