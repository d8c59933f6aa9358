/*
 * Turns a typed export target, given as a file URL, an absolute path or a relative name, into one
 * absolute path. Each step reports failure by returning an empty string with the reason in *why,
 * so why must not be null.
 */
#include "hosts/exporthost/output_path.h"

#include "framework/core/file_url_path.h"
#include "framework/transport/output_target.h"
#include "framework/transport/url.h"
#include "platform/os/file_io.h"
#include "platform/os/process_paths.h"

namespace exporthost {

namespace {

std::string PathOfFileUrl(const std::string& url, std::string* why) {
    QXLibrary::FILEURL parsed;
    if (!parsed.Parse(url.c_str())) {
        *why = parsed.ParseFailure();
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

std::string PathOfTyped(const std::string& typed, std::string* why) {
    if (QXLibrary::HasFileScheme(typed)) return PathOfFileUrl(typed, why);
    if (!typed.empty() && typed[0] == '/') return typed;
    std::string folder;
    const int error = platform::CurrentFolder(&folder);
    if (error != 0) {
        *why = "the current folder cannot be told (" + platform::file::ErrorText(error) + ")";
        return std::string();
    }
    // The root already ends in a slash: "/" and "a" give "/a", not "//a".
    return folder == "/" ? folder + typed : folder + "/" + typed;
}

}  // namespace

std::string ExportPathOf(const std::string& typed, std::string* why) {
    const std::string path = PathOfTyped(typed, why);
    if (path.empty()) return path;
    *why = QXLibrary::NamelessTargetText(path);
    // An empty *why means acceptance; the assignment above also clears any text the caller left
    // there.
    return why->empty() ? path : std::string();
}

}  // namespace exporthost
