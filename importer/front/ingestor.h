#pragma once
// The importer object: at most one per process, built at the host's first
// selector and taken down at its last. It answers every selector the host
// sends through the importer entry, owns the host suites, the clip table, the
// configuration, the standing web source and the file manager, and runs a
// message-queue thread on which the pipelines report their streams.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/core/logx.h"
#include "importer/base/importer_configuration.h"
#include "importer/front/clip_record.h"
#include "importer/front/file_manager.h"
#include "importer/front/segment_reports.h"
#include "importer/front/stall_reports.h"
#include "importer/net/property_bag.h"
#include "platform/hostsdk/importer_host.h"
#include "toolkit/message_queue.h"

namespace HLS {
class StreamSegmentError;
}

namespace PRIM {

class ingestor : public QXLibrary::QXLOGX, public TK::MessageQueueThread {
public:
    using Result = hostsdk::Result;

    ingestor();
    ~ingestor() override;

    // The selector's work and the conversion of its result (see the entry).
    Result Dispatch(int32_t selector, hostsdk::ImportStandardParameters* standard, void* param1,
                    void* param2);

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override;
    // Takes a posted segment report (MSG_SEGMENT_ERROR) in the poster's thread.
    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override;

    // The error report after a failing selector, through the error suite.
    void ReportError(uint32_t result);
    // A titled message through the error suite, followed by an empty one.
    void ShowMessage(const char16_t* title, const std::u16string& text, uint32_t type);
    // A message that says where a selector failed ("Failed to open a primary stream for
    // the URI: ..."): shown once the selector's error report has named the cause, so that
    // the cause comes first.
    void ShowAfterReport(const char16_t* title, const std::u16string& text, uint32_t type);
    void ShowReportFollowers();

    ImporterConfiguration& Configuration() { return config_; }
    FileManagerThread& Files() { return files_; }
    TK::IBaseMessageQueue* Queue() { return static_cast<TK::IBaseMessageQueue*>(this); }
    // The clip records (tests): their number, and one by identifier.
    size_t ClipCount();
    ClipRecord* ClipById(int32_t clipId);

private:
    // Selector 0 and 1.
    uint32_t Initialise(hostsdk::ImportStandardParameters* standard, void* param1);
    uint32_t Shutdown();
    void AcquireSuites();
    void ReleaseSuites();
    void SeedPropertyBag();
    void FillImporterInfo(hostsdk::ImporterInfoRecord* info, int32_t interfaceVersion);
    uint32_t DescribeFileType(int32_t index, hostsdk::FileTypeRecord* record);

    // Clip opening (selectors 39, 37, 8, 9).
    uint32_t OpenFile(int64_t* handle, hostsdk::OpenFileRecord* record);
    uint32_t FindOrCreateClip(OpenFileData* data, int32_t streamIndex, ClipRecord*& clip);
    ClipRecord* FindClip(const std::u16string& hostPath, int32_t clipId);
    ClipRecord* FindClip(OpenFileData* data);
    uint32_t OpenStreams(hostsdk::HostHandle handle, ClipRecord*& clip);
    uint32_t OpenPrimary(hostsdk::HostHandle handle, ClipRecord& clip, bool hadStreams);
    // An information event for each picture rendition the primary slot's source left out.
    void ShowPictureLeftOut(ClipRecord& clip);
    uint32_t OpenFurtherAudio(hostsdk::HostHandle handle, ClipRecord& clip, int32_t index,
                              bool hadStreams);
    uint32_t OpenSlot(ClipRecord& clip, int32_t slot, int32_t kind, int32_t audioNumber,
                      uint32_t flags);
    void SetUpSlot(ClipRecord& clip, int32_t slot, hostsdk::HostHandle handle);
    void CloseStreams(hostsdk::HostHandle handle, ClipRecord* clip, int64_t fileHandle);
    void RemoveClip(ClipRecord* clip);
    void ReleaseFile(hostsdk::HostHandle handle);
    hostsdk::HostHandle NewOpenData();
    uint32_t GetFileInfo(hostsdk::FileInfoRecord* record);
    uint32_t QuietFile(int64_t* handle, hostsdk::HostHandle data, bool close);
    uint32_t OpenStillImage(ClipRecord& clip);

    // Delivery (selectors 45, 46, 47, 5, 25, 49, 52).
    uint32_t GetVideoInfo(OpenFileData* data, ClipRecord& clip, hostsdk::FileInfoRecord* record);
    uint32_t GetAudioInfo(OpenFileData* data, ClipRecord& clip, hostsdk::FileInfoRecord* record);
    uint32_t GetFrameSize(hostsdk::FrameSizeRecord* record);
    uint32_t GetAsyncSource(hostsdk::AsyncSourceRecord* record);
    uint32_t GetFrame(hostsdk::FrameRecord* record);
    uint32_t DrawStillImage(hostsdk::StillImageRecord* record);
    uint32_t GetAudio(hostsdk::AudioRecord* record);
    // The sound's frames on the host's time line as now known (-1: no such sound), and
    // the sound stream's properties into `found`.
    int64_t AudioFrames(ClipRecord& clip, int32_t streamIndex,
                        StreamProperties_Env* found = nullptr);
    uint32_t GetPeakAudio(hostsdk::PeaksRecord* record);
    uint32_t GetTimecode(hostsdk::TimecodeRecord* record);
    AsyncVideo* VideoOf(OpenFileData* data, ClipRecord& clip);

    // File identity (selector 57).
    uint32_t GetFileIdentity(hostsdk::FileIdentityRecord* record);

    void OnStreamReady(uint64_t output, uint64_t properties);
    // Whether a clip's report that its playlist stopped growing is to be shown.
    bool StallIsNews(int32_t clipId, const HLS::StreamSegmentError& report);
    // Shows the segment reports taken so far; returns once each is out. Never called
    // with the clip-table lock held (a stall report takes it).
    void ShowSegmentReports();

    // Host suites.
    hostsdk::BasicSuite* basic_ = nullptr;
    hostsdk::ImportMemoryFunctions* memory_ = nullptr;
    const hostsdk::ErrorSuite* errorSuite_ = nullptr;
    const hostsdk::PPixCreatorSuite* creatorSuite_ = nullptr;
    const hostsdk::PPixCacheSuite* cacheSuite_ = nullptr;
    const hostsdk::ImportPPixSuite* ppixSuite_ = nullptr;
    const hostsdk::TimeSuite* timeSuite_ = nullptr;
    const hostsdk::ImportFileManagerSuite* fileSuite_ = nullptr;
    bool fileSuite2Held_ = false;
    int32_t interfaceVersion_ = 0;

    std::recursive_mutex selectorLock_;
    std::recursive_mutex clipLock_;
    std::multimap<std::u16string, ClipRecord*> clips_;
    ImporterConfiguration config_;
    std::unique_ptr<::PropertyBag> bag_;
    DPIPEL::QueueHandle standingEnd_ = nullptr;
    DPIPEL::StreamSource* standingSource_ = nullptr;
    std::unique_ptr<ImageImporter> images_;
    FileManagerThread files_;
    StallReports stalls_;
    SegmentReports reports_;
};

// The process's importer, null while none exists.
ingestor* ProcessImporter();

// The importer entry's work: builds the importer at selector 0 and destroys it
// after selector 1 (or a failed selector 0).
hostsdk::Result ImportEntry(int32_t selector, hostsdk::ImportStandardParameters* standard,
                            void* param1, void* param2);

// The URL of a server-URL line or a qndci pseudo path.
std::u16string MakeServerUrl(const std::u16string& text);

// Frame rate and scale from a frame duration in 100 ns units.
struct RateScale {
    int32_t rate;
    int32_t scale;
};
RateScale RateFromFrameDuration(int64_t duration);

// The duration in scale units of a source that reports milliseconds only,
// 0.4 of a frame added (the frame count is the result / scale).
int64_t DurationFromMilliseconds(int64_t milliseconds, RateScale rs);

// The audio length in milliseconds the host is told: the audio's own, cut to
// the video's length plus 0.4 of a frame when that is shorter (video < 0: no
// video length).
int64_t AudioMilliseconds(int64_t audio, int64_t video, RateScale rs);

// "HH:MM:SS:FF" (';' for drop-frame), hours 25 for a timecode that is not set.
std::string FormatTimecode(const TK::Timecode& timecode);

// The query options of a clip's source text.
struct QueryOptions {
    bool stillImage = false;
    bool hasAssetId = false;
    std::u16string assetId;
    int novideo = 0;  // the last of novideo / noaudio wins: 1 novideo, 2 noaudio
};
QueryOptions ParseQueryOptions(const std::u16string& text);

// The text with every "${NAME}" replaced by that environment variable's value
// (empty when it is not set).
std::u16string ExpandVariables(const char16_t* text);

}  // namespace PRIM
