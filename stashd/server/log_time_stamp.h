#pragma once
// The time stamp of a log line, written as the logging library's own output of a time
// writes it ("2026-Dec-14 15:40:10.123456", the fraction left out when it is zero), but
// without the facets and the stream that output builds for every record.

#include <cstddef>

#include <boost/date_time/posix_time/ptime.hpp>

namespace KRVD::logging {

// Room for any time stamp FormatTimeStamp writes.
constexpr std::size_t kTimeStampRoom = 40;

// Writes the time stamp into `out` and returns its length; 0 for a special value (not a
// date and time, or an infinity), which the caller writes through the library instead.
std::size_t FormatTimeStamp(const boost::posix_time::ptime& time, char (&out)[kTimeStampRoom]);

}  // namespace KRVD::logging
