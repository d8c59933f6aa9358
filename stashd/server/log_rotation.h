#pragma once
// The numbered log files of the server: "ServerLog0.txt" to "ServerLog<R-1>.txt".

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace KRVD {

// The log file for this run, for base = log folder / "ServerLog", renaming or deleting
// older files on the way: with every number from 0 to top present, the oldest goes and
// the others move down one, and the new log is number top; otherwise nothing moves and
// the new log is the count of files present. Call with n = top = counter = R - 1.
// A file that cannot be moved is copied only when it is the server's own regular file and
// its new name is free (never through a link); a move that fails so is told in `problems`.
boost::filesystem::path RotateLogFiles(const boost::filesystem::path& base, int n, int top,
                                       int& counter, std::vector<std::string>* problems = nullptr);

}  // namespace KRVD
