/*
 * Turns folders of plug-in modules into a table that maps an object id to the function creating
 * that object. ScanFolder calls AddFolder for the folders it finds. AddFolder passes modules to
 * AddLibrary, through the description reader or a "*.so" search, and AddLibrary binds each one and
 * enters its ids in the table that FabricateObject reads. The table holds bare function pointers
 * into loaded modules, so entries must be put back or cleared before a module is closed.
 */
#include "framework/core/plugin_list.h"

#include <new>

#include "framework/core/builtin_objects.h"
#include "framework/core/examine.h"
#include "framework/core/plugin_folder_file.h"
#include "framework/core/time_functions.h"
#include "platform/os/deterministic_run.h"
#include "platform/os/file_version.h"
#include "platform/os/process_paths.h"

namespace KelixDLL {

namespace {

// A folder's "plugins.xml", when it has one, names the modules to add.
FolderDescriptionReader folderDescriptionReader = &ReadPluginFolderFile;

template <typename F>
F Entry(QXLibrary::ISharedLibrary* module, const char* name) {
    // The cast checks nothing: F has to be the exact signature of the entry exported under this
    // name.
    return reinterpret_cast<F>(module->GetProcAddress(name));
}

// "YYYY-MM-DD@hh-mm-ss"; false when the count cannot be split.
bool AppendDateTime(STRINGBUFFER& text, std::int64_t seconds) {
    unsigned year, month, day, hour, minute, second;
    if (!SecondsToDateTime(seconds, &year, &month, &day, &hour, &minute, &second)) return false;
    // The chain stops at the first failed append and leaves a part without its terminator, so
    // callers clear the text on false. A full result reads like "2024-03-05@07-08-09".
    return text.AppendDecimalPadded(year, 4) && text.AppendChar('-') &&
           text.AppendDecimalPadded(month, 2) && text.AppendChar('-') &&
           text.AppendDecimalPadded(day, 2) && text.AppendChar('@') &&
           text.AppendDecimalPadded(hour, 2) && text.AppendChar('-') &&
           text.AppendDecimalPadded(minute, 2) && text.AppendChar('-') &&
           text.AppendDecimalPadded(second, 2) && text.AppendNul();
}

// Folder "a" and name "b.so" give "a/b.so". The terminator must be appended, since CStr returns
// "{unset}" for a text that does not end in one.
bool BuildPath(STRINGBUFFER& path, const char* folder, const char* name) {
    path.Clear();
    return path.AppendText(folder) && path.AppendChar('/') && path.AppendText(name) &&
           path.AppendNul();
}

}  // namespace

// The reader is one variable for the whole module, so a change affects every list in it from the
// next AddFolder on.
void SetFolderDescriptionReader(FolderDescriptionReader reader) {
    folderDescriptionReader = reader;
}

FolderDescription ReadFolderDescription(KELIXPLUGINLIST& list, const char* folder) {
    if (folderDescriptionReader == nullptr) return FolderDescription::NotFound;
    return folderDescriptionReader(list, folder);
}

// Works in three stages, each guarded by its own flag, so a repeated call resumes at the first
// stage not yet done. The result tells only whether the module is open; callers must test
// initialised before using ids or fabricate.
bool KELIXDLLENTRY::Bind(const char* path) {
    if (!loaded) {
        module = QXLibrary::DLLENTRY::Open(path);
        loaded = module != nullptr;
        if (!loaded) return false;
    }
    if (!bound) {
        // In this order, stopping at the first missing entry.
        initialise = Entry<DllInitialiseFunction>(module, kDllInitialise);
        // A null entry makes all later ones null, so a non-null setPluginList proves that all five
        // were found.
        uninitialise =
            initialise ? Entry<DllUninitialiseFunction>(module, kDllUninitialise) : nullptr;
        getObjectList =
            uninitialise ? Entry<DllGetObjectListFunction>(module, kDllGetObjectList) : nullptr;
        fabricate = getObjectList ? Entry<DllFabricateObjectFunction>(module, kDllFabricateObject)
                                  : nullptr;
        setPluginList =
            fabricate ? Entry<DllSetPluginListFunction>(module, kDllSetPluginList) : nullptr;
        bound = setPluginList != nullptr;
        if (!bound) return loaded;
    }
    if (!initialised) {
        // The module is initialised before it is asked for its ids, and it gets the list last. A
        // null id table is accepted only with a count of 0, which keeps the loop in AddLibrary
        // from reading through null.
        initialised = initialise() && getObjectList(&ids, &idCount) &&
                      (ids != nullptr || idCount == 0) && setPluginList(CurrentPluginList);
    }
    return loaded;
}

void KELIXDLLENTRY::Unbind() {
    // This runs code inside the module, so it has to come before Close.
    if (initialised && uninitialise != nullptr) uninitialise();
    if (loaded) QXLibrary::DLLENTRY::Close(module);
    module = nullptr;
    ids = nullptr;
    idCount = 0;
    initialise = nullptr;
    uninitialise = nullptr;
    getObjectList = nullptr;
    fabricate = nullptr;
    setPluginList = nullptr;
    // With flags and pointers cleared, a second call does nothing, as when the destructor follows
    // an explicit Unbind.
    loaded = bound = initialised = false;
}

KELIXPLUGINLIST::KELIXPLUGINLIST() {
    // The module list must outlive this list, which unloads through it.
    QXLibrary::DLLENTRY::PrepareList();
    BuildModuleTexts();
}

KELIXPLUGINLIST::~KELIXPLUGINLIST() {
    UnloadAll();
}

void KELIXPLUGINLIST::BuildModuleTexts() {
    std::string path = platform::ExecutablePath();
    platform::FileVersionParts version;
    // The version is read through the full path, so this must happen before a deterministic run
    // cuts the folder off below.
    if (!path.empty() && platform::ReadFileVersion(path, &version)) {
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i)
            ok = (i == 0 || moduleVersion_.AppendChar('.')) &&
                 moduleVersion_.AppendUnsigned(version.part[i]);
        if (!ok || !moduleVersion_.AppendNul()) moduleVersion_.Clear();
    }
    // Outputs quote these texts: a deterministic run names the executable without the
    // folder it runs from and gives the fixed time, so they do not depend on the machine.
    const bool fixed = platform::DeterministicRun();
    // For "/opt/app/run" the last slash is at 8, and substr(9) leaves "run". Without a slash, npos
    // + 1 wraps to 0 and the whole name stays.
    if (fixed) path = path.substr(path.find_last_of('/') + 1);
    if (!path.empty() && !modulePath_.Assign(path.c_str())) modulePath_.Clear();
    const std::int64_t local = fixed ? platform::kDeterministicUtcSeconds : TimeNowLocalSeconds();
    if (!AppendDateTime(localTime_, local)) localTime_.Clear();
    if (!AppendDateTime(utcTime_, platform::StampedUtcSeconds(TimeNowUtcSeconds())))
        utcTime_.Clear();
}

// False means a null folder or no search object. A folder without matches still gives true, and
// the results of AddFolder are dropped so that one failing sub-folder does not stop the rest.
bool KELIXPLUGINLIST::ScanFolder(const char* folder) {
    if (folder == nullptr) return false;
    QXLibrary::EXAMINE* examine = QXLibrary::EXAMINE_SYSTEM::Create();
    if (examine == nullptr) return false;
    STRINGBUFFER pattern;
    STRINGBUFFER name;
    STRINGBUFFER path;
    if (BuildPath(pattern, folder, "*.plugins") && examine->Open(pattern.CStr())) {
        while (examine->NextFolder(&name))
            if (BuildPath(path, folder, name.CStr())) AddFolder(path.CStr());
    }
    examine->Close();
    delete examine;
    return true;
}

bool KELIXPLUGINLIST::AddFolder(const char* folder) {
    if (folder == nullptr) return false;
    auto* directory = new (std::nothrow) KELIXDLLDIRECTORY();
    if (directory == nullptr) return false;
    // The object is not linked yet, so deleting it is all the clean-up needed.
    if (!directory->path.Assign(folder)) {
        delete directory;
        return false;
    }
    *folderTail_ = directory;
    // The tail holds the address of the next pointer to fill, which appends in order without
    // walking the list. The folder is linked before it is read, so GetFolders reports it even when
    // no module comes from it.
    folderTail_ = &directory->next;
    currentFolder_ = directory;

    bool result = true;
    // A description that was read replaces the search completely, even if it added no module.
    if (ReadFolderDescription(*this, folder) == FolderDescription::NotFound) {
        QXLibrary::EXAMINE* examine = QXLibrary::EXAMINE_SYSTEM::Create();
        STRINGBUFFER pattern;
        STRINGBUFFER name;
        STRINGBUFFER path;
        if (examine == nullptr || !BuildPath(pattern, folder, "*.so")) {
            result = false;
        } else if (examine->Open(pattern.CStr())) {
            // A module that cannot be added is skipped and the search goes on.
            while (examine->NextFile(&name))
                if (BuildPath(path, folder, name.CStr())) AddLibrary(path.CStr());
        }
        delete examine;
    }
    currentFolder_ = nullptr;
    return result;
}

// A module that opens but does not initialise is still listed, with no ids in the table. False
// means it could not be opened or one of its ids was refused, and then nothing of it stays.
bool KELIXPLUGINLIST::AddLibrary(const char* path) {
    if (path == nullptr) return false;
    auto* entry = new (std::nothrow) KELIXDLLENTRY();
    if (entry == nullptr) return false;
    if (!entry->Bind(path)) {
        delete entry;
        return false;
    }
    if (entry->initialised) {
        // Remember what each id named before, so that a refused id can put
        // the table back: no entry may keep naming a module closed here.
        struct Previous {
            std::int32_t id;
            FabricateFunction function;
        };
        ARRAY<Previous, 64, 64> previous;
        for (std::uint64_t i = 0; i < entry->idCount; ++i) {
            auto id = static_cast<std::int32_t>(entry->ids[i]);
            // An id outside the table gives null here and is then refused by SetFabricator.
            Previous before{id, FabricatorOf(id)};
            bool kept = previous.Append(before);
            if (!kept || !SetFabricator(id, entry->fabricate)) {
                // The refused id was never written, so its record is dropped first. With ids 5 and
                // 300, 5 is stored, 300 is refused and dropped, and only 5 is put back.
                if (kept) previous.SetCount(previous.Count() - 1);
                // Backwards matters when a module names an id twice: the second record holds the
                // module's own function, the first the one from before, and the first must be
                // written last.
                for (std::size_t k = previous.Count(); k-- > 0;) {
                    const Previous& p = previous.Data()[k];
                    // Written directly because the earlier value may be null, which SetFabricator
                    // refuses.
                    fabricators_[static_cast<std::uint32_t>(p.id)] = p.function;
                }
                // Deleting the entry closes the module, so the table has to be restored by now.
                delete entry;
                return false;
            }
        }
    }
    *libraryTail_ = entry;
    libraryTail_ = &entry->next;
    return true;
}

bool KELIXPLUGINLIST::SetFabricator(std::int32_t id, FabricateFunction function) {
    auto index = static_cast<std::uint32_t>(id);
    // The unsigned index covers negative ids with one comparison: -1 becomes 4294967295 and is
    // refused.
    if (index >= kObjectIdCount || function == nullptr) return false;
    fabricators_[index] = function;
    return true;
}

bool KELIXPLUGINLIST::FabricateObject(std::int32_t id, void** object) {
    if (object == nullptr) return false;
    if (builtIn_) {
        bool created = false;
        // A true result means the built-in set answers for this id, so its outcome is final and no
        // module is tried, even when nothing was created.
        if (CreateBuiltInObject(id, object, &created)) return created;
    }
    // One level of aliasing; the new id skips the built-in set.
    for (std::size_t i = 0; i < aliases_.Count(); ++i) {
        // The first matching pair wins. With 3 to 7 and 7 to 9, a request for 3 ends at 7, and the
        // fabricator is called with 7.
        if (aliases_.Data()[i].from == id) {
            id = aliases_.Data()[i].to;
            break;
        }
    }
    FabricateFunction function = FabricatorOf(id);
    if (function == nullptr) return false;
    return function(static_cast<std::uint32_t>(id), object);
}

bool KELIXPLUGINLIST::GetFolders(STRINGBUFFER* folders) {
    if (folders == nullptr) return false;
    folders->Clear();
    for (KELIXDLLDIRECTORY* d = folderHead_; d != nullptr; d = d->next) {
        // The separator goes before each folder but the first: "a" and "b" give "a;b", and an
        // empty list gives an empty text.
        if (d != folderHead_ && !folders->AppendChar(';')) return false;
        if (!folders->AppendText(d->path.CStr())) return false;
    }
    return folders->AppendNul();
}

bool KELIXPLUGINLIST::SetBuiltIn(bool flag) {
    builtIn_ = flag;
    return true;
}

// Ids are not checked here. A later pair for the same source id has no effect, and pairs survive
// UnloadAll.
bool KELIXPLUGINLIST::AddAlias(std::int32_t from, std::int32_t to) {
    return aliases_.Append(AliasPair{from, to});
}

bool KELIXPLUGINLIST::GetModuleInfo(STRINGBUFFER* path, STRINGBUFFER* version) {
    bool ok = true;
    // Either pointer may be null. Assign stands before "&& ok" so that the second text is still
    // copied when the first fails.
    if (path != nullptr) ok = path->Assign(modulePath_.CStr()) && ok;
    if (version != nullptr) ok = version->Assign(moduleVersion_.CStr()) && ok;
    return ok;
}

bool KELIXPLUGINLIST::GetModuleTimes(STRINGBUFFER* local, STRINGBUFFER* utc) {
    bool ok = true;
    if (local != nullptr) ok = local->Assign(localTime_.CStr()) && ok;
    if (utc != nullptr) ok = utc->Assign(utcTime_.CStr()) && ok;
    return ok;
}

// Goes by the function's address, not by the entries' id lists, so it also catches a function that
// a module registered itself through the list it was given. Functions outside the listed modules
// stay.
void KELIXPLUGINLIST::ForgetFabricatorsOfLoadedModules() {
    for (auto& function : fabricators_) {
        if (function != nullptr &&
            QXLibrary::DLLENTRY::IsInListedModule(reinterpret_cast<const void*>(function)))
            function = nullptr;
    }
}

bool KELIXPLUGINLIST::UnloadAll() {
    // Every listed module is freed below: no table entry may go on naming one.
    ForgetFabricatorsOfLoadedModules();
    while (KELIXDLLDIRECTORY* d = folderHead_) {
        // The head moves on first, because next lies inside the object being deleted.
        folderHead_ = d->next;
        delete d;
    }
    // Without this reset the next AddFolder would write through a pointer into a deleted object.
    folderTail_ = &folderHead_;
    currentFolder_ = nullptr;
    while (KELIXDLLENTRY* e = libraryHead_) {
        libraryHead_ = e->next;
        delete e;
    }
    libraryTail_ = &libraryHead_;
    // Comes after the entries are gone, since each Unbind still calls into its module.
    QXLibrary::DLLENTRY::CloseAll();
    return true;
}

std::size_t KELIXPLUGINLIST::FolderCount() const {
    std::size_t n = 0;
    for (const KELIXDLLDIRECTORY* d = folderHead_; d != nullptr; d = d->next) ++n;
    return n;
}

std::size_t KELIXPLUGINLIST::LibraryCount() const {
    std::size_t n = 0;
    for (const KELIXDLLENTRY* e = libraryHead_; e != nullptr; e = e->next) ++n;
    return n;
}

const KELIXDLLENTRY* KELIXPLUGINLIST::LibraryAt(std::size_t index) const {
    const KELIXDLLENTRY* e = libraryHead_;
    // Stops at the end of the list as well as at the index, so index 2 of two entries gives null.
    for (; e != nullptr && index > 0; --index) e = e->next;
    return e;
}

FabricateFunction KELIXPLUGINLIST::FabricatorOf(std::int32_t id) const {
    auto index = static_cast<std::uint32_t>(id);
    return index < kObjectIdCount ? fabricators_[index] : nullptr;
}

// The module's own list, and the pointer through which its code reaches the
// current one; the pointer is set after the list is built.
namespace {
// Must stay above CurrentPluginList: variables of one source file are initialised in the order
// they are defined.
KELIXPLUGINLIST moduleList;
IKelixPluginList* InstallModuleList() {
    return &moduleList;
}
}  // namespace

IKelixPluginList* CurrentPluginList = InstallModuleList();

IKelixPluginList* ModulePluginList() {
    return &moduleList;
}

bool SetPluginList(IKelixPluginList* list) {
    CurrentPluginList = list;
    return list != nullptr;
}

}  // namespace KelixDLL
