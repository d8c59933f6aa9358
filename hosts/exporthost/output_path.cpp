#include "hosts/exporthost/output_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "framework/transport/url.h"
#include "platform/os/file_io.h"

namespace exporthost {

namespace {

constexpr std::string_view kFileScheme = "file://";

std::string PathOfFileUrl(const std::string& url, std::string* why) {
    QXLibrary::FILEURL parsed;
    if (!parsed.Parse(url.c_str())) {
        *why = "not a file URL that can be read (a malformed %-escape?)";
        return std::string();
    }
    if (parsed.GetQuery()[0] != 0) {
        *why = "a file URL here names a file only; options after '?' are not taken";
        return std::string();
    }
    const std::string path = parsed.GetPath();
    if (path.empty() || path[0] != '/' || path.compare(0, 2, "//") == 0) {
        *why = "a file URL names an absolute path on this machine: file:///folder/name";
        return std::string();
    }
    return path;
}

std::string CurrentFolder(std::string* why) {
    std::vector<char> folder(256);
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            *why = "the current folder cannot be told (" +
                   platform::file::ErrorText(platform::file::LastError()) + ")";
            return std::string();
        }
        folder.resize(folder.size() * 2);
    }
    return folder.data();
}

}  // namespace

std::string ExportPathOf(const std::string& typed, std::string* why) {
    if (typed.compare(0, kFileScheme.size(), kFileScheme) == 0) return PathOfFileUrl(typed, why);
    if (!typed.empty() && typed[0] == '/') return typed;
    const std::string folder = CurrentFolder(why);
    if (folder.empty()) return std::string();
    return folder == "/" ? folder + typed : folder + "/" + typed;
}

}  // namespace exporthost
