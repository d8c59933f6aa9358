#include "importer/front/services/manager_hook.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "importer/base/importer_configuration.h"
#include "platform/os/file_io.h"
#include "platform/os/file_version.h"
#include "platform/os/folder_access.h"
#include "platform/os/process_paths.h"
#include "toolkit/utf.h"

namespace PRIM {

namespace {

std::int32_t WriteVersion(char* buffer, std::size_t size, const void* anchor) {
    const std::string module = platform::ModulePathOf(anchor);
    platform::FileVersionParts version;
    if (buffer == nullptr || module.empty() || !platform::ReadFileVersion(module, &version)) {
        return 1;
    }
    std::snprintf(buffer, size, "%d.%d.%d.%d", version.part[0], version.part[1], version.part[2],
                  version.part[3]);
    return 0;
}

// The whole document; 0 or the errno of the failed step.
int WriteFile(const std::string& path, const std::string& bytes, bool* opened) {
    platform::file::OpenMode mode;
    mode.write = mode.create = mode.truncate = true;
    mode.permission = 0644;
    int descriptor = -1;
    const int error = platform::file::Open(path, mode, &descriptor);
    *opened = error == 0;
    if (error != 0) return error;
    std::size_t done = 0;
    int result = 0;
    while (done < bytes.size()) {
        const std::int64_t n =
            platform::file::Write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            result = platform::file::LastError();
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (platform::file::Close(descriptor) != 0 && result == 0) result = platform::file::LastError();
    return result;
}

std::int32_t DefaultConfiguration(ConfigurationRequest& request, const std::string& folder) {
    if (request.buffer != nullptr && request.size != 0) request.buffer[0] = '\0';
    std::int32_t error = 0;
    std::int32_t status = 0;
    ImporterConfiguration configuration;
    if (!folder.empty()) configuration.SetPluginFolder(folder);
    std::u16string path;
    std::string document;
    if (configuration.Load()) {
        status = 1;
        path = configuration.LoadedPath();
    } else {
        configuration.LocateFile(path, 0);
        TK::ConfigFile_Env<char16_t> tree;
        tree.Instance()->GetRootNode(u"PluginConfiguration");
        configuration.CopyNewFileKeysTo(tree);
        std::ostringstream text;
        tree.WriteDocument(text);
        document = text.str();
        status = 2;
    }
    const std::string utf8 = TK::Utf16ToUtf8(path);
    if (request.buffer == nullptr) {
        request.size = utf8.size() + 1;
    } else if (request.size != 0) {
        const std::size_t n = std::min(utf8.size(), request.size);
        std::memcpy(request.buffer, utf8.data(), n);
        request.buffer[request.size - 1] = '\0';
        if (n < request.size) request.buffer[n] = '\0';
        // An existing file is never replaced.
        if (status == 2 && !platform::GetAccess(utf8)) {
            bool opened = false;
            error = WriteFile(utf8, document, &opened);
            if (!opened) status = 0;
            if (error != 0) request.buffer[0] = '\0';
        }
    }
    if (request.error) *request.error = error;
    if (request.status) *request.status = status;
    return error != 0 ? 1 : 0;
}

}  // namespace

std::int32_t ManagerMessage(std::int32_t message, void* parameter, std::size_t size,
                            const void* moduleAnchor, const std::string& pluginFolder) {
    switch (message) {
        case 0:
            return 0;
        case 1:
            if (parameter == nullptr) return 0;
            return DefaultConfiguration(*static_cast<ConfigurationRequest*>(parameter),
                                        pluginFolder);
        case 2:
            // Only the NUL, whatever the size (a buffer of no size gets nothing).
            if (parameter != nullptr && size != 0) static_cast<char*>(parameter)[0] = '\0';
            return 0;
        case 3:
            return WriteVersion(static_cast<char*>(parameter), size, moduleAnchor);
        default:
            return 2;
    }
}

}  // namespace PRIM
