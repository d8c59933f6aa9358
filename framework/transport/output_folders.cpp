/*
 * Creates a folder path one level at a time and remembers the levels it created itself, so that
 * they can be taken away again in reverse order while still empty.
 */
#include "framework/transport/output_folders.h"

#include <cerrno>

#include "platform/os/file_io.h"

namespace QXLibrary {

bool OUTPUTFOLDERS::Make(const std::string& folder) {
    if (folder.empty()) return true;
    // The search starts at 1 to pass the leading slash: "/a/b" makes "/a", then "/a/b".
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? folder : folder.substr(0, at);
        const int made = part.empty() ? EEXIST : platform::file::MakeDirectory(part);
        // A folder that already stood is not noted, so RemoveEmpty leaves it.
        if (made == 0) made_.push_back(part);
        if (made != 0 && made != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}

bool OUTPUTFOLDERS::MakeFor(const std::string& file) {
    const std::size_t cut = file.rfind('/');
    return cut == std::string::npos || cut == 0 || Make(file.substr(0, cut));
}

void OUTPUTFOLDERS::RemoveEmpty() {
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder)
        if (platform::file::RemoveEmptyDirectory(*folder) != 0) break;
    made_.clear();
}

}  // namespace QXLibrary
