#include "framework/core/plugin_folder_file.h"

#include <cerrno>
#include <cstdio>

#include "framework/core/basesocket.h"
#include "framework/core/xml_paths.h"
#include "platform/os/file_io.h"

namespace KelixDLL {

PLUGINFOLDERFILE::PLUGINFOLDERFILE(IKelixPluginList& list, const char* folder) : list_(list) {
    folder_.Assign(folder);
}

FolderDescription PLUGINFOLDERFILE::Read() {
    STRINGBUFFER file;
    if (!XmlMakePath(file, folder_.CStr(), "plugins.xml")) return FolderDescription::NotFound;
    // Only a regular file is read: a FIFO would hold the scan for ever. One that is
    // there but not a file describes the folder as holding nothing.
    int descriptor = -1;
    const int error = platform::file::OpenRegularForReading(file.CStr(), &descriptor);
    if (error == EINVAL) return FolderDescription::Read;
    // A file that does not open counts as absent, as for the list; the cause is kept
    // for a host that would rather name it than take every module of the folder.
    if (error != 0) {
        if (error != ENOENT && error != ENOTDIR) openError_ = error;
        return FolderDescription::NotFound;
    }
    std::FILE* stream = ::fdopen(descriptor, "r");
    if (stream == nullptr) {
        openError_ = errno != 0 ? errno : EIO;
        platform::file::Close(descriptor);
        return FolderDescription::NotFound;
    }

    QXLibrary::FPSOCKET socket;
    socket.AttachFile(stream);
    if (AttachSocket(&socket)) {
        // The first step reads and parses the whole file; the next finds the
        // end of the stream.
        do {
            lastResult_ = ReadAndParse();
        } while (lastResult_ >= 0);
        DetachSocket(&socket);
    }
    std::fclose(stream);
    return FolderDescription::Read;
}

std::int32_t PLUGINFOLDERFILE::OnError(std::int32_t) {
    return 0;
}

std::int32_t PLUGINFOLDERFILE::OnElements(const char* rootPath, XMLPATHVALUE* const* entries,
                                          std::size_t count) {
    STRINGBUFFER pending;
    STRINGBUFFER path;
    bool rootEnded = false;
    for (std::size_t i = 0; i < count; ++i) {
        const XMLPATHVALUE* entry = entries[i];
        if (rootEnded) return kPluginFileFailed;
        if (XmlIsPath("plugins/plugin/file", entry)) {
            const char* name = entry->valueText;
            if (name == nullptr || pending.Count() > 1) return kPluginFileFailed;
            pending.Assign(name);
        } else if (XmlIsPath("plugins/plugin", entry) && XmlIsEmptyValue(entry)) {
            if (pending.Count() <= 1) return kPluginFileFailed;
            if (XmlMakePath(path, folder_.CStr(), pending.CStr())) list_.AddLibrary(path.CStr());
            pending.Clear();
        } else if (XmlIsPath("plugins", entry) && XmlIsEmptyValue(entry)) {
            rootEnded = true;
        } else {
            return kPluginFileFailed;
        }
    }
    // The root's own end entry comes last; without it the document is cut.
    return rootEnded && pending.Count() <= 1 ? 0 : kPluginFileFailed;
}

FolderDescription ReadPluginFolderFile(KELIXPLUGINLIST& list, const char* folder) {
    if (folder == nullptr) return FolderDescription::NotFound;
    PLUGINFOLDERFILE file(list, folder);
    return file.Read();
}

}  // namespace KelixDLL
