#include "stashd/server/log_rotation.h"

#include <string>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace KRVD {

boost::filesystem::path RotateLogFiles(const fs::path& base, int n, int top, int& counter) {
    fs::path result = base;
    result += std::to_string(n);
    result.replace_extension(".txt");
    boost::system::error_code ec;
    const fs::file_status status = fs::status(result, ec);
    if (ec || !fs::exists(status)) --counter;
    if (n > 0) {
        const fs::path prev = RotateLogFiles(base, n - 1, top, counter);
        if (counter == top) {
            // Every file exists: the oldest goes, the others move down one number.
            if (n == 1) fs::remove(prev, ec);
            fs::rename(result, prev, ec);
            if (ec) {
                // Across volumes a copy does what the rename could not.
                fs::copy_file(result, prev, fs::copy_options::overwrite_existing, ec);
                if (!ec) fs::remove(result, ec);
            }
        } else if (n > counter + 1) {
            result = prev;
        }
    }
    return result;
}

}  // namespace KRVD
