// The exporter module's two entries: the exporter entry the host calls with a
// selector, and the plug-in manager's hook.
#include <cstdio>
#include <string>

#include "exporter/egressor.h"
#include "exporter/wide_text.h"
#include "framework/transport/builtin_sockets.h"
#include "platform/hostsdk/exporter_host.h"
#include "platform/os/export.h"
#include "platform/os/file_version.h"
#include "platform/os/process_paths.h"

namespace {

// The module's own sockets are served from the moment it is loaded.
struct ModuleLifetime {
    // Runs while the module's static objects are built. The object's address also lets
    // GetFileVersionString identify this module.
    ModuleLifetime() { QXLibrary::RegisterBuiltInSockets(); }
    ~ModuleLifetime() { QXLibrary::UnregisterBuiltInSockets(); }
} moduleLifetime;

}  // namespace

namespace EXPORTER {

using hostsdk::Result;

// Describes one format per call, chosen by exportIndex: 0 gives the mxf row and 1 the m3u8 row,
// both answered with 16. Other indexes get 17, with the fields common to both formats already
// written.
Result FillExporterInfo(hostsdk::ExporterInfoRecord* info) {
    info->classId = 0x4454454B;
    info->noProgressBar = 0;
    info->hiddenInInterface = 0;
    info->noAudioOnly = 1;
    info->exportsVideo = 1;
    info->exportsAudio = 1;
    info->interfaceVersion = 10;
    info->embedsCaptions = 1;
    struct Format {
        std::uint32_t fileType;
        const char* name;
        const char* extension;
    };
    static constexpr Format kFormats[] = {{kFileTypeMxf, "ZEL Proxy (RDD 25)", "mxf"},
                                          {kFileTypeHls, "ZEL Proxy (HLS-MP4)", "m3u8"}};
    // Has to come before the lookup: kFormats has two rows, so an index of 2 would read past its
    // end.
    if (info->exportIndex != 0 && info->exportIndex != 1) return 17;
    const Format& f = kFormats[info->exportIndex];
    info->fileType = f.fileType;
    CopyWide(f.name, info->formatName);
    CopyWide(f.extension, info->defaultExtension);
    return 16;
}

// On success the record's privateData owns the new exporter until EndInstance destroys it. On
// failure privateData is left as it came. The caller must have ruled out a null rec.
Result BeginInstance(hostsdk::StandardParameters* standard, hostsdk::InstanceRecord* rec) {
    hostsdk::BasicSuite* basic = standard != nullptr && standard->GetBasicSuite != nullptr
                                     ? standard->GetBasicSuite()
                                     : nullptr;
    if (basic == nullptr) return 7;
    egressor* exporter = egressor::Construct(rec->header.exporterPluginId);
    if (exporter == nullptr) return static_cast<Result>(0x80000002u);
    const Result result = exporter->Initialise(basic);
    // A failed Initialise goes straight to Destroy, without Shutdown, and its own result code is
    // passed on.
    if (result != hostsdk::kSuccess) {
        egressor::Destroy(exporter);
        return result;
    }
    rec->header.privateData = exporter;
    return hostsdk::kSuccess;
}

// Takes the pointer out of the record before tearing down, so a repeated call finds null and still
// succeeds. Shutdown has to precede Destroy because it works on the live object.
Result EndInstance(hostsdk::InstanceRecord* rec) {
    auto* exporter = static_cast<egressor*>(rec->header.privateData);
    rec->header.privateData = nullptr;
    if (exporter != nullptr) {
        exporter->Shutdown();
        egressor::Destroy(exporter);
    }
    return hostsdk::kSuccess;
}

// Writes the module's "a.b.c.d" version; false when it cannot be read or
// there is no room to write.
bool GetFileVersionString(char* buffer, std::int32_t size) {
    if (buffer == nullptr || size <= 0) return false;
    platform::FileVersionParts v;
    // The address of an object inside this module selects the module's own path, not that of the
    // host program.
    if (!platform::ReadFileVersion(platform::ModulePathOf(&moduleLifetime), &v)) return false;
    std::snprintf(buffer, static_cast<std::size_t>(size), "%d.%d.%d.%d", v.part[0], v.part[1],
                  v.part[2], v.part[3]);
    return true;
}

}  // namespace EXPORTER

namespace {

void ClearText(char* buffer, std::int32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
}

}  // namespace

using hostsdk::Result;

// Four selectors are answered here because they need no existing instance or manage its lifetime;
// the others go to the exporter stored in the record.
KELIX_EXPORT Result xSDKExport(std::int32_t selector, hostsdk::StandardParameters* standard,
                               void* param1, void* param2) {
    static_cast<void>(param2);
    switch (selector) {
        case hostsdk::kSelStartup:
            if (param1 == nullptr) return hostsdk::kUnsupported;
            return EXPORTER::FillExporterInfo(static_cast<hostsdk::ExporterInfoRecord*>(param1));
        case hostsdk::kSelNoAction1:
            return hostsdk::kSuccess;
        case hostsdk::kSelBeginInstance:
            if (param1 == nullptr) return hostsdk::kUnsupported;
            return EXPORTER::BeginInstance(standard, static_cast<hostsdk::InstanceRecord*>(param1));
        case hostsdk::kSelEndInstance:
            // Without a record there is nothing to end, so this is success, whereas beginning
            // without one is refused.
            if (param1 == nullptr) return hostsdk::kSuccess;
            return EXPORTER::EndInstance(static_cast<hostsdk::InstanceRecord*>(param1));
        default:
            break;
    }
    // From here on param1 is read as a RecordHeader, so a record passed with a forwarded selector
    // must begin with that header.
    if (selector > hostsdk::kSelNoAction14 || param1 == nullptr) return hostsdk::kUnsupported;
    auto* exporter =
        static_cast<EXPORTER::egressor*>(static_cast<hostsdk::RecordHeader*>(param1)->privateData);
    // Null before BeginInstance has succeeded and again after EndInstance.
    if (exporter == nullptr) return hostsdk::kUnsupported;
    return exporter->Dispatch(selector, param1);
}

KELIX_EXPORT Result ManagerMessageHook(std::int32_t type, void* record, std::int32_t size) {
    switch (type) {
        case 0:
            return 0;
        case 1: {
            auto* query = static_cast<hostsdk::ManagerQueryRecord*>(record);
            if (query == nullptr) return 0;
            // A usable buffer receives an empty text; otherwise size is set to 1, the room its
            // terminator needs.
            if (query->buffer != nullptr && query->size > 0) {
                query->buffer[0] = 0;
            } else {
                query->size = 1;
            }
            if (query->second != nullptr) *query->second = 0;
            return query->value != nullptr && *query->value != 0 ? 1 : 0;
        }
        case 2:
            ClearText(static_cast<char*>(record), size);
            return 0;
        case 3:
            // Turns the bool round: the hook reports 0 for success and 1 for failure.
            return EXPORTER::GetFileVersionString(static_cast<char*>(record), size) ? 0 : 1;
        default:
            return 2;
    }
}

// The module entry a Windows loader calls; load and unload work is done by
// the module's static objects, so every reason is answered with success.
KELIX_EXPORT int DllMain(void* module, std::uint32_t reason, void* reserved) {
    static_cast<void>(module);
    static_cast<void>(reason);
    static_cast<void>(reserved);
    return 1;
}
