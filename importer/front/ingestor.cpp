/*
 * Receives the host's numbered selectors, runs them on one importer object per process and turns
 * the outcome into the host's result codes. ImportEntry builds, finds or destroys that object
 * under a process lock, and Dispatch routes the selector to its handler, then shows errors and
 * held messages. Pipelines report back through the object's message queue: ready streams fill the
 * slots of a clip, source activity is passed on to the file manager's thread, and segment reports
 * are collected for display by either the queue or a host call. Initialise has to run first, since
 * it provides the suites, property bag and file manager used elsewhere. Shutdown gives the suites
 * back last, because messages to the user go out through one of them.
 */
#include "importer/front/ingestor.h"

#include <curl/curl.h>

#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "importer/base/configuration_check.h"
#include "importer/base/disk_cleanup.h"
#include "importer/base/extruder.h"
#include "importer/front/async_video.h"
#include "importer/hls/playlist_growth.h"
#include "importer/hls/segment_origin.h"
#include "importer/hls/stream_manager.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/status_texts.h"
#include "platform/hostsdk/importer_os.h"
#include "toolkit/text_format.h"
#include "toolkit/utf.h"

namespace PRIM {

namespace {

using namespace DPIPEL;
using DPIPEL::Result::kSuccess;

// Guards processImporter. It is held for the whole of a first init and of a shutdown, but for
// other selectors only while the pointer is read.
std::mutex processLock;
ingestor* processImporter = nullptr;

// A suite is released by the same name and version it was acquired with, so the two travel
// together.
struct SuiteName {
    const char* name;
    int32_t version;
};
constexpr SuiteName kErrorSuiteName{"Premiere Error Suite", 3};
constexpr SuiteName kCreatorSuiteName{"Premiere PPix Creator Suite", 1};
constexpr SuiteName kCacheSuiteName{"Premiere PPix Cache Suite", 8};
constexpr SuiteName kPPixSuiteName{"Premiere PPix Suite", 1};
constexpr SuiteName kTimeSuiteName{"Premiere Time Suite", 1};
// The same suite is used in two versions: version 4 goes to fileSuite_, version 2 to the file
// manager. They are acquired and released separately.
constexpr SuiteName kFileSuiteName{"Importer File Manager Suite", 4};
constexpr SuiteName kFileSuite2Name{"Importer File Manager Suite", 2};

// Gives null when there is no basic suite or the host answers with a non-zero code, so callers
// test the pointer instead of an error. The cast is unchecked: T has to be the table type that
// belongs to this name and version.
template <class T>
const T* Acquire(hostsdk::BasicSuite* basic, const SuiteName& s) {
    const void* table = nullptr;
    if (basic == nullptr || basic->AcquireSuite(s.name, s.version, &table) != 0) return nullptr;
    return static_cast<const T*>(table);
}

// Record offset of the 32-bit field for each bit of the capability word.
constexpr size_t kCapabilityOffsets[] = {32, 28, 24, 44, 8, 60, 12, 40, 36, 48, 68, 64};

// Cuts text that is too long and always ends it with a zero, so size must be at least 1. With size
// 4, "ZELSRC" becomes "ZEL": three characters are copied and the fourth place takes the zero.
void CopyNarrow(char* to, size_t size, const char* text) {
    size_t i = 0;
    for (; text[i] != 0 && i + 1 < size; ++i) to[i] = text[i];
    to[i] = 0;
}

}  // namespace

ingestor* ProcessImporter() {
    return processImporter;
}

hostsdk::Result ImportEntry(int32_t selector, hostsdk::ImportStandardParameters* standard,
                            void* param1, void* param2) {
    std::unique_lock<std::mutex> guard(processLock);
    if (selector == hostsdk::kImpInit) {
        if (processImporter != nullptr) {
            guard.unlock();
            return processImporter->Dispatch(selector, standard, param1, param2);
        }
        auto* importer = new ingestor();
        // The queue's thread runs before init is dispatched, because Initialise hands Queue() to
        // the standing source.
        importer->Start();
        // Set before the dispatch, so that ProcessImporter() already answers while Initialise
        // runs.
        processImporter = importer;
        const hostsdk::Result result = importer->Dispatch(selector, standard, param1, param2);
        if (result != 0) {
            // What the initialisation took (suites, the property bag, the file
            // manager's thread) is given back before the object goes.
            importer->Dispatch(hostsdk::kImpShutdown, standard, nullptr, nullptr);
            processImporter = nullptr;
            delete importer;
        }
        return result;
    }
    if (selector == hostsdk::kImpShutdown) {
        ingestor* importer = processImporter;
        // A shutdown with no importer counts as success, for example after a failed init, which
        // has already deleted the object.
        if (importer == nullptr) return 0;
        const hostsdk::Result result = importer->Dispatch(selector, standard, param1, param2);
        processImporter = nullptr;
        delete importer;
        return result;
    }
    ingestor* importer = processImporter;
    // The lock is dropped before the work starts, so a long read on one host thread does not hold
    // up selectors on the others.
    guard.unlock();
    if (importer == nullptr) return hostsdk::kImportUnsupported;
    return importer->Dispatch(selector, standard, param1, param2);
}

ingestor::ingestor() = default;

ingestor::~ingestor() {
    // This object's own thread stops first: its handler looks up clips and sends messages to
    // files_, so neither may go while it can still run.
    TK::MessageQueueThread::Stop();
    files_.End();
    std::lock_guard<std::recursive_mutex> guard(clipLock_);
    // The table owns its clip records; those still open at the end are deleted here.
    for (auto& [path, clip] : clips_) delete clip;
    clips_.clear();
}

// Handlers answer with pipeline result codes. The host gets 0 for kSuccess and any other code
// unchanged, but only codes that count as failed are reported to the user.
ingestor::Result ingestor::Dispatch(int32_t selector, hostsdk::ImportStandardParameters* standard,
                                    void* param1, void* param2) {
    // The answer for a selector that has no case below.
    uint32_t result = 3;
    switch (selector) {
        case hostsdk::kImpInit:
            result = Initialise(standard, param1);
            break;
        case hostsdk::kImpShutdown:
            result = Shutdown();
            break;
        case hostsdk::kImpStillImage:
            result = DrawStillImage(static_cast<hostsdk::StillImageRecord*>(param2));
            break;
        case hostsdk::kImpQuietFile:
        case hostsdk::kImpCloseFile:
            result =
                QuietFile(static_cast<int64_t*>(param1), static_cast<hostsdk::HostHandle>(param2),
                          selector == hostsdk::kImpCloseFile);
            break;
        case hostsdk::kImpFileType:
            result = DescribeFileType(int32_t(reinterpret_cast<intptr_t>(param1)),
                                      static_cast<hostsdk::FileTypeRecord*>(param2));
            break;
        case hostsdk::kImpAudio:
            result = GetAudio(static_cast<hostsdk::AudioRecord*>(param2));
            break;
        case hostsdk::kImpPixelFormat:
            // Index 0 is the single format offered; a higher index gets kImportBadFormatIndex.
            if (reinterpret_cast<intptr_t>(param1) != 0) {
                result = hostsdk::kImportBadFormatIndex;
            } else {
                if (param2 != nullptr) {
                    static_cast<hostsdk::PixelFormatRecord*>(param2)->pixelFormat =
                        hostsdk::kPixelFormatBgra;
                }
                result = kSuccess;
            }
            break;
        case hostsdk::kImpNothing28:
            result = 100;
            break;
        case hostsdk::kImpNothing36:
            result = 101;
            break;
        case hostsdk::kImpFileInfo:
            result = GetFileInfo(static_cast<hostsdk::FileInfoRecord*>(param2));
            break;
        case hostsdk::kImpPrivateSettings:
            if (auto* r = static_cast<hostsdk::PrivateSettingsRecord*>(param2)) {
                // Works in two calls: without a buffer the host learns the size to allocate, 8
                // bytes; with one, the first five bytes are filled, a four-byte mark and then a 1.
                // The buffer must therefore have the size asked for.
                if (r->data == nullptr) {
                    r->size = 8;
                } else {
                    const uint32_t mark = 0x12345678;
                    std::memcpy(r->data, &mark, 4);
                    r->data[4] = 1;
                }
            }
            result = kSuccess;
            break;
        case hostsdk::kImpOpenFile:
            result = OpenFile(static_cast<int64_t*>(param1),
                              static_cast<hostsdk::OpenFileRecord*>(param2));
            break;
        case hostsdk::kImpFrameSize:
            result = GetFrameSize(static_cast<hostsdk::FrameSizeRecord*>(param1));
            break;
        case hostsdk::kImpAsyncSource:
            result = GetAsyncSource(static_cast<hostsdk::AsyncSourceRecord*>(param1));
            break;
        case hostsdk::kImpFrame:
            result = GetFrame(static_cast<hostsdk::FrameRecord*>(param2));
            // The report that ended the stream comes before the news of its end, and a
            // damaged picture's before the picture.
            ShowSegmentReports();
            break;
        case hostsdk::kImpPeaks:
            result = GetPeakAudio(static_cast<hostsdk::PeaksRecord*>(param2));
            break;
        case hostsdk::kImpTimecode:
            result = GetTimecode(static_cast<hostsdk::TimecodeRecord*>(param2));
            break;
        case hostsdk::kImpFileIdentity:
            result = GetFileIdentity(static_cast<hostsdk::FileIdentityRecord*>(param1));
            break;
        default:
            break;
    }
    if (result == kSuccess) {
        // Held messages go out after a success too; otherwise they would stay in the map and turn
        // up after a later selector on this thread.
        ShowReportFollowers();
        return 0;
    }
    if (DPIPEL::Result::Failed(result)) {
        ReportError(result);
        if (config_.GetDebugAlertErrors() == 1) {
            // Fac is bits 16 to 28 of the code and Code the low 16 bits: 0x80040005 is shown as
            // Fac=4, Code=5.
            const auto text = TK::StringW::Format(
                u"Selector: %d. Failed with error: 0x%X\n(Fac=%d,Code=%d", selector, result,
                int((result >> 16) & 0x1FFF), int(result & 0xFFFF));
            hostsdk::ShowAlert(u"ingestor Alert", TK::StringW::CStr(text));
        }
    }
    ShowReportFollowers();
    return Result(result);
}

// A suite the host refuses leaves its pointer null and init carries on, so users of these pointers
// have to test them, as ShowMessage does. AsyncVideo receives the pixel suite as well, which is
// why ReleaseSuites has to take it back there.
void ingestor::AcquireSuites() {
    errorSuite_ = Acquire<hostsdk::ErrorSuite>(basic_, kErrorSuiteName);
    creatorSuite_ = Acquire<hostsdk::PPixCreatorSuite>(basic_, kCreatorSuiteName);
    cacheSuite_ = Acquire<hostsdk::PPixCacheSuite>(basic_, kCacheSuiteName);
    ppixSuite_ = Acquire<hostsdk::ImportPPixSuite>(basic_, kPPixSuiteName);
    timeSuite_ = Acquire<hostsdk::TimeSuite>(basic_, kTimeSuiteName);
    fileSuite_ = Acquire<hostsdk::ImportFileManagerSuite>(basic_, kFileSuiteName);
    AsyncVideo::SetPixelSuite(ppixSuite_);
}

void ingestor::ReleaseSuites() {
    if (basic_ == nullptr) return;
    // Each suite is released once, as it was acquired once.
    const std::pair<const void*, SuiteName> held[] = {
        {errorSuite_, kErrorSuiteName}, {creatorSuite_, kCreatorSuiteName},
        {cacheSuite_, kCacheSuiteName}, {ppixSuite_, kPPixSuiteName},
        {timeSuite_, kTimeSuiteName},   {fileSuite_, kFileSuiteName}};
    // A null pointer means the suite was not acquired, so releasing it would give back something
    // the importer does not hold.
    for (const auto& [suite, name] : held)
        if (suite != nullptr) basic_->ReleaseSuite(name.name, name.version);
    AsyncVideo::SetPixelSuite(nullptr);
    // Cleared so that a second call releases nothing and ShowMessage turns quiet instead of
    // calling through a released table.
    errorSuite_ = nullptr;
    creatorSuite_ = nullptr;
    cacheSuite_ = nullptr;
    ppixSuite_ = nullptr;
    timeSuite_ = nullptr;
    fileSuite_ = nullptr;
}

// Copies settings into the bag once, at init, so bag_ must exist by then. Folder and referrer
// texts pass through ExpandVariables first, so readers of the bag see them with "${NAME}" already
// replaced.
void ingestor::SeedPropertyBag() {
    ::PropertyBag& bag = *bag_;
    // An application code without a known name leaves the key out of the bag; it is not set to an
    // empty text.
    if (const char16_t* code =
            ImporterConfiguration::ApplicationCodeName(config_.GetApplicationCode())) {
        bag.SetString(u"App/Code", code);
    }
    bag.SetString(u"Cache/RootFolder", ExpandVariables(config_.GetWebCacheDiskFolder()).c_str());
    bag.SetString(u"Cache/AppFolder", ExpandVariables(config_.GetWebCacheSubFolder()).c_str());
    bag.SetInt(u"Cache/InstanceLimit", int32_t(config_.GetWebCacheInstanceLimit()));
    bag.SetString(u"HTTP/Referrer", ExpandVariables(config_.GetWebHttpReferrer()).c_str());
    bag.SetString(u"HTTP/TLS/MinVersion", config_.GetWebTLSMinLevel());
    // Whether playlists without their end mark are read again for new segments.
    bag.SetInt(u"Pipeline/ActiveUpdate", int32_t(config_.GetPipelineActiveUpdate()));
    // Level 0 leaves the key out. Any other level is stored as text, so 2 becomes "2".
    if (const uint32_t level = config_.GetWebAuthLogLevel(); level != 0) {
        bag.SetString(u"HTTP/Auth/Logging", TK::Utf8ToUtf16(std::to_string(level)).c_str());
    }
}

// Spreads the capability word over the record: bit n lands as 0 or 1 in the field at
// kCapabilityOffsets[n]. A word of 0x5 has bits 0 and 2 set, so the fields at 32 and 24 become 1
// and the other ten 0. The order of the offset table is therefore part of the meaning of the
// setting.
void ingestor::FillImporterInfo(hostsdk::ImporterInfoRecord* info, int32_t version) {
    if (info == nullptr) return;
    const uint32_t capabilities = config_.GetImporterCapabilities();
    for (size_t bit = 0; bit < std::size(kCapabilityOffsets); ++bit)
        info->At(kCapabilityOffsets[bit]) = (capabilities >> bit) & 1;
    info->At(52) = int32_t(config_.GetImporterPriority());
    if (version >= 6) info->At(72) = 1;
    // In version 11 the field at 96 is 0 only when 0x4000 is set without 0x2000: a word of 0 gives
    // 1, 0x4000 gives 0 and 0x6000 gives 1. Later versions look at 0x2000 alone, so there a word
    // of 0 gives 0. Both bits lie above the twelve that the offset table covers.
    if (version == 11) {
        info->At(96) = (capabilities & 0x4000) != 0 ? ((capabilities & 0x2000) != 0 ? 1 : 0) : 1;
    } else if (version > 11) {
        info->At(96) = (capabilities & 0x2000) != 0 ? 1 : 0;
    } else {
        info->At(96) = 0;
    }
}

// The order matters: suites come first so that configuration messages can be shown, and the
// property bag is filled before the standing source opens. Missing suites or an unread
// configuration do not fail the init; the result comes from opening the standing source. There is
// no early return, so ImportEntry can undo a failed init with a plain Shutdown.
uint32_t ingestor::Initialise(hostsdk::ImportStandardParameters* standard, void* param1) {
    uint32_t result = kSuccess;
    // Without a parameter block the version counts as 0 and no suites are held.
    interfaceVersion_ = standard != nullptr ? standard->interfaceVersion : 0;
    hostsdk::ImportSuites* suites = standard != nullptr ? standard->suites : nullptr;
    memory_ = suites != nullptr ? suites->memory : nullptr;
    basic_ = suites != nullptr ? suites->basicSuite : nullptr;
    if (basic_ != nullptr) AcquireSuites();
    ErrorMessages::RegisterImporterTables();
    // Has to precede other use of libcurl and is paired with curl_global_cleanup in Shutdown.
    curl_global_init(CURL_GLOBAL_ALL);
    const bool loaded = config_.Load();
    // Told whether or not a configuration was loaded, unlike the notes below, which name the
    // loaded file.
    for (const std::string& text : config_.FilesNotRead())
        ShowMessage(u"ZEL Importer message", TK::Utf8ToUtf16(text), hostsdk::kEventInformation);
    if (loaded) {
        // A misspelt key or section would be ignored without a word, its default holding.
        // So would a value it cannot take as written.
        std::vector<std::string> told = DPIPEL::UnreadConfiguration(config_);
        for (std::string& value : DPIPEL::ValuesNotTaken(config_)) told.push_back(std::move(value));
        for (std::string& twice : DPIPEL::GivenMoreThanOnce(config_)) told.push_back(std::move(twice));
        for (const std::string& unread : told)
            ShowMessage(u"ZEL Importer message",
                        TK::Utf8ToUtf16(config_.LoadedPathUtf8() + ": " + unread),
                        hostsdk::kEventInformation);
    }
    if (config_.GetDebugConsole() == 1) hostsdk::OpenConsole();
    CACHE::CleanupDiskCache(config_.GetCacheDiskFolder(), config_.GetCacheFolderMegabytes());
    bag_ = std::make_unique<::PropertyBag>();
    // Two registries receive the raw pointer while bag_ keeps ownership, so Shutdown has to clear
    // both before it frees the bag.
    SetProcessPropertyBag(bag_.get());
    PRIM::SetPropertyBag(bag_.get());
    SeedPropertyBag();
    // Fills standingEnd_ and standingSource_, which Shutdown later uses to stop the source, and
    // sets the result of the whole init.
    DummyExtruder::Open(result, TK::StringW::Create(u"http://"), standingEnd_, standingSource_,
                        Queue(), &config_);
    FillImporterInfo(static_cast<hostsdk::ImporterInfoRecord*>(param1), interfaceVersion_);
    {
        // fileSuite2Held_ and the file manager's suite change together under this lock. It is
        // recursive, so Begin can take it again on this thread.
        std::lock_guard<std::recursive_mutex> guard(files_.Lock());
        const auto* suite2 = Acquire<hostsdk::ImportFileManagerSuite>(basic_, kFileSuite2Name);
        fileSuite2Held_ = suite2 != nullptr;
        // Touching growing files needs the setting to be 1 and either application code 3 or
        // interface version 11 and up. With version 10 and code 2, for example, the interval
        // handed to Begin is 0.
        const bool touch = config_.GetActiveFileEnable() == 1 &&
                           (config_.GetApplicationCode() == 3 || interfaceVersion_ >= 11);
        if (suite2 != nullptr) {
            int32_t number = 0;
            suite2->SessionNumber(&number);
        }
        files_.Begin(suite2, interfaceVersion_,
                     touch ? int32_t(config_.GetActiveFileRefreshInterval()) : 0);
    }
    return result;
}

// Undoes Initialise and must also cope with one that failed partway, hence the null checks on the
// standing source, its end, the images and the basic suite.
uint32_t ingestor::Shutdown() {
    if (standingSource_ != nullptr) {
        // The end is told to let go of its downstream before the source stops. The outcome of the
        // stop is dropped, so that the rest of the shutdown runs in any case.
        if (standingEnd_ != nullptr) standingEnd_->Post(MSG_SET_DOWNSTREAM, 0, 0);
        uint32_t ignored = 0;
        standingSource_->Stop(ignored);
    }
    standingSource_ = nullptr;
    standingEnd_ = nullptr;
    if (images_) {
        HLS::ReleaseSharedDownloader();
        images_.reset();
    }
    // Placed after the stop of the standing source and the release of the shared downloader, since
    // libcurl's global state has to outlast its users.
    curl_global_cleanup();
    // Both registries forget the bag before it is freed; otherwise they would be left with a
    // dangling pointer.
    PRIM::SetPropertyBag(nullptr);
    SetProcessPropertyBag(nullptr);
    bag_.reset();
    {
        std::lock_guard<std::recursive_mutex> guard(files_.Lock());
        // Version 2 of the file suite is not in the list of ReleaseSuites. The flag sees to it
        // that it is released once, even if Shutdown runs again.
        if (fileSuite2Held_ && basic_ != nullptr) {
            basic_->ReleaseSuite(kFileSuite2Name.name, kFileSuite2Name.version);
        }
        fileSuite2Held_ = false;
    }
    files_.End();
    // What the closed clips reported while they closed goes out before the suites.
    ShowSegmentReports();
    ReleaseSuites();
    if (config_.GetDebugConsole() == 1)
        hostsdk::WaitForConsoleLine("Hit [Enter] to close console", 10);
    return kSuccess;
}

// Offers a single file type, at index 0; a higher index gets kImportBadFormatIndex. A null record
// is accepted and nothing is written.
uint32_t ingestor::DescribeFileType(int32_t index, hostsdk::FileTypeRecord* record) {
    if (index != 0) return hostsdk::kImportBadFormatIndex;
    if (record == nullptr) return kSuccess;
    record->fileType = hostsdk::FourCC('Z', 'L', 'S', 'U');
    record->flags = 0xD008;
    record->third = 1;
    CopyNarrow(record->formatName, sizeof record->formatName, "ZEL Server URL");
    CopyNarrow(record->shortName, sizeof record->shortName, "ZELSRC");
    CopyNarrow(record->extension, sizeof record->extension, "zsu");
    return kSuccess;
}

// Runs for messages from the pipelines. The meaning of p1 depends on the type: an output, a clip
// identifier or a segment report. Unknown types and clips that are already gone still yield
// success, as the result is set up front.
void ingestor::HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) {
    result = kSuccess;
    switch (type) {
        case MSG_OUTPUT_READY:
            OnStreamReady(p1, p2);
            return;
        case MSG_SOURCE_ACTIVITY:
        case MSG_SOURCE_STOPPED: {
            std::u16string path;
            {
                // Only the path is taken under the lock. SendPath waits for the file manager's
                // thread, and holding the clip table during that wait would block others who need
                // it.
                std::lock_guard<std::recursive_mutex> guard(clipLock_);
                ClipRecord* clip = ClipById(int32_t(p1));
                if (clip == nullptr) return;
                path = clip->hostPath;
            }
            if (type == MSG_SOURCE_ACTIVITY) {
                // Here p2 is the mode, 1 for complete or 2 for growing; the stop message below
                // passes 0, meaning no new mode.
                files_.SendPath(MSG_FM_PRESENTATION, path, p2);
            } else {
                files_.SendPath(MSG_FM_CLOSED, path, 0);
            }
            return;
        }
        case MSG_SEGMENT_ERROR:
            // A report sent rather than posted joins the others here.
            if (p1 != 0) reports_.Add(reinterpret_cast<HLS::StreamSegmentError*>(p1), int32_t(p2));
            // A p1 of 0 is the wake-up that InterceptMessage enqueues; its report is already in
            // reports_ and only has to be shown.
            ShowSegmentReports();
            return;
        default:
            return;
    }
}

// Takes only posted segment reports that carry a pointer and returns true for them. Sent reports,
// and a p1 of 0 as in the wake-up enqueued below, are left to HandleMessage.
bool ingestor::InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                                uint32_t* result) {
    if (type != MSG_SEGMENT_ERROR || !posted || p1 == 0) return false;
    // Taken in the source's thread, before the end of the stream it may bring; this
    // thread shows it unless the host's call that meets that end does first.
    auto* report = reinterpret_cast<HLS::StreamSegmentError*>(p1);
    // A decoder's report of a damaged picture comes before the picture: it is shown with the
    // frames the host is given (and at the close), so those of a segment decoded ahead of
    // the host's reads are shown together.
    const bool damage = report->result == HLS::kPicturesDamaged;
    // From here on another thread may already be showing the report, which is why its kind was
    // read beforehand. p2 is the clip identifier.
    reports_.Add(report, int32_t(p2));
    // The wake-up carries no report, it only makes the queue's thread call ShowSegmentReports.
    // Without one, a damage report waits for the next frame selector, the shutdown or the wake-up
    // of another report.
    if (!damage) Enqueue(MSG_SEGMENT_ERROR, 0, 0, nullptr, nullptr);
    if (result) *result = kSuccess;
    return true;
}

void ingestor::ShowSegmentReports() {
    reports_.ShowAll([this](const HLS::StreamSegmentError& report, int32_t clipId) {
        // A stall that has already been told is skipped; the check takes the clip lock, so callers
        // must not arrive here from code that depends on that lock being free of waits.
        if (HLS::IsPlaylistStall(report.result) && !StallIsNews(clipId, report)) return;
        // A report whose message holds its detail is one line.
        std::u16string text =
            report.detail.empty() ? report.message : report.message + u"\n" + report.detail;
        if (!report.frames.empty())
            text += u"\nDamaged frames: " +
                    TK::Utf8ToUtf16(HLS::SegmentOrigin::FrameList(report.frames));
        // A notice (a late segment waited for) tells what the import does: nothing failed.
        if (HLS::IsNoticeReport(report.result)) {
            ShowMessage(u"ZEL Importer message", text, hostsdk::kEventInformation);
            return;
        }
        ShowMessage(u"ingestor Error", text, hostsdk::kEventError);
    });
}

// Asks by host path, not by clip identifier, so clips opened on the same file share one answer. If
// the clip is gone there is no path to ask with, and the report is shown.
bool ingestor::StallIsNews(int32_t clipId, const HLS::StreamSegmentError& report) {
    std::u16string path;
    {
        std::lock_guard<std::recursive_mutex> guard(clipLock_);
        ClipRecord* clip = ClipById(clipId);
        if (clip == nullptr) return true;
        path = clip->hostPath;
    }
    return stalls_.Take(path, report.kind, report.index, report.start);
}

// Files a stream under its clip, with video in slot 0 and audio number n in slot n + 1. An audio
// stream with index 0 goes to slot 1; one that gives only track number 2 gets index 1 and so slot
// 2. Streams without a tag, a number or a clip that still exists are dropped without an error.
void ingestor::OnStreamReady(uint64_t output, uint64_t properties) {
    StreamProperties_Env p = StreamProperties_Env::FromMessage(properties);
    const StreamProperties_I* record = p.Get();
    if (record == nullptr || !record->Has(PROP_TAG)) return;
    // The stream index is the audio number; a source that gives only the
    // stream number (0 for video, the audio number + 1 for audio) says the same.
    const bool audio = record->mediaKind == MEDIA_AUDIO;
    int32_t index = 0;
    if (record->Has(PROP_STREAM_INDEX)) {
        index = record->streamIndex;
    } else if (record->Has(PROP_TRACK_NUMBER)) {
        index = audio ? record->trackNumber - 1 : record->trackNumber;
    } else {
        return;
    }
    const int32_t slot = index + (audio ? 1 : 0);
    // Keeps a number beyond the fixed slot array from writing outside it.
    if (slot < 0 || slot >= ClipRecord::kSlots) return;
    std::lock_guard<std::recursive_mutex> guard(clipLock_);
    ClipRecord* clip = ClipById(record->tag);
    if (clip == nullptr) return;
    clip->slots[slot].output = reinterpret_cast<RawSampleInterface*>(output);
    clip->slots[slot].properties = p;
}

size_t ingestor::ClipCount() {
    std::lock_guard<std::recursive_mutex> guard(clipLock_);
    return clips_.size();
}

// Searches the whole table, because it is keyed by path. The lock taken here ends with the return,
// so a caller that uses the record must hold clipLock_ itself, as OnStreamReady does; the mutex is
// recursive to allow that.
ClipRecord* ingestor::ClipById(int32_t clipId) {
    std::lock_guard<std::recursive_mutex> guard(clipLock_);
    for (auto& [path, clip] : clips_)
        if (clip->clipId == clipId) return clip;
    return nullptr;
}

void ingestor::ReportError(uint32_t result) {
    // Reading past the end gets no event, although the code is still returned to the host.
    if (result == DPIPEL::Result::kReadPastEos) return;
    const TK::String_Env<char16_t> text = ErrorMessages::Lookup(result);
    const auto message = TK::StringW::Format(u"ZEL Importer returned an error [%ls]", text.CStr());
    if (errorSuite_ != nullptr) {
        errorSuite_->PostEvent(hostsdk::kEventError, u"ZEL Importer Error",
                               TK::StringW::CStr(message));
    }
}

namespace {

// Holds copies of the texts, since they are shown after the caller's own strings may be gone.
struct Follower {
    std::u16string title;
    std::u16string text;
    uint32_t type;
};

// The messages of each thread's selector that say where it failed, held until its error
// report (which names the cause) is shown. Kept by thread in one guarded map rather than
// in thread_local storage: a thread_local with a destructor would keep the module loaded
// after the host frees it.
std::mutex followersLock;
// An entry goes when its messages are shown, so the map does not keep growing with threads that
// have ended.
std::map<std::thread::id, std::vector<Follower>> followers;

}  // namespace

// Must be called on the thread that runs the selector: messages are filed under the calling
// thread, and Dispatch shows only those of its own.
void ingestor::ShowAfterReport(const char16_t* title, const std::u16string& text, uint32_t type) {
    std::lock_guard<std::mutex> hold(followersLock);
    followers[std::this_thread::get_id()].push_back(Follower{title, text, type});
}

void ingestor::ShowReportFollowers() {
    std::vector<Follower> held;
    {
        std::lock_guard<std::mutex> hold(followersLock);
        const auto found = followers.find(std::this_thread::get_id());
        if (found == followers.end()) return;
        // The messages are moved out and shown after the lock is released, so other threads need
        // not wait for the host's event call, and a call back into the importer from it cannot
        // block on this lock.
        held = std::move(found->second);
        followers.erase(found);
    }
    for (const Follower& follower : held)
        ShowMessage(follower.title.c_str(), follower.text, follower.type);
}

void ingestor::ShowMessage(const char16_t* title, const std::u16string& text, uint32_t type) {
    // Without the error suite, so before AcquireSuites or after ReleaseSuites, the message is
    // dropped.
    if (errorSuite_ == nullptr) return;
    // One event: an empty one after it would show the user an empty message.
    errorSuite_->PostEvent(type, title, text.c_str());
}

uint32_t ingestor::GetFileIdentity(hostsdk::FileIdentityRecord* record) {
    if (record == nullptr) return kSuccess;
    const std::u16string path = record->path != nullptr ? record->path : u"";
    TK::Ptr<TK::ID_I> identity;
    size_t at = 0;
    // For a pseudo path the key starts at "qndci:", whatever stands before it: "C:\dir\qndci:/a"
    // gives at = 7 and the key "qndci:/a". The track message comes first so that an entry exists
    // when the identity is asked for; ordinary paths are not tracked here.
    if (FindPseudoPath(path, &at)) {
        const std::u16string pseudo = path.substr(at);
        files_.SendPath(MSG_FM_TRACK, pseudo, 0);
        // Passing the address of a local is possible because SendPath waits until the message has
        // been handled.
        files_.SendPath(MSG_FM_IDENTITY, pseudo, reinterpret_cast<uint64_t>(&identity));
    } else {
        files_.SendPath(MSG_FM_IDENTITY, path, reinterpret_cast<uint64_t>(&identity));
    }
    // If no identity came back, a default-built one is formatted, so the host's record is filled
    // in either case.
    if (!identity) identity = TK::Ptr<TK::ID_I>(new TK::ID_I());
    const std::string text = identity->FormatNarrow(3);
    CopyNarrow(record->identity, sizeof record->identity, text.c_str());
    return kSuccess;
}

}  // namespace PRIM
