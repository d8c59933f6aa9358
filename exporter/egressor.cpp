/*
 * Runs one exporter instance inside the host application. Initialise borrows the host's suites and
 * creates the parameter set and the MUD; Dispatch then routes each host request to its handler,
 * and errors become messages in the host's event display. Instances share a counter: the first one
 * scans the module's folder for plug-ins and the last one unloads them. Shutdown undoes whatever
 * part of Initialise succeeded, and the destructor calls it.
 */
#include "exporter/egressor.h"

#include <atomic>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <new>

#include "contract/attribute_set_interface.h"
#include "exporter/event_text.h"
#include "exporter/wide_text.h"
#include "framework/core/error_catalogue.h"
#include "framework/core/plugin_clients.h"
#include "framework/media/parameter_set.h"
#include "jobengine/mud.h"
#include "platform/os/process_paths.h"
#include "toolkit/result.h"

namespace EXPORTER {

namespace {

// Its address also serves to locate this module on disk, so it has to remain an object defined in
// this module.
std::atomic<std::int64_t> instances{0};

constexpr std::int32_t kNoMemory = static_cast<std::int32_t>(0x80000002u);
constexpr std::uint16_t kExporterCategory = 0x1295;
constexpr TK::ErrorTextEntry kExporterTexts[] = {
    {1, u"Server name not set"},
    {2, u"Server folder not set"},
    {3, u"Delivery setting holds a line break or NUL"},
    {4, u"The export range holds no frame"},
    {5, u"The H.264 encoder cannot take this video size"},
    {6, u"The pixel aspect ratio is not positive"},
    {7, u"No sound is rendered for this audio channel type"}};

struct SuiteName {
    const char* name;
    std::int32_t version;
};

// In the order they are taken; index into egressor::suites_.
constexpr SuiteName kSuites[] = {{"MediaCore Export Param Suite", 7},
                                 {"Premiere Memory Manager Suite", 4},
                                 {"MediaCore Export Progress Suite", 2},
                                 {"MediaCore Export File Suite", 2},
                                 {"MediaCore Export Info Suite", 1},
                                 {"MediaCore Exporter Utility Suite", 1},
                                 {"Premiere Time Suite", 1},
                                 {"Premiere Error Suite", 3},
                                 {"Premiere Window Suite", 1},
                                 {"MediaCore Sequence Render Suite", 6},
                                 {"MediaCore Sequence Audio Suite", 2},
                                 {"MediaCore StringSuite", 1},
                                 {"Premiere Clip Render Suite", 3},
                                 {"Premiere PPix Suite", 1},
                                 {"Premiere PPix 2 Suite", 3},
                                 {"Captioning Suite", 3}};
// Positions in kSuites. Inserting or moving a suite means updating these and kReleaseOrder,
// because the casts in PublishSuites trust the position and the compiler cannot notice a mismatch.
constexpr int kParamSuite = 0;
constexpr int kInfoSuite = 4;
constexpr int kTimeSuite = 6;
constexpr int kErrorSuite = 7;
// The memory manager goes back first, then the rest in the order taken.
constexpr int kReleaseOrder[] = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
static_assert(sizeof kSuites / sizeof kSuites[0] == 16);

}  // namespace

const char16_t* LookupErrorText(std::int32_t code) {
    return KelixResult::CatalogueText(code);
}

std::int64_t LiveInstances() {
    return instances.load();
}

// Returns null when memory runs out. Initialise is a separate step because it can fail with a
// result code, which a constructor cannot return.
egressor* egressor::Construct(std::int32_t exporterPluginId) {
    return new (std::nothrow) egressor(exporterPluginId);
}

void egressor::Destroy(egressor* exporter) {
    delete exporter;
}

egressor::~egressor() {
    Shutdown();
}

// Refreshes the typed pointers from suites_. It runs after acquiring and after releasing, so that
// none of them keeps pointing at a suite that was handed back.
void egressor::PublishSuites() {
    paramSuite_ = static_cast<const hostsdk::ExportParamSuite*>(suites_[kParamSuite]);
    infoSuite_ = static_cast<const hostsdk::ExportInfoSuite*>(suites_[kInfoSuite]);
    timeSuite_ = static_cast<const hostsdk::TimeSuite*>(suites_[kTimeSuite]);
}

hostsdk::Result egressor::Initialise(hostsdk::BasicSuite* basic) {
    // The category's table is the same every time; registering it once keeps
    // the process's message map from growing with every instance.
    static std::once_flag registered;
    std::call_once(registered, [] {
        TK::ErrorText::RegisterCategory(kExporterCategory, std::size(kExporterTexts),
                                        kExporterTexts);
    });
    basic_ = basic;
    for (int i = 0; i < 16; ++i) {
        const hostsdk::Result r =
            basic_->AcquireSuite(kSuites[i].name, kSuites[i].version, &suites_[i]);
        // Suites taken before the failure stay held for Shutdown to return. The instance is not
        // yet counted, so Shutdown leaves the shared counter alone.
        if (r != hostsdk::kSuccess) {
            suites_[i] = nullptr;
            PublishSuites();
            return r;
        }
    }
    PublishSuites();
    if (timeSuite_ != nullptr) timeSuite_->GetTicksPerSecond(&ticksPerSecond_);
    SetTicksPerSecond(ticksPerSecond_);

    const std::string folder = platform::FolderOf(platform::ModulePathOf(&instances));
    // Set before the steps that can still fail, so that Shutdown lowers the counter if, and only
    // if, this instance raised it.
    counted_ = true;
    // fetch_add returns the old value, so only the instance that moves the counter from 0 to 1
    // scans for plug-ins.
    if (instances.fetch_add(1) + 1 == 1) {
        // The module's built-in sockets (file, FTP, media server) serve the
        // outputs of the plug-ins it loads, which fabricate through this list.
        KelixDLL::SetBuiltIn(true);
        KelixDLL::ScanFolder(folder.c_str());
    }

    parameters_ = KelixParameterSet::Create();
    if (parameters_ == nullptr) return kNoMemory;
    // This reference belongs to the instance and is paired with the Release in Shutdown.
    parameters_->AddRef();
    mud_ = MUD::Create();
    if (mud_ == nullptr) return kNoMemory;
    mud_->AddRef();
    return hostsdk::kSuccess;
}

void egressor::Shutdown() {
    // Goes first, while the suites, parameter set and MUD are still held.
    ReleaseExportResources();
    if (basic_ != nullptr) {
        for (int i : kReleaseOrder) {
            // Skips suites that were not acquired or have already gone back, which lets Shutdown
            // run again from the destructor after an explicit call.
            if (suites_[i] == nullptr) continue;
            if (basic_->ReleaseSuite(kSuites[i].name, kSuites[i].version) != hostsdk::kSuccess)
                break;
            suites_[i] = nullptr;
        }
        PublishSuites();
    }
    if (parameters_ != nullptr) parameters_->Release();
    parameters_ = nullptr;
    if (mud_ != nullptr) mud_->Release();
    mud_ = nullptr;
    if (counted_) {
        counted_ = false;
        // Comes after this instance has released its own objects; only the instance that brings
        // the counter to 0 unloads the plug-ins.
        if (instances.fetch_sub(1) - 1 == 0) KelixDLL::UnloadAll();
    }
}

// The selector alone decides which record type the untyped pointer is cast to, so a new case must
// use the type the host passes for that selector.
hostsdk::Result egressor::Dispatch(std::int32_t selector, void* record) {
    switch (selector) {
        case hostsdk::kSelAddParameters:
            return AddParameters(static_cast<hostsdk::InstanceRecord*>(record));
        case hostsdk::kSelLabelParameters:
            return LabelParameters(static_cast<hostsdk::InstanceRecord*>(record));
        case hostsdk::kSelParameterChanged:
            return ParameterChanged(static_cast<hostsdk::ParamChangedRecord*>(record));
        case hostsdk::kSelSummary:
            return GetSummary(static_cast<hostsdk::SummaryRecord*>(record));
        case hostsdk::kSelOutputSettings:
            return GetOutputSettings(static_cast<hostsdk::OutputSettingsRecord*>(record));
        case hostsdk::kSelFileExtension: {
            auto* rec = static_cast<hostsdk::FileExtensionRecord*>(record);
            if (rec->header.fileType == kFileTypeMxf) {
                CopyWide("mxf", rec->extension);
            } else if (rec->header.fileType == kFileTypeHls) {
                CopyWide("m3u8", rec->extension);
            } else {
                // Another file type is an error and leaves the extension buffer untouched.
                return static_cast<hostsdk::Result>(0x80000001u);
            }
            return hostsdk::kSuccess;
        }
        case hostsdk::kSelExport:
            return Export(static_cast<const hostsdk::ExportRecord*>(record));
        case hostsdk::kSelNoAction14:
            return hostsdk::kSuccess;
        default:
            return hostsdk::kUnsupported;
    }
}

// Prefers the catalogue's text and otherwise wraps the general result message in a generic
// sentence. The code is returned unchanged, so a caller can report and return in one statement.
std::int32_t egressor::ReportError(std::int32_t code, const std::string& detail) {
    std::u16string message;
    if (const char16_t* text = LookupErrorText(code)) {
        message = text;
    } else {
        const TK::StringWPtr known = TK::ResultT::GetMessage(static_cast<std::uint32_t>(code));
        message = u"ZEL Exporter returned an error [";
        message += TK::StringW::CStr(known);
        message += u"]";
    }
    std::u16string detailText;
    for (const char c : detail) detailText.push_back(static_cast<char16_t>(c));
    message = EventText(message, detailText);
    const auto* errors = static_cast<const hostsdk::ErrorSuite*>(suites_[kErrorSuite]);
    // Without the error suite, for instance after an incomplete Initialise, nothing is shown, yet
    // the report is still counted below.
    if (errors != nullptr) errors->PostEvent(3, u"ZEL Exporter Error", message.c_str());
    ++reports_;
    return code;
}

void egressor::OnError(std::int32_t code) {
    // Stored before reporting, so the code is on record whether or not the host shows the message.
    reportedError_ = code;
    ReportError(code, SocketDetail(code));
}

std::string egressor::SocketDetail(std::int32_t code) {
    constexpr std::uint32_t kSocketFacility = 0xB0010000u;
    // A file the HLS writers could not open is told with the multiplexer's code.
    if ((static_cast<std::uint32_t>(code) & 0xFFFF0000u) != kSocketFacility &&
        code != KelixResult::kMultiplexerOpenOutputFailed)
        return std::string();
    // Outside a running export there is no sink to ask.
    if (export_ == nullptr || export_->sink == nullptr) return std::string();
    // The HLS writers name the files they write themselves through the sink.
    return export_->sink->SocketFailureText();
}

}  // namespace EXPORTER
