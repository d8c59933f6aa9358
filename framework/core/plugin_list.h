#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/array.h"
#include "framework/core/dll_entry.h"
#include "framework/core/logx.h"
#include "framework/core/plugin_interface.h"
#include "framework/core/stringbuffer.h"

namespace KelixDLL {

// One recorded plug-in folder.
class KELIXDLLDIRECTORY : public QXLibrary::QXLOGX {
public:
    KELIXDLLDIRECTORY* next = nullptr;
    STRINGBUFFER path;
};

// One plug-in module as the list binds it: loaded (open), bound (all five
// entries found), initialised (its set-up calls succeeded and its ids count).
class KELIXDLLENTRY : public QXLibrary::QXLOGX {
public:
    KELIXDLLENTRY() = default;
    ~KELIXDLLENTRY() override { Unbind(); }
    KELIXDLLENTRY(const KELIXDLLENTRY&) = delete;
    KELIXDLLENTRY& operator=(const KELIXDLLENTRY&) = delete;

    // Opens, binds and initialises as far as the module allows; false only
    // when the module cannot be opened. The module receives CurrentPluginList.
    bool Bind(const char* path);
    // Uninitialises an initialised module, closes it and clears every field.
    void Unbind();

    KELIXDLLENTRY* next = nullptr;
    QXLibrary::ISharedLibrary* module = nullptr;
    const std::uint32_t* ids = nullptr;
    std::uint64_t idCount = 0;
    DllInitialiseFunction initialise = nullptr;
    DllUninitialiseFunction uninitialise = nullptr;
    DllGetObjectListFunction getObjectList = nullptr;
    DllFabricateObjectFunction fabricate = nullptr;
    DllSetPluginListFunction setPluginList = nullptr;
    bool loaded = false;
    bool bound = false;
    bool initialised = false;
};

class KELIXPLUGINLIST;

// Reading a folder's description file: NotFound lets AddFolder take every
// "*.so" of the folder instead. The reader looks for folder + "/plugins.xml"
// and adds the modules it names through the list.
enum class FolderDescription { NotFound, Read };
using FolderDescriptionReader = FolderDescription (*)(KELIXPLUGINLIST& list, const char* folder);
// Installs the reader (null: no folder has a description).
void SetFolderDescriptionReader(FolderDescriptionReader reader);
FolderDescription ReadFolderDescription(KELIXPLUGINLIST& list, const char* folder);

// The plug-in list: finds plug-in modules, binds their entries and creates
// objects by id through the fabricators they register. It takes no lock:
// scanning and unloading run on one thread, and FabricateObject runs between
// a scan and the next unload.
class KELIXPLUGINLIST : public virtual IKelixPluginList {
public:
    struct AliasPair {
        std::int32_t from;
        std::int32_t to;
    };

    KELIXPLUGINLIST();
    virtual ~KELIXPLUGINLIST();
    KELIXPLUGINLIST(const KELIXPLUGINLIST&) = delete;
    KELIXPLUGINLIST& operator=(const KELIXPLUGINLIST&) = delete;

    bool ScanFolder(const char* folder) override;
    bool AddFolder(const char* folder) override;
    bool AddLibrary(const char* path) override;
    bool SetFabricator(std::int32_t id, FabricateFunction function) override;
    bool FabricateObject(std::int32_t id, void** object) override;
    bool GetFolders(STRINGBUFFER* folders) override;
    bool SetBuiltIn(bool flag) override;
    bool AddAlias(std::int32_t from, std::int32_t to) override;
    bool GetModuleInfo(STRINGBUFFER* path, STRINGBUFFER* version) override;
    bool GetModuleTimes(STRINGBUFFER* local, STRINGBUFFER* utc) override;
    bool UnloadAll() override;

    // The folder AddFolder is reading (null otherwise), for the description reader.
    const KELIXDLLDIRECTORY* CurrentFolder() const { return currentFolder_; }
    std::size_t FolderCount() const;
    std::size_t LibraryCount() const;
    // The library entry at a position of the list (null past the end).
    const KELIXDLLENTRY* LibraryAt(std::size_t index) const;
    FabricateFunction FabricatorOf(std::int32_t id) const;

private:
    void BuildModuleTexts();
    // Clears table entries whose function lies in a module about to be freed.
    void ForgetFabricatorsOfLoadedModules();

    STRINGBUFFER modulePath_;
    STRINGBUFFER moduleVersion_;
    STRINGBUFFER localTime_;
    STRINGBUFFER utcTime_;
    ARRAY<AliasPair, 64, 64> aliases_;
    FabricateFunction fabricators_[kObjectIdCount] = {};
    KELIXDLLDIRECTORY* currentFolder_ = nullptr;
    KELIXDLLDIRECTORY* folderHead_ = nullptr;
    KELIXDLLDIRECTORY** folderTail_ = &folderHead_;
    KELIXDLLENTRY* libraryHead_ = nullptr;
    KELIXDLLENTRY** libraryTail_ = &libraryHead_;
    bool builtIn_ = false;
};

}  // namespace KelixDLL
