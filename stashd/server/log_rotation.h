#pragma once
// The numbered log files of the server: "ServerLog0.txt" to "ServerLog<R-1>.txt".

#include <boost/filesystem/path.hpp>

namespace KRVD {

// The log file for this run, for base = log folder / "ServerLog", renaming or deleting
// older files on the way: with every number from 0 to top present, the oldest goes and
// the others move down one, and the new log is number top; otherwise nothing moves and
// the new log is the count of files present. Call with n = top = counter = R - 1.
boost::filesystem::path RotateLogFiles(const boost::filesystem::path& base, int n, int top,
                                       int& counter);

}  // namespace KRVD
