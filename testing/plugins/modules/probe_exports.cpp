// What a test sees of a test plug-in from outside: fabrication through the
// module's current list, its own list's module texts and folders, and a
// write through a built-in socket of its own list.
#include <cstring>
#include <string>

#include "contract/kelix_socket.h"
#include "framework/core/stringbuffer.h"
#include "framework/pluginside/plugin_module.h"
#include "platform/os/export.h"
#include "testing/plugins/configuration_texts.h"

namespace {

bool CopyText(const STRINGBUFFER& text, char* out, std::uint64_t size) {
    const char* c = text.CStr() != nullptr ? text.CStr() : "";
    if (out == nullptr || std::strlen(c) >= size) return false;
    std::strcpy(out, c);
    return true;
}

}  // namespace

KELIX_EXPORT bool KelixTestFabricate(std::int32_t id, void** object) {
    KelixDLL::IKelixPluginList* list = KelixPlugin::CurrentList();
    return list != nullptr && list->FabricateObject(id, object);
}

KELIX_EXPORT bool KelixTestCurrentIsOwn() {
    return KelixPlugin::CurrentList() == KelixPlugin::OwnList();
}

KELIX_EXPORT bool KelixTestOwnModuleInfo(char* path, std::uint64_t pathSize, char* folders,
                                         std::uint64_t foldersSize) {
    STRINGBUFFER modulePath;
    STRINGBUFFER folderText;
    KelixDLL::IKelixPluginList* own = KelixPlugin::OwnList();
    return own->GetModuleInfo(&modulePath, nullptr) && own->GetFolders(&folderText) &&
           CopyText(modulePath, path, pathSize) && CopyText(folderText, folders, foldersSize);
}

KELIX_EXPORT std::int32_t KelixTestWriteThroughOwnList(std::int32_t id, const char* url,
                                                       const void* data, std::uint64_t length) {
    KelixDLL::IKelixPluginList* own = KelixPlugin::OwnList();
    own->SetBuiltIn(true);
    void* object = nullptr;
    if (!own->FabricateObject(id, &object) || object == nullptr) return -1;
    auto* socket = static_cast<IKelixSocket*>(object);
    socket->AddRef();
    std::int32_t result = socket->Open(url);
    const char* at = static_cast<const char*>(data);
    while (result >= 0 && length > 0) {
        std::uint64_t sent = 0;
        result = socket->Send(at, length, &sent);
        if (result >= 0 && sent == 0) result = -1;
        at += sent;
        length -= sent < length ? sent : length;
    }
    std::int32_t closed = socket->Close();
    socket->Release();
    return result < 0 ? result : closed;
}

// The configuration text forms as this module's build of the media classes
// gives them: an audio track's text, four-number video texts accepted or
// refused, and an empty byte array set.
KELIX_EXPORT bool KelixTestConfigurationTexts(char* out, std::uint64_t size) {
    std::string text = testplugins::ConfigurationTexts();
    if (out == nullptr || text.size() >= size) return false;
    std::strcpy(out, text.c_str());
    return true;
}
