#include "hosts/kelixjob/plugin_folder_report.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "framework/core/error_catalogue.h"
#include "framework/core/plugin_folder_file.h"
#include "hosts/common/input_file.h"
#include "hosts/kelixjob/xml_text_check.h"
#include "platform/os/file_io.h"

namespace kelixjob {

namespace {

// A plug-in list is a few hundred bytes (a thousand modules fit in this bound): a larger
// file is refused before it is parsed, as parsing a crafted one takes seconds.
constexpr std::uint64_t kMaxListBytes = 64 << 10;

std::vector<std::string>& Noted() {
    static std::vector<std::string> problems;
    return problems;
}

std::string CodeText(std::int32_t code) {
    std::string text;
    if (const char16_t* wide = KelixResult::CatalogueText(code))
        for (; *wide != 0; ++wide) text.push_back(*wide < 0x80 ? static_cast<char>(*wide) : '?');
    return text.empty() ? "it was not read" : text;
}

// Why the list's reading of `file` ended with `result` (0: it was never parsed).
std::string Cause(const std::string& file, std::int32_t result) {
    if (result == 0) return "it is not a regular file";
    if (result == KelixDLL::kPluginFileFailed)
        return "it is not a <plugins> list of <plugin><file>NAME</file></plugin> elements";
    std::string text, problem;
    if (result == XmlResult::kParseFailed &&
        hostinput::ReadRegularFile(file.c_str(), kMaxListBytes, text, problem) &&
        !CheckXmlText(text, problem) && !problem.empty())
        return problem;
    return CodeText(result);
}

KelixDLL::FolderDescription ReadAndNote(KelixDLL::KELIXPLUGINLIST& list, const char* folder) {
    if (folder == nullptr) return KelixDLL::FolderDescription::NotFound;
    const std::string file = std::string(folder) + "/plugins.xml";
    std::error_code code;
    const std::uint64_t size = std::filesystem::is_regular_file(file, code)
                                   ? std::filesystem::file_size(file, code)
                                   : 0;
    if (!code && size > kMaxListBytes) {
        // Not parsed: the list takes nothing from the folder and the job does not run.
        Noted().push_back(file + ": it is " + std::to_string(size) +
                          " bytes, more than a plug-in list holds (at most " +
                          std::to_string(kMaxListBytes) + "); it was not read");
        return KelixDLL::FolderDescription::Read;
    }
    KelixDLL::PLUGINFOLDERFILE reader(list, folder);
    const KelixDLL::FolderDescription read = reader.Read();
    // The list takes such a folder whole; the job does not run on a list it could not read.
    if (reader.OpenError() != 0) {
        Noted().push_back(
            file + ": it cannot be opened: " + platform::file::ErrorText(reader.OpenError()));
        return read;
    }
    if (read != KelixDLL::FolderDescription::Read) return read;
    std::int32_t result = reader.LastResult();
    if (result == XmlResult::kEndOfFile) {
        // The end at once: a file with nothing in it, which is no XML either.
        std::error_code code;
        if (std::filesystem::file_size(file, code) != 0 || code) return read;
        Noted().push_back(file + ": it is empty");
        return read;
    }
    Noted().push_back(file + ": " + Cause(file, result));
    return read;
}

}  // namespace

namespace {

bool HoldsModule(const std::string& folder) {
    std::error_code code;
    for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end;
         it.increment(code)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) return true;
    }
    return false;
}

// Why a folder that is there and was read gave the list no module.
std::string NothingTaken(const std::string& folder, bool named, bool foldersFound) {
    if (!named)
        return foldersFound ? "none of its plug-in folders (\"*.plugins\") holds a module that loads"
                            : "it holds no plug-in folder (\"*.plugins\") and is not one itself";
    std::error_code code;
    if (std::filesystem::exists(folder + "/plugins.xml", code))
        return "its plugins.xml names no module that loads";
    return HoldsModule(folder) ? "it holds no plugins.xml, and none of its modules (\"*.so\") loads"
                               : "it holds no plugins.xml and no module (\"*.so\")";
}

}  // namespace

void PluginFolderReport::Add(KelixDLL::KELIXPLUGINLIST& list, const std::string& given) {
    const std::string suffix = ".plugins";
    std::string folder = given;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(folder, code);
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory ||
        (!code && !std::filesystem::exists(status))) {
        Noted().push_back(folder + ": there is no such folder");
        return;
    }
    if (!code && !std::filesystem::is_directory(status)) {
        Noted().push_back(folder + ": it is not a folder");
        return;
    }
    // A folder that cannot be listed would read as one holding nothing.
    if (!code) std::filesystem::directory_iterator(folder, code);
    if (code) {
        Noted().push_back(folder + ": it cannot be read: " + code.message());
        return;
    }
    const bool named = folder.size() > suffix.size() &&
                       folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::size_t noted = Noted().size();
    const std::size_t libraries = list.LibraryCount();
    const std::size_t folders = list.FolderCount();
    if (named)
        list.AddFolder(folder.c_str());
    else
        list.ScanFolder(folder.c_str());
    // A list that could not be read has said why already.
    if (Noted().size() != noted || list.LibraryCount() != libraries) return;
    Noted().push_back(folder + ": " + NothingTaken(folder, named, list.FolderCount() != folders));
}

void PluginFolderReport::Install() {
    KelixDLL::SetFolderDescriptionReader(&ReadAndNote);
}

const std::vector<std::string>& PluginFolderReport::Problems() {
    return Noted();
}

}  // namespace kelixjob
