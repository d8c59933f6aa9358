#pragma once
// The cache server's error category "KRVD" and the error word that carries an
// error code across the wire (value in the low half, category tag in the high half).

#include <boost/system/error_code.hpp>

#include <cstdint>

namespace KRVD {

enum Error : int {
    Success = 0,
    SegmentNotFound = 1,
    ConstructionFailure = 2,
    ServerRunFailure = 3,
    SegmentCacheDied = 4,
    CacheOpenError = 5,
    CacheWriteError = 6,
    CacheReadError = 7,
    CacheSeekError = 8,
    MissingCacheMapFile = 9,
    InvalidCacheMapFile = 10,
    MissingCacheIndexFile = 11,
    InvalidCacheIndexFile = 12,
    InvalidCacheID = 13,
    DuplicateCacheID = 14,
    MalformedCommand = 15,
    UnknownCommand = 16,
    MalformedParameterID = 17,
    UnknownParameterID = 18,
    InvalidParameterValue = 19,
    GetStringParamFailed = 20,
    SetParamFailed = 21,
    PathDoesNotExist = 22,
    PathIsNotAFolder = 23,
    CacheIsNotIdle = 24,
    CacheDoesNotExist = 25,
    CachePurgeFailed = 26,
    MissingConfigurationPath = 27,
    ConfigurationWriteError = 28,
    InvalidUiXml = 29,
    CacheServerNotConnected = 30,
    ObjectNotInitialised = 31,
};

class KRVD_category_impl : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
    const char* message(int value, char* buffer, std::size_t size) const noexcept override;
};

const boost::system::error_category& krvd_category() noexcept;

inline boost::system::error_code make_error_code(Error e) noexcept {
    return boost::system::error_code(static_cast<int>(e), krvd_category());
}

// Category tags of the error word.
enum ErrorTag : std::uint32_t { TagOther = 0, TagSystem = 1, TagKrvd = 2 };

std::uint64_t ErrorWord(const boost::system::error_code& ec) noexcept;
boost::system::error_code ErrorFromReply(std::uint64_t word) noexcept;

}  // namespace KRVD

namespace boost::system {
template <>
struct is_error_code_enum<KRVD::Error> {
    static const bool value = true;
};
}  // namespace boost::system
