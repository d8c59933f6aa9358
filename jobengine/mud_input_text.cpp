#include "jobengine/mud_input_text.h"

#include <cerrno>
#include <cstring>

#include "platform/os/file_io.h"

namespace MUDINPUTTEXT {

namespace {

// The local path a URL names: a plain path, or the path of a file:// URL; "" for
// any other scheme and for text with escapes, whose decoding is the reader's own.
std::string LocalPath(const std::string& url) {
    if (url.empty() || url.find('%') != std::string::npos) return std::string();
    const std::string file = "file://";
    if (url.compare(0, file.size(), file) == 0)
        return url.size() > file.size() && url[file.size()] == '/' ? url.substr(file.size())
                                                                   : std::string();
    return url.find("://") == std::string::npos ? url : std::string();
}

}  // namespace

std::string OpenFailure(const char* url) {
    if (url == nullptr || url[0] == 0) return "an input without a URL";
    const std::string text = url;
    const std::string path = LocalPath(text);
    if (path.empty()) return text;
    int descriptor = -1;
    const int error = platform::file::OpenRegularForReading(path, &descriptor);
    if (error == 0) {
        const bool empty = platform::file::Length(descriptor) == 0;
        platform::file::Close(descriptor);
        return empty ? text + " is empty" : text;
    }
    if (error == EINVAL) return text + " is not a regular file";
    return text + ": " + platform::file::ErrorText(error);
}

}  // namespace MUDINPUTTEXT
