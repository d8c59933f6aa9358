// Clip opening: the per-open data, the clip records and their streams
// (selectors 39, 37, 8 and 9).
#include <new>
#include <regex>

#include "importer/base/extruder.h"
#include "importer/front/async_video.h"
#include "importer/front/ingestor.h"
#include "importer/hls/sound_channels.h"
#include "importer/hls/stream_manager.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/curl_thread.h"
#include "importer/net/status_texts.h"
#include "platform/hostsdk/importer_os.h"
#include "toolkit/memory_shortage.h"
#include "toolkit/utf.h"

namespace PRIM {

namespace {

using namespace DPIPEL;
using DPIPEL::Result::kSuccess;

// Set on slot 0 when the file manager already holds a stream set for the clip's path, so an
// earlier open has learned its streams.
constexpr uint32_t kFlagKnown = 0x1;
// Set when slot 0 is tried again as sound, and on a further sound stream opened before the clip's
// streams have been counted.
constexpr uint32_t kFlagAudioRetry = 0x10;
// "Invalid CreateSession request": the presentation has no rendition of that kind.
constexpr uint32_t kNoSuchRendition = 0xB2E70002;
constexpr const char16_t* kMessageTitle = u"ZEL Importer message";

std::atomic<int32_t> nextClipId{1};

// Hands out positive ids without a lock. The counter starts at 1 and wraps: the call that gets
// INT32_MAX stores 1 for the next one. If another thread moves the counter between the load and
// the exchange, the exchange fails and the loop starts over with the new value, so two calls do
// not take the same step.
int32_t NewClipId() {
    for (;;) {
        int32_t id = nextClipId.load();
        const int32_t next = id == INT32_MAX ? 1 : id + 1;
        if (id <= 0) id = 1;
        if (nextClipId.compare_exchange_weak(id, next)) return id;
    }
}

// The quoted text goes on a line of its own: the prefix "Failed:" with the text "a.m3u8" gives
// "Failed:", a newline, then 'a.m3u8'.
std::u16string Quoted(const char16_t* prefix, const std::u16string& text) {
    return std::u16string(prefix) + u"\n'" + text + u"'";
}

// The open's failure for the URL: "Failed to open a primary stream for the URI:\n'URL'",
// and for a local playlist that could not be read, why (the code's own text says only
// "couldn't read file"): "...': No such file or directory".
std::u16string PrimaryFailure(const std::u16string& url, uint32_t result) {
    std::u16string text = Quoted(u"Failed to open a primary stream for the URI:", url);
    std::string path;
    if (result == HLS::kFileReadFailed && HLS::CURLThread::LocalPath(TK::Utf16ToUtf8(url), &path)) {
        const std::string cause = hostsdk::HostFileProblem(TK::Utf8ToUtf16(path).c_str());
        // An empty cause leaves the message as it was, without a dangling colon.
        if (!cause.empty()) text += u": " + TK::Utf8ToUtf16(cause);
    }
    return text;
}

// A refusal that says what the clip holds that is not read (codes 0x30 on of the
// importer's and the HLS client's facilities): the clip is refused with it rather
// than opened for its sound alone.
bool NamesRefusal(uint32_t result) {
    // The mask drops the top three bits of the upper half, the failure bits among them. Traced
    // with kNoSuchRendition, 0xB2E70002: the upper half 0xB2E7 becomes 0x12E7, which is one of the
    // two facilities, but the low half 2 is below 0x30, so that code is no refusal here.
    const uint32_t facility = (result >> 16) & 0x1FFF;
    return DPIPEL::Result::Failed(result) && (result & 0xFFFF) >= 0x30 &&
           (facility == 0x1249 || facility == 0x12E7);
}

// The server-URL file that did not open, and why.
std::u16string ZsuOpenText(const std::u16string& path) {
    return Quoted(u"Failed to open ZSU file to load URL:", path) + u": " +
           TK::Utf8ToUtf16(hostsdk::HostFileProblem(path.c_str()));
}

// The pattern has to cover the whole text, not just a part of it: ".*[.]mp3" matches "a.mp3" but
// not "a.mp3?x=1". Both sides are compared as UTF-8 bytes, so a dot in the pattern stands for one
// byte, and a character outside ASCII needs several.
bool WholeMatch(const std::u16string& pattern, const std::u16string& text) {
    try {
        return std::regex_match(TK::Utf16ToUtf8(text), std::regex(TK::Utf16ToUtf8(pattern)));
    } catch (const std::regex_error&) {
        return false;  // a pattern that does not compile matches nothing
    }
}

}  // namespace

// Deleting a clip record thereby closes the slots that are still open; a slot in another state is
// left alone.
ClipStream::~ClipStream() {
    if (state == kOpen) Close();
}

// Takes the slot's chain apart in order: the end node is sent an empty downstream, the video and
// audio objects owned here are deleted, the source is stopped, and after that the references are
// dropped. The host's file is not closed here, because several slots can share it; CloseStreams
// does that once for all of them.
void ClipStream::Close() {
    fileHandle = -1;
    if (endNode != nullptr) endNode->Post(MSG_SET_DOWNSTREAM, 0, 0);
    delete video;
    video = nullptr;
    delete audio;
    audio = nullptr;
    if (source != nullptr) {
        uint32_t ignored = 0;
        source->Stop(ignored);
    }
    source = nullptr;
    endNode = nullptr;
    output = nullptr;
    // Closed is not the same as unused: FindOrCreateClip looks for kUnused, so this slot is not
    // taken again and a new open of the stream gets another record.
    state = kClosed;
}

// Allocates the per-open data in the host's memory. The result is null when there is no memory
// suite or the allocation fails, so callers check the data with DataOf before they use it.
hostsdk::HostHandle ingestor::NewOpenData() {
    if (memory_ == nullptr) return nullptr;
    hostsdk::HostHandle handle = memory_->NewHandle(sizeof(OpenFileData));
    if (handle == nullptr || *handle == nullptr) return nullptr;
    auto* data = reinterpret_cast<OpenFileData*>(*handle);
    *data = OpenFileData{};
    data->fileHandle = hostsdk::kInvalidFileHandle;
    return handle;
}

// The strings hang off the record as plain pointers and are deleted by hand, because the host
// frees the handle's bytes without running a destructor.
void ingestor::ReleaseFile(hostsdk::HostHandle handle) {
    // The suites were acquired once at initialisation and are released once
    // at shutdown, not here.
    OpenFileData* data = DataOf(handle);
    if (data == nullptr) return;
    delete data->hostPath;
    delete data->assetId;
    // Without a memory suite the block outlives this call, so the pointers must not keep naming
    // deleted strings.
    data->hostPath = nullptr;
    data->assetId = nullptr;
    if (memory_ != nullptr) memory_->DisposeHandle(handle);
}

// The first open, without private data, opens just the file; its streams follow in GetFileInfo,
// which knows the stream index. An open that finds private data from before also reopens the
// streams, with the index stored there.
uint32_t ingestor::OpenFile(int64_t* handleOut, hostsdk::OpenFileRecord* record) {
    if (record == nullptr) return DPIPEL::Result::kBadArgument;
    // Held by OpenFile, QuietFile and GetFileInfo for their work on clips, so a clip pointer found
    // under the shorter clipLock_ is not deleted by another of these calls while it is in use.
    std::lock_guard<std::recursive_mutex> selector(selectorLock_);
    uint32_t result = kSuccess;
    bool reopen = true;
    if (DataOf(record->privateData) == nullptr) {
        record->privateData = NewOpenData();
        reopen = false;
    }
    OpenFileData* data = DataOf(record->privateData);
    if (data == nullptr) return DPIPEL::Result::kBufferProblem;
    if (handleOut != nullptr) *handleOut = record->fileHandle;
    if (data->hostPath == nullptr) data->hostPath = new std::u16string();
    *data->hostPath = record->path != nullptr ? record->path : u"";
    data->importerId = record->importerId;
    // A valid handle means the host already has the file open; it has been copied to handleOut
    // above and is kept.
    if (record->fileHandle == hostsdk::kInvalidFileHandle) {
        int64_t fh = hostsdk::kInvalidFileHandle;
        size_t at = 0;
        if (FindPseudoPath(*data->hostPath, &at)) {
            // Whatever stands before the URL is cut off first, so that the file manager tracks the
            // same text that later becomes the clip's path and the key of its messages.
            data->hostPath->erase(0, at);
            files_.SendPath(MSG_FM_TRACK, *data->hostPath, 0);
            // No host file stands behind a pseudo path; the handle just has to differ from the
            // invalid one. Since such clips share the value 1, CloseStreams tells them apart by
            // their owner.
            fh = 1;
        } else {
            files_.SendPath(MSG_FM_TRACK, *data->hostPath, 0);
            fh = hostsdk::OpenHostFile(data->hostPath->c_str(), record->accessMode);
        }
        record->fileHandle = fh;
        if (handleOut != nullptr) *handleOut = fh;
        record->fileType = hostsdk::FourCC('Z', 'L', 'S', 'U');
        if (fh == hostsdk::kInvalidFileHandle) {
            ShowMessage(kMessageTitle, ZsuOpenText(*data->hostPath), hostsdk::kEventInformation);
            result = DPIPEL::Result::kZsuOpenFailed;
            ReleaseFile(record->privateData);
            // The data was just freed; with null here, a later open allocates it anew and counts
            // as a first open.
            record->privateData = nullptr;
            return result;
        }
        data->fileHandle = fh;
    }
    if (reopen) {
        ClipRecord* clip = nullptr;
        result = OpenStreams(record->privateData, clip);
    }
    return result;
}

// Finds a record of this path whose slot for the stream is still unused, or makes one and works
// out its URL. Several records can share a path: if stream 0 is open and is asked for again, its
// slot is taken and a second record is made, while stream 1 still joins the first record.
uint32_t ingestor::FindOrCreateClip(OpenFileData* data, int32_t streamIndex, ClipRecord*& clip) {
    clip = nullptr;
    // Slot 1 belongs to the first sound stream, which opens together with the primary, so the
    // later indexes move up by one: 0 stays 0, 1 becomes 2, 2 becomes 3. A negative index stays
    // negative and is refused.
    const int32_t s = streamIndex > 0 ? streamIndex + 1 : streamIndex;
    if (s < 0 || s >= ClipRecord::kSlots) return DPIPEL::Result::kBadStreamIndex;
    const std::u16string path = data->hostPath != nullptr ? *data->hostPath : u"";
    {
        std::lock_guard<std::recursive_mutex> guard(clipLock_);
        const auto [first, last] = clips_.equal_range(path);
        for (auto it = first; it != last; ++it) {
            if (it->second->slots[s].state == ClipStream::kUnused) {
                clip = it->second;
                break;
            }
        }
        if (clip == nullptr) {
            clip = new ClipRecord();
            clip->clipId = NewClipId();
            clip->hostPath = path;
            clip->sourceText = path;
            clips_.emplace_hint(last, path, clip);
        } else {
            // The URL was worked out when the record was made; this open needs just the id to find
            // the record again.
            data->clipId = clip->clipId;
            return kSuccess;
        }
    }
    std::u16string text = path;
    size_t at = 0;
    // Without a pseudo path in it, the path names a file on disk whose first line holds the URL.
    if (!FindPseudoPath(path, &at)) {
        clip->serverUrlFile = true;
        std::string line;
        uint32_t failure = kSuccess;
        bool opened = false;
        const bool read = hostsdk::ReadFirstLine(path.c_str(), line, &opened);
        if (!read) {
            failure = opened ? DPIPEL::Result::kZsuLoadFailed : DPIPEL::Result::kZsuOpenFailed;
        } else if (line.empty()) {
            failure = DPIPEL::Result::kZsuLoadFailed;
        }
        if (failure != kSuccess) {
            ShowMessage(kMessageTitle,
                        opened ? Quoted(u"Failed to load URL from ZSU:", path) +
                                     (read ? u": its first line is empty" : u": it cannot be read")
                               : ZsuOpenText(path),
                        hostsdk::kEventInformation);
            // A record that could not read its file is not kept: a later open
            // reads the file again.
            RemoveClip(clip);
            // The record was deleted, so the caller must not be left with a pointer to it.
            clip = nullptr;
            return failure;
        }
        // The whole line is kept beside the URL cut from it, because OpenStreams reads the query
        // options from this text.
        clip->sourceText = TK::Utf8ToUtf16(line);
        text =
            FindPseudoPath(clip->sourceText, &at) ? clip->sourceText.substr(at) : clip->sourceText;
    } else {
        text = path.substr(at);
    }
    clip->url = MakeServerUrl(text);
    data->clipId = clip->clipId;
    return kSuccess;
}

// The id picks one of the records that share the path. The pointer is used after the lock is
// released and is good until RemoveClip deletes the record.
ClipRecord* ingestor::FindClip(const std::u16string& hostPath, int32_t clipId) {
    std::lock_guard<std::recursive_mutex> guard(clipLock_);
    const auto [first, last] = clips_.equal_range(hostPath);
    for (auto it = first; it != last; ++it)
        if (it->second->clipId == clipId) return it->second;
    return nullptr;
}

ClipRecord* ingestor::FindClip(OpenFileData* data) {
    if (data == nullptr || data->hostPath == nullptr) return nullptr;
    return FindClip(*data->hostPath, data->clipId);
}

// Takes the record out of the table under the lock but deletes it after the lock's scope, since
// the deletion may close streams and stop their sources.
void ingestor::RemoveClip(ClipRecord* clip) {
    {
        std::lock_guard<std::recursive_mutex> guard(clipLock_);
        for (auto it = clips_.begin(); it != clips_.end(); ++it) {
            if (it->second == clip) {
                clips_.erase(it);
                break;
            }
        }
        // Its last opening closed: a stall after it is opened again is told again.
        if (clips_.count(clip->hostPath) == 0) stalls_.Forget(clip->hostPath);
    }
    delete clip;
}

// Notes what CloseStreams later matches the slot by: the owner for a pseudo path, the file handle
// for a file on disk. The state is not touched; callers set kOpen once OpenSlot has succeeded.
void ingestor::SetUpSlot(ClipRecord& clip, int32_t slot, hostsdk::HostHandle handle) {
    ClipStream& s = clip.slots[slot];
    const OpenFileData* data = DataOf(handle);
    s.fileHandle = data != nullptr ? data->fileHandle : hostsdk::kInvalidFileHandle;
    s.owner = handle;
    s.pseudo = !clip.serverUrlFile;
}

// Fills the slot's end node and source. The sound number counts from 0 and is independent of the
// slot: slot 2 asks for sound 1.
uint32_t ingestor::OpenSlot(ClipRecord& clip, int32_t slot, int32_t kind, int32_t audioNumber,
                            uint32_t flags) {
    ClipStream& s = clip.slots[slot];
    uint32_t result = kSuccess;
    Extruder::Open(result, TK::StringW::Create(clip.url.c_str()), s.endNode, s.source, Queue(),
                   &config_, kind, audioNumber, uint32_t(clip.clipId), flags);
    return result;
}

uint32_t ingestor::OpenStillImage(ClipRecord& clip) {
    // The image importer is made at the first still image and kept for the later ones; it needs
    // the bag to get the shared downloader.
    if (!images_) {
        if (bag_ == nullptr) return DPIPEL::Result::kWrongState;
        images_ = std::make_unique<ImageImporter>(HLS::AcquireSharedDownloader(*bag_));
    }
    clip.image.url = clip.url;
    const uint32_t result = images_->OpenWebImage(clip.image);
    if (DPIPEL::Result::Failed(result)) {
        ShowAfterReport(kMessageTitle,
                        Quoted(u"Failed to open a primary stream for the URI:", clip.sourceText),
                        hostsdk::kEventInformation);
    }
    return result;
}

void ingestor::ShowPictureLeftOut(ClipRecord& clip) {
    if (clip.slots[0].source == nullptr) return;
    for (const std::u16string& text : clip.slots[0].source->PictureLeftOut())
        ShowMessage(kMessageTitle, text, hostsdk::kEventInformation);
    for (const std::u16string& text : clip.slots[0].source->OpenEvents())
        ShowMessage(kMessageTitle, text, hostsdk::kEventInformation);
}

// Tries slot 0 as video and, if the failure allows it, once more as sound. It then gets the stream
// set, counts the sound streams, and opens the first of them in slot 1 within the same call.
uint32_t ingestor::OpenPrimary(hostsdk::HostHandle handle, ClipRecord& clip, bool hadStreams) {
    SetUpSlot(clip, 0, handle);
    // This is the count alone; slot 0 is still asked for video first, even when the count is set
    // to 0 below.
    clip.videoCount = 1;
    const std::u16string pattern = config_.GetImporterAudioOnlyPattern();
    if ((!pattern.empty() && WholeMatch(pattern, clip.url)) || !clip.videoWanted)
        clip.videoCount = 0;
    void* found = nullptr;
    // True when the file manager has a stream set for this path. The set is then taken from there
    // instead of from the source, and the notices are not repeated.
    const bool known =
        FileManager(files_.Queue()).Lookup(TK::StringW::Create(clip.hostPath.c_str()), &found);
    if (known) {
        clip.streams = StreamSet_Env(TK::Ptr<StreamSet_I>::Adopt(static_cast<StreamSet_I*>(found)));
    }
    uint32_t result = OpenSlot(clip, 0, KIND_VIDEO, 0, known ? kFlagKnown : 0);
    if (!DPIPEL::Result::Failed(result)) {
        clip.slots[0].state = ClipStream::kOpen;
        int64_t start = 0;
        if (clip.slots[0].source != nullptr && clip.slots[0].source->GetStartTime(start)) {
            clip.startTime = start;
            clip.startKnown = true;
            // Stored under the path, so that a sound stream opened on another record can fetch it
            // in OpenFurtherAudio.
            files_.SendPath(MSG_FM_SET_START, clip.hostPath, uint64_t(start));
        }
        // What the clip holds and leaves out is said by the open that learned its streams: a
        // later open of the file while it is in use (the editor's asynchronous source) finds
        // them known and does not say it again.
        if (!known && clip.slots[0].source != nullptr && clip.slots[0].source->Notice() != 0) {
            const auto text = ErrorMessages::Lookup(clip.slots[0].source->Notice());
            ShowMessage(kMessageTitle, text.CStr(), hostsdk::kEventInformation);
        }
        if (!known) ShowPictureLeftOut(clip);
    } else if (NamesRefusal(result) || HLS::IsSegmentFailure(result)) {
        // A picture whose playlist or first segment did not come is not opened as
        // sound alone: the download's cause is the user's answer.
        ShowAfterReport(kMessageTitle,
                        PrimaryFailure(clip.url, result),
                        hostsdk::kEventInformation);
    } else if (result != DPIPEL::Result::kVideoCodecLoadFailed && !HLS::IsVideoRefusal(result)) {
        // Video that is there but cannot be read is refused; only a presentation
        // without video opens as sound.
        clip.videoCount = 0;
        SetUpSlot(clip, 0, handle);
        // The retry overwrites result, so the video's failure is kept for the choice made if the
        // sound fails too.
        const uint32_t videoResult = result;
        result = OpenSlot(clip, 0, KIND_AUDIO, 0, (known ? kFlagKnown : 0) | kFlagAudioRetry);
        if (!DPIPEL::Result::Failed(result)) {
            clip.slots[0].state = ClipStream::kOpen;
            // Why there is no picture (a master whose variants are all sound), said once.
            if (!known && clip.slots[0].source != nullptr &&
                clip.slots[0].source->Notice() != 0) {
                const auto text = ErrorMessages::Lookup(clip.slots[0].source->Notice());
                ShowMessage(kMessageTitle, text.CStr(), hostsdk::kEventInformation);
            }
            if (!known) ShowPictureLeftOut(clip);
        } else {
            // The text is built from the sound's failure; the replacement below changes the
            // returned code and not this message.
            ShowAfterReport(kMessageTitle,
                            PrimaryFailure(clip.url, result),
                            hostsdk::kEventInformation);
            // Unless the presentation has no picture at all, the picture's failure is
            // the cause the user needs: the sound's retry then fails only because the
            // presentation is not sound alone. A sound whose configuration does not fit
            // its frames keeps that cause.
            if (videoResult != kNoSuchRendition && result != HLS::kSoundLayoutUndecodable)
                result = videoResult;
        }
    }
    if (DPIPEL::Result::Failed(result)) return result;
    if (!hadStreams && !known) {
        StreamSet_Env set;
        // Preset to a failure, so that a slot without a source ends in the return below.
        uint32_t r = DPIPEL::Result::kWrongState;
        if (clip.slots[0].source != nullptr) clip.slots[0].source->GetStreamSet(r, set);
        if (DPIPEL::Result::Failed(r) || !set) return DPIPEL::Result::kWrongState;
        clip.streams = set;
        // From here on another open of the path finds the set and counts as known.
        files_.SendPath(MSG_FM_SET_STREAMS, clip.hostPath, reinterpret_cast<uint64_t>(set.Get()));
    }
    clip.audioCount = 0;
    // The set is probed with rising numbers until one is missing: with two sound streams, 0 and 1
    // are found, 2 is not, and the count is 2.
    if (clip.audioWanted && clip.streams) {
        StreamProperties_Env p;
        while (clip.streams->FindStream(MEDIA_AUDIO, uint32_t(clip.audioCount), p))
            ++clip.audioCount;
    }
    bool raised = false;
    if (clip.audioCount == 0) {
        clip.totalCount = clip.videoCount;
    } else if (clip.videoCount == 0) {
        clip.totalCount = clip.audioCount;
    } else {
        clip.totalCount = clip.videoCount + clip.audioCount;
        // Picture and first sound open in this one call, but OpenStreams adds just one for it, so
        // the other is added here. With one picture and two sounds the total is 3: the primary
        // open brings openedStreams to 2, the further sound to 3.
        ++clip.openedStreams;
        raised = true;
    }
    if (clip.audioCount > 0) {
        SetUpSlot(clip, 1, handle);
        result = OpenSlot(clip, 1, KIND_AUDIO, 0, 0);
        if (DPIPEL::Result::Failed(result)) {
            ShowMessage(kMessageTitle,
                        Quoted(u"Failed to open an audio stream for the URI:", clip.url),
                        hostsdk::kEventInformation);
            CloseStreams(handle, &clip, DataOf(handle)->fileHandle);
            if (raised) --clip.openedStreams;
            return result;
        }
        clip.slots[1].state = ClipStream::kOpen;
        clip.slots[1].peakMode = int32_t(config_.GetImporterPeakAudioMode());
    }
    return result;
}

// Opens the sound whose number equals the stream index, in the slot one above it. It also works
// before the primary stream was opened; then it has to learn the stream set itself.
uint32_t ingestor::OpenFurtherAudio(hostsdk::HostHandle handle, ClipRecord& clip, int32_t index,
                                    bool hadStreams) {
    const int32_t s = index + 1;
    // With two sounds counted, index 1 goes to slot 2 and is opened; index 2 would need slot 3 and
    // is answered with kAlreadyOpen.
    if (hadStreams && s > clip.audioCount) return DPIPEL::Result::kAlreadyOpen;
    if (s < 1 || s >= ClipRecord::kSlots) return DPIPEL::Result::kBadStreamIndex;
    SetUpSlot(clip, s, handle);
    // Opened before the clip's primary stream, the source must also list the clip's
    // sound streams (as the primary's sound-only retry does), or this one is not found.
    uint32_t result = OpenSlot(clip, s, KIND_AUDIO, s - 1, hadStreams ? 0 : kFlagAudioRetry);
    if (DPIPEL::Result::Failed(result)) {
        ShowMessage(kMessageTitle,
                    Quoted(u"Failed to open a secondary audio stream for the URI:", clip.url),
                    hostsdk::kEventInformation);
        return result;
    }
    // Beside a picture the sound needs the clip's start time; if this record has none yet, the one
    // a primary open stored under the path is used.
    if (clip.videoCount > 0 && !clip.startKnown) {
        int64_t start = 0;
        if (files_.SendPath(MSG_FM_GET_START, clip.hostPath, reinterpret_cast<uint64_t>(&start)) ==
            kSuccess) {
            clip.startTime = start;
            clip.startKnown = true;
        }
    }
    clip.slots[s].peakMode = int32_t(config_.GetImporterPeakAudioMode());
    if (!hadStreams) {
        StreamSet_Env set;
        uint32_t r = DPIPEL::Result::kWrongState;
        clip.slots[s].source->GetStreamSet(r, set);
        if (DPIPEL::Result::Failed(r) || !set) {
            void* found = nullptr;
            if (FileManager(files_.Queue())
                    .Lookup(TK::StringW::Create(clip.hostPath.c_str()), &found)) {
                set = StreamSet_Env(TK::Ptr<StreamSet_I>::Adopt(static_cast<StreamSet_I*>(found)));
                result = kSuccess;
            }
        }
        if (set) clip.streams = set;
        clip.audioCount = 0;
        StreamProperties_Env p;
        if (clip.audioWanted && clip.streams) {
            while (clip.streams->FindStream(MEDIA_AUDIO, uint32_t(clip.audioCount), p))
                ++clip.audioCount;
        }
        // The one added stands for the stream that the primary open still has to bring;
        // OpenPrimary computes the total again.
        clip.totalCount = clip.audioCount + 1;
    }
    clip.slots[s].state = ClipStream::kOpen;
    return result;
}

// The common path of OpenFile and GetFileInfo: finds or makes the record, reads its options if its
// streams are not counted yet, and sends the open to the still image, primary or further sound
// branch. On success the record's counters rise; a failed open takes the record with it if no
// earlier open uses it.
uint32_t ingestor::OpenStreams(hostsdk::HostHandle handle, ClipRecord*& clip) {
    OpenFileData* data = DataOf(handle);
    if (data == nullptr) return DPIPEL::Result::kBadArgument;
    uint32_t result = FindOrCreateClip(data, data->streamIndex, clip);
    if (DPIPEL::Result::Failed(result)) return result;
    const int32_t i = data->streamIndex;
    // A total other than 0 means that an earlier open of this record has counted its streams.
    const bool hadStreams = clip->totalCount != 0;
    if (!hadStreams) {
        const QueryOptions options = ParseQueryOptions(clip->sourceText);
        if (options.stillImage) {
            clip->stillImage = 1;
            clip->videoCount = 0;
            clip->audioCount = 0;
        }
        if (options.hasAssetId) {
            if (data->assetId == nullptr) data->assetId = new std::u16string();
            *data->assetId = options.assetId;
        }
        // The value 1 asks for sound without picture, 2 for picture without sound; any other value
        // leaves both wishes as they are.
        if (options.novideo == 1) {
            clip->videoWanted = false;
            clip->audioWanted = true;
        } else if (options.novideo == 2) {
            clip->audioWanted = false;
            clip->videoWanted = true;
        }
    }
    // An allocation that failed on the way, here or in a worker thread, ends the open with
    // the text that says so, whatever else it made fail.
    const uint64_t shortages = TK::MemoryShortages();
    try {
        if (clip->stillImage == 1) {
            result = OpenStillImage(*clip);
        } else if (i == 0) {
            result = OpenPrimary(handle, *clip, hadStreams);
        } else {
            result = OpenFurtherAudio(handle, *clip, i, hadStreams);
        }
    } catch (const std::bad_alloc&) {
        TK::NoteMemoryShortage();
    }
    if (TK::MemoryShortages() != shortages) result = DPIPEL::Result::kOutOfMemory;
    if (!DPIPEL::Result::Failed(result)) {
        // Still images are counted like every other clip, so their records
        // leave the table when the last open closes.
        ++clip->openedStreams;
        // This counts opens, not streams, and is what CloseStreams counts down; openedStreams is
        // compared with the total in GetFileInfo.
        ++clip->openCount;
    } else if (clip->openCount == 0) {
        RemoveClip(clip);
        clip = nullptr;
    }
    return result;
}

// Closes what one open brought: a primary open's picture and first sound share an owner and a file
// handle, so both slots go in one call.
void ingestor::CloseStreams(hostsdk::HostHandle handle, ClipRecord* clip, int64_t fileHandle) {
    if (clip == nullptr) return;
    if (clip->stillImage != 1) {
        bool byHandle = false;
        for (ClipStream& s : clip->slots) {
            if (s.state != ClipStream::kOpen) continue;
            // A pseudo path's handle value is shared between clips, so comparing it would also
            // close slots of another open; the data handle is distinct for each open.
            const bool matches = s.pseudo ? s.owner == handle : s.fileHandle == fileHandle;
            if (!matches) continue;
            byHandle = byHandle || !s.pseudo;
            s.Close();
        }
        // Done once, after the loop, because the matching slots share this file. A pseudo path
        // leaves byHandle false, since its handle was not opened by the host.
        if (byHandle) hostsdk::CloseHostFile(fileHandle);
    } else {
        clip->image.segment = HLS::CountedRef<HLS::Segment_Impl>();
        clip->image.renderer.reset();
        if (clip->serverUrlFile) hostsdk::CloseHostFile(fileHandle);
    }
    if (--clip->openCount <= 0) RemoveClip(clip);
}

// With close false the streams go but the open data stays, path and stream index included, so
// OpenFile can later bring them back. With close true the data is freed as well.
uint32_t ingestor::QuietFile(int64_t* handle, hostsdk::HostHandle dataHandle, bool close) {
    // What the clip's streams reported reaches the host before they close.
    ShowSegmentReports();
    std::lock_guard<std::recursive_mutex> selector(selectorLock_);
    // An invalid handle means the file is already quiet; the handle is set to that value below, so
    // a second call does not close the streams twice.
    if (handle != nullptr && *handle != hostsdk::kInvalidFileHandle) {
        if (ClipRecord* clip = FindClip(DataOf(dataHandle)))
            CloseStreams(dataHandle, clip, *handle);
        *handle = hostsdk::kInvalidFileHandle;
    }
    if (close) ReleaseFile(dataHandle);
    return kSuccess;
}

// Opens the stream the record asks for and describes it. One call handles one stream index; the
// return value depends on how many of the clip's streams have been opened so far.
uint32_t ingestor::GetFileInfo(hostsdk::FileInfoRecord* record) {
    if (record == nullptr) return DPIPEL::Result::kBadArgument;
    std::lock_guard<std::recursive_mutex> selector(selectorLock_);
    if (DataOf(record->privateData) == nullptr) record->privateData = NewOpenData();
    OpenFileData* data = DataOf(record->privateData);
    if (data == nullptr) return DPIPEL::Result::kBufferProblem;
    // OpenStreams takes the index from the open data, and a reopen through OpenFile uses it again.
    data->streamIndex = record->streamIndex;
    const bool comp = config_.GetImporterImportAsComp() != 0;
    record->value194 = comp ? 4 : 0;
    record->byte219 = comp ? 1 : 0;
    ClipRecord* clip = nullptr;
    uint32_t result = OpenStreams(record->privateData, clip);
    // The closing fields shared by the failure and still image answers; other clips are filled in
    // by GetVideoInfo and GetAudioInfo.
    const auto tail = [record] {
        record->aspectDenominator = 1;
        record->aspectNumerator = 1;
        record->byte18 = 0;
        record->subType = hostsdk::FourCC('R', 'A', 'W', ' ');
    };
    // A failed open still leaves a filled record: no video, and a size of 1 by 1 instead of 0.
    if (DPIPEL::Result::Failed(result) || clip == nullptr) {
        record->hasVideo = 0;
        record->width = 1;
        record->height = 1;
        record->depth = 24;
        record->byte22 = 5;
        record->word31 = 0;
        tail();
        return result;
    }
    if (clip->stillImage == 1) {
        record->growing = 0;
        record->width = clip->image.width;
        record->height = clip->image.height;
        record->hasVideo = 1;
        record->depth = 32;
        record->byte22 = 1;
        record->word31 = 0x0101;
        tail();
        return result;
    }
    // The file manager writes its answer through this address; the preset 0 stands if it writes
    // nothing.
    uint8_t growing = 0;
    files_.SendPath(MSG_FM_IS_GROWING, clip->hostPath, reinterpret_cast<uint64_t>(&growing));
    record->growing = growing;
    record->asyncCapable = config_.GetDebugDisableAsync() != 0 ? 0 : 1;
    record->value54 = 1;
    record->byte214 = 1;
    const uint32_t video = GetVideoInfo(data, *clip, record);
    if (DPIPEL::Result::Failed(video)) return video;
    const uint32_t audio = GetAudioInfo(data, *clip, record);
    if (DPIPEL::Result::Failed(audio)) return audio;
    // With a total of 3, the primary open leaves openedStreams at 2 and the call returns 18; the
    // call that opens the last sound reaches 3 and goes on to the results below.
    if (clip->openedStreams < clip->totalCount) return 18;
    // For stream 0 of a clip with a picture, a sound result of 19 does not decide the answer; the
    // picture's result is returned instead.
    if (audio == 19 && clip->videoCount > 0 && data->streamIndex == 0) return video;
    return audio;
}

}  // namespace PRIM
