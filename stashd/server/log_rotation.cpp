#include "stashd/server/log_rotation.h"

#include <string>

#include <system_error>

#include <boost/filesystem/operations.hpp>

#include "platform/os/own_file.h"

namespace fs = boost::filesystem;

namespace KRVD {

boost::filesystem::path RotateLogFiles(const fs::path& base, int n, int top, int& counter,
                                       std::vector<std::string>* problems) {
    fs::path result = base;
    result += std::to_string(n);
    result.replace_extension(".txt");
    boost::system::error_code ec;
    const fs::file_status status = fs::status(result, ec);
    if (ec || !fs::exists(status)) --counter;
    if (n > 0) {
        const fs::path prev = RotateLogFiles(base, n - 1, top, counter, problems);
        if (counter == top) {
            // Every file exists: the oldest goes, the others move down one number.
            if (n == 1) fs::remove(prev, ec);
            fs::rename(result, prev, ec);
            if (ec) {
                // A copy does what the rename could not, into a file made new (what holds
                // the name, a link of another user's included, is removed, never written
                // through) from the server's own log only.
                boost::system::error_code ignored;
                fs::remove(prev, ignored);
                const int error =
                    platform::file::CopyOwnFileToNew(result.string(), prev.string(), 0600);
                if (error == 0) {
                    fs::remove(result, ec);
                } else if (problems != nullptr) {
                    problems->push_back("The log file '" + result.string() +
                                        "' was not moved to '" + prev.string() +
                                        "': " + std::system_category().message(error));
                }
            }
        } else if (n > counter + 1) {
            result = prev;
        }
    }
    return result;
}

}  // namespace KRVD
