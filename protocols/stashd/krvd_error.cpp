#include "protocols/stashd/krvd_error.h"

#include <cstdio>

namespace KRVD {

namespace {

const char* const kTexts[] = {
    "Success",
    "Segment Not Found",
    "Construction failure",
    "server run() failure",
    "Segment Cache Died",
    "Cache open error",
    "Cache write error",
    "Cache read error",
    "Cache seek error",
    "Missing cache map file",
    "Invalid cache map file",
    "Missing cache index file",
    "Invalid cache index file",
    "Invalid CacheID",
    "Duplicate CacheID",
    "Malformed Command",
    "Unknown Command",
    "Malformed parameter ID",
    "Unknown parameter ID",
    "Value invalid for this parameter",
    "GetStringParam() failed",
    "SetParam() failed",
    "Path does not exist",
    "Path does is not a folder",
    "Cache is not idle",
    "Cache does not exist",
    "Cache purge failed",
    "Missing configuration path",
    "Configuration write error",
    "Server returned invalid UI XML",
    "Cache Server not connected",
    "Object not initialised",
};

constexpr int kTextCount = static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]));

}  // namespace

const char* KRVD_category_impl::name() const noexcept {
    return "KRVD";
}

const char* KRVD_category_impl::message(int value, char* buffer, std::size_t size) const noexcept {
    if (value >= 0 && value < kTextCount) return kTexts[value];
    if (buffer == nullptr || size == 0) return "";
    std::snprintf(buffer, size, "Unknown KRVD error %d", value);
    return buffer;
}

std::string KRVD_category_impl::message(int value) const {
    char buffer[64];
    return message(value, buffer, sizeof(buffer));
}

const boost::system::error_category& krvd_category() noexcept {
    static const KRVD_category_impl category;
    return category;
}

std::uint64_t ErrorWord(const boost::system::error_code& ec) noexcept {
    std::uint64_t tag = TagOther;
    if (ec.category() == boost::system::system_category()) {
        tag = TagSystem;
    } else if (ec.category() == krvd_category()) {
        tag = TagKrvd;
    }
    return (tag << 32) | static_cast<std::uint32_t>(ec.value());
}

boost::system::error_code ErrorFromReply(std::uint64_t word) noexcept {
    const int value = static_cast<int>(static_cast<std::uint32_t>(word));
    switch (static_cast<std::uint32_t>(word >> 32)) {
        case TagSystem:
            return boost::system::error_code(value, boost::system::system_category());
        case TagKrvd:
            return boost::system::error_code(value, krvd_category());
        default:
            return {};
    }
}

}  // namespace KRVD
