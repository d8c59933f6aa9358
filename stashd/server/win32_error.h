#pragma once
// Error codes of the service manager and the registry store, which report Win32 numbers.

#include <boost/system/error_code.hpp>

namespace KRVD {

const boost::system::error_category& win32_category() noexcept;

inline boost::system::error_code Win32Error(long value) {
    return boost::system::error_code(static_cast<int>(value), win32_category());
}

}  // namespace KRVD
