#pragma once
// The cache server's log files and console output over the logging library. Records
// written with KRVD_LOG reach the library's core once RouteServerLog has run; what the
// core then does with them is decided by the sinks and the filter set here.

#include <memory>
#include <string>

#include "stashd/server_log.h"

namespace KRVD::logging {

// Opaque handle of one sink in the core.
using Sink = std::shared_ptr<void>;

// The library's common attributes: LineID, TimeStamp, ProcessID, ThreadID.
void RegisterCommonAttributes();
// Sends every KRVD_LOG record into the core, as a record with the "Severity" attribute.
void RouteServerLog();

// Standard output, "[%Severity%]: %Message%" (the start-up console).
Sink AddConsoleSink();
// A file opened for writing and truncated, "[%TimeStamp%] [%ThreadID%] [%Severity%]:
// %Message%", a newline added where a record lacks one, no rotation, no flush per record.
// The file must be the server user's own (platform::file::OpenOwnFileForWriting: no link,
// a regular file of one name) and is made owner-only. Null when it cannot be opened or is
// refused, with the errno value in `error`.
Sink AddFileSink(const std::string& path, int* error = nullptr);
void RemoveSink(Sink& sink);

// Passes records whose severity is at least `minimum` (0 trace .. 5 fatal); replaces any
// filter set before.
void SetFilter(int minimum);
// Filter for a verbosity of 0 to 5: severity at least 5 - verbosity.
inline void SetVerbosity(int verbosity) {
    SetFilter(5 - verbosity);
}
void Flush();

// The file sink of the running server: kept in the core after the server host goes, so
// the last records of a run still reach the file; replaced by the next run's.
void SetServerSink(Sink sink);

}  // namespace KRVD::logging
