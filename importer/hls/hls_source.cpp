#include "importer/hls/hls_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <utility>

#include "importer/base/counted_bytes.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/sample_meta.h"
#include "importer/hls/initial_metadata.h"
#include "importer/hls/playlist_growth.h"
#include "importer/hls/stream_manager_factory.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/download_manager.h"
#include "importer/net/ext_cache.h"
#include "importer/net/manifest.h"
#include "importer/net/number_settings.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "importer/net/status_texts.h"
#include "importer/net/variant_choice.h"
#include "protocols/stashd/media_cache_configuration.h"
#include "toolkit/memory_shortage.h"
#include "toolkit/tk_thread.h"
#include "toolkit/utf.h"

namespace DPIPEL {
namespace {

// A report of a segment whose media was not read at all (its download failed, a gap, bytes
// that do not parse), not of a hole the media read shows, nor a notice or a stall.
bool SegmentNotRead(uint32_t code) {
    return code != HLS::kMediaEndsEarly && code != HLS::kUnitsMissing &&
           code != HLS::kLastSegmentCut && !HLS::IsNoticeReport(code) &&
           !HLS::IsPlaylistStall(code);
}

constexpr uint64_t kTicks = 10000000;
constexpr uint32_t kVideoBytesPerFrame = 204800;
constexpr uint32_t kAudioBytesPerSecond = 12000;
// How long an open waits for the pipeline's answers before giving up, and how often it
// looks meanwhile whether memory ran out.
constexpr std::chrono::milliseconds kAnswerWait{60000};
constexpr std::chrono::milliseconds kShortageCheck{250};

TK::Ptr<TK::ID_I> StreamIdOf(char last) {
    uint8_t id[16];
    std::memset(id, '0', sizeof id);
    id[15] = static_cast<uint8_t>(last);
    return MakeStreamID(id);
}

std::string Narrow(const TK::StringWPtr& url) {
    const char16_t* text = TK::StringW::CStr(url);
    std::string out;
    for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

std::string AudioName(int32_t number) {
    char name[8];
    std::snprintf(name, sizeof name, "An%02d", static_cast<int>(number % 100));
    return name;
}

}  // namespace

class HLSSource::AlphaContractor final : public TK::THREADBASE {
public:
    AlphaContractor(HLSSource& parent, HLSSource* child) : parent_(parent), child_(child) {}
    int32_t Run(void*) override {
        child_->Open(result, parent_.configuration_, parent_.bag_, child_->Downstream(),
                     parent_.url_, KIND_ALPHA_MATTE, 0, parent_.clip_, parent_.options_);
        return 0;
    }
    uint32_t result = Result::kSuccess;

private:
    HLSSource& parent_;
    HLSSource* child_;
};

HLSSource::HLSSource() {
    ++alive_;
    TK::MessageQueueThread::Start();
}

HLSSource::~HLSSource() {
    JoinMatte();
    if (matte_child_ != nullptr) {
        uint32_t ignored = 0;
        std::exchange(matte_child_, nullptr)->Stop(ignored);
    }
    TK::MessageQueueThread::Stop();
    ReleaseLinks();
    current_ = PipelineSampleHandle();
    held_buffer_ = nullptr;
    config_buffer_ = nullptr;
    stream_set_ = StreamSet_Env();
    if (downloader_) HLS::ReleaseSharedDownloader();
    --alive_;
}

StreamSource* HLSSource::Make() {
    return new HLSSource();
}

void HLSSource::Register() {
    RegisterSourceMaker(SourceKind::Hls, &HLSSource::Make);
}

void HLSSource::Stop(uint32_t& result) {
    if (matte_child_ != nullptr) {
        // Its own stop ends with its teardown, which takes its pipeline along.
        uint32_t ignored = 0;
        std::exchange(matte_child_, nullptr)->Stop(ignored);
    }
    StreamSource::Stop(result);
}

void HLSSource::SetUpMatte() {
    const HLS::Manifest_Impl& m = download_->Manifest();
    const auto group = m.groups.find("matte");
    if (m.kind != HLS::Manifest_Impl::kMaster || group == m.groups.end() ||
        group->second.media.empty())
        return;
    auto* child = new HLSSource();
    child->is_matte_ = true;
    child->SetUpstream(Upstream());
    child->SetDownstream(Downstream());
    QueueHandle matte_end = nullptr;
    uint32_t made = Result::kSuccess;
    if (child->SendDownstream(MSG_CREATE_MATTE_END, reinterpret_cast<uint64_t>(&matte_end), 0,
                              &made) &&
        !Result::Failed(made) && matte_end != nullptr) {
        child->SetDownstream(matte_end);
        matte_end->Send(MSG_SET_UPSTREAM, QueueToMessage(child->Queue()), 0, nullptr);
        matte_end->Send(MSG_SET_DOWNSTREAM, 0, 0, nullptr);
        matte_child_ = child;
        contractor_ = std::make_unique<AlphaContractor>(*this, child);
        if (!contractor_->Start(nullptr)) {
            contractor_.reset();
            matte_result_ = Result::kBufferProblem;
        }
        return;
    }
    // Nothing downstream of it: its stop and teardown run here and delete it.
    child->SetDownstream(nullptr);
    uint32_t ignored = 0;
    child->InterceptMessage(false, MSG_STOP, 0, 0, &ignored);
    child->InterceptMessage(false, MSG_TEARDOWN, 0, 0, &ignored);
}

uint32_t HLSSource::JoinMatte() {
    if (contractor_) {
        contractor_->Stop();
        matte_result_ = contractor_->result;
        contractor_.reset();
    }
    return matte_result_;
}

void HLSSource::ReleaseLinks() {
    if (manager_) manager_->Stop();
    manager_.Reset();
    download_.Reset();
}

bool HLSSource::GetStartTime(int64_t& value) {
    value = 0;
    return true;
}

bool HLSSource::GetDuration(int64_t& milliseconds) {
    milliseconds = 0;
    if (!opened_ || !manager_) return false;
    const double ms = manager_->GetDuration() * 1000.0;
    // A sound's length reaches the end of its last unit: the millisecond it ends in counts
    // whole (less what the listed lengths' microseconds may add: 10 us).
    milliseconds =
        kind_ == KIND_AUDIO ? static_cast<int64_t>(std::ceil(ms - 0.01)) : static_cast<int64_t>(ms);
    return true;
}

bool HLSSource::MayGrow() const {
    return opened_ && growth_wait_seconds_ > 0 && !stream_ended_;
}

void HLSSource::GetStreamSet(uint32_t& result, StreamSet_Env& set) {
    TK::CSGuard hold(set_lock_);
    if (!stream_set_) {
        result = Result::kMissingInformation;
        return;
    }
    set = stream_set_;
    result = Result::kSuccess;
}

void HLSSource::Open(uint32_t& result, PipelineConfiguration* configuration, void* propertyBag,
                     QueueHandle endNode, const TK::StringWPtr& url, int32_t kind, int32_t index,
                     uint32_t tag, uint32_t flags) {
    configuration_ = configuration;
    bag_ = static_cast<PropertyBag*>(propertyBag);
    SetDownstream(endNode);
    kind_ = kind;
    audio_number_ = index;
    clip_ = tag;
    options_ = flags;
    url_ = url;
    shortages_at_open_ = TK::MemoryShortages();
    result = OpenSequence(Narrow(url));
    // A matte that failed fails an open that succeeded.
    const uint32_t matte = JoinMatte();
    if (!Result::Failed(result) && Result::Failed(matte)) result = matte;
    opened_ = !Result::Failed(result) && !standing_web_source_;
}

uint32_t HLSSource::OpenSequence(const std::string& url) {
    static PropertyBag own_bag;  // for owners that give none
    PropertyBag& bag = bag_ ? *bag_ : own_bag;
    PipelineConfiguration& config = *configuration_;
    active_update_ = config.GetPipelineActiveUpdate() != 0;
    bag.SetInt(u"Cache/EnableExternal", static_cast<int32_t>(config.GetWebCacheExternalCache()));
    if (options_ & kClearCacheFolders) {
        bag.SetString(u"Cache/RootFolder", u"");
        bag.Notify(u"Cache/RootFolder");
        bag.SetString(u"Cache/AppFolder", u"");
        bag.Notify(u"Cache/AppFolder");
    }
    {
        // The cache server's own configuration names the socket its clients connect to.
        KRVD::MediaCacheConfigurationW cache_configuration;
        if (cache_configuration.Load()) {
            const char16_t* socket = cache_configuration.GetSocket();
            bag.SetString(u"Cache/Socket", socket != nullptr ? socket : u"");
        }
    }
    bag.SetInt(u"HTTP/WorkerCount", static_cast<int32_t>(config.GetWebWorkerCount()));
    bag.Notify(u"HTTP/WorkerCount");

    if (!downloader_) downloader_ = HLS::AcquireSharedDownloader(bag);
    if (!downloader_) return HLS::kCouldNotConnect;
    if (url == "http://") {
        standing_web_source_ = true;
        return Result::kSuccess;
    }
    // Whether the cache server the user configured is used is asked at each open (one that
    // came back since is used from here); segments read without it are said at the open.
    if (kind_ != KIND_ALPHA_MATTE) {
        const std::u16string socket = HLS::ExtCache::ConfiguredServer(bag);
        const auto state = downloader_->CacheServer().Check(socket);
        cache_unreachable_.clear();
        cache_silent_ = state == HLS::CacheServerUse::State::kSilent;
        if (cache_silent_ || state == HLS::CacheServerUse::State::kAbsent)
            cache_unreachable_ = socket;
    }
    video_rate_ = config.GetFrontEndAccelerationRateVid();
    audio_rate_ = config.GetFrontEndAccelerationRateAud();
    playlist_url_ = url;
    uint32_t result = downloader_->GetDownloadManager(*HLS::MakeURI(url), download_);
    if (result != HLS::kDownloadSuccess) {
        ReportUnansweredPlaylist(result, url);
        return result;
    }

    if (IsVideo()) {
        result = OpenVideo(url);
    } else if (kind_ == KIND_AUDIO) {
        result = OpenAudio(url);
    }
    if (Result::Failed(result)) return result;

    const bool ended = download_->Manifest().kind == HLS::Manifest_Impl::kMaster
                           ? true
                           : download_->Manifest().ended;
    bool complete = config.GetDebugForceActive() == 0;
    int32_t stall_seconds = 0;
    {
        // The rendition's own playlist says whether it grows.
        HLS::SessionManager_Impl* session = nullptr;
        if (download_->GetSessionManager(IsVideo() ? 2 : 1,
                                         kind_ == KIND_AUDIO         ? AudioName(audio_number_)
                                         : kind_ == KIND_ALPHA_MATTE ? "Mn0"
                                                                     : "Vn0",
                                         session) == HLS::kDownloadSuccess &&
            session) {
            HLS::CountedRef<HLS::SessionManager_Impl> held(session);
            complete = complete && held->Ended();
            // A playlist that may still be growing is cut at what it lists now: the user
            // hears so, and how to follow it.
            if (notice_ == 0 && held->ReadAsItStands()) notice_ = HLS::kPlaylistReadAsItStands;
            stall_seconds = held->StallSeconds();
        } else {
            complete = complete && ended;
        }
    }
    PostUpstream(MSG_SOURCE_ACTIVITY, clip_,
                 complete ? kPresentationComplete : kPresentationGrowing);
    growth_wait_seconds_ = complete ? 0 : stall_seconds;
    if (kind_ == KIND_VIDEO && !complete && active_update_) {
        PostDownstream(MSG_STREAM_COMPLETE, kPresentationGrowing, 0);
        PostUpstream(MSG_STREAM_COMPLETE, kPresentationGrowing, 0);
    }
    if (!pool_filled_) {
        bufferPool_->AddBuffers(config.GetFrontEndBufferCount(), config.GetFrontEndBufferSize(), 8,
                                0);
        unit_buffers_.SetUp(bufferPool_, config.GetFrontEndBufferSize(),
                            uint64_t(HLS::ReadNumberSetting(bag, HLS::kMaxSegmentKB)) << 10);
        pool_filled_ = true;
    }
    // The end node answers this announcement only once the matte's pipeline has
    // delivered its output, which a failed matte never does: its result comes first.
    const uint32_t matte = JoinMatte();
    if (Result::Failed(matte)) return matte;
    return Announce();
}

uint32_t HLSSource::Announce() {
    // The clip's slot is found by the stream index: the audio number, 0 for video.
    properties_.SetStreamIndex(kind_ == KIND_AUDIO ? audio_number_ : 0);
    event_.Reset();
    uint32_t prepared = Result::kSuccess;
    SendDownstream(MSG_NODE_PREPARED, NODE_SOURCE, properties_.ToMessage(), &prepared);
    if (!AwaitAnswer(kAnswerWait)) return AnswerFailure(HLS::kPipelineUnanswered);
    event_.Reset();
    uint32_t result = Result::kSuccess;
    SendDownstream(MSG_QUERY_STATUS, 0, 0, &result);
    if (Result::Failed(result)) return result;
    PostDownstream(MSG_RUN_ON, 1, 0);
    // The host's wait for a sample outlasts the stall time-out: the last partial
    // blocks of sound leave the decoder only when the stream ends at it.
    if (growth_wait_seconds_ > 0)
        PostDownstream(MSG_GROWTH_WAIT, uint64_t(growth_wait_seconds_), 0);
    told_length_ = static_cast<int64_t>(manager_->GetDuration() * static_cast<double>(kTicks));
    PostDownstream(MSG_DURATION, 0, static_cast<uint64_t>(told_length_.load()));
    // Both time lines start at 0: the first picture is not frame 0 when gaps come first.
    PostDownstream(MSG_START_TIME, 0, 0);
    PostDownstream(MSG_START_REQUEST, 0, 0);
    // The first picture comes once its segments are downloaded (each within its transfer
    // time limit) and it is decoded: a large picture on busy processors may take long.
    const auto first_picture =
        kAnswerWait + std::chrono::seconds(bag_ != nullptr ? HLS::ReadTransferSeconds(*bag_)
                                                           : HLS::kDefaultTransferSeconds);
    if (IsVideo() && !AwaitAnswer(first_picture)) return AnswerFailure(FirstPictureWaitFailure());
    return result;
}

uint32_t HLSSource::FirstPictureWaitFailure() const {
    // Named by what it still waited on: a download, the reading of segments that had all
    // come, or the decoder.
    if (pictures_read_ > 0) return HLS::kFirstPictureUndecoded;
    return awaiting_segment_ ? HLS::kFirstPictureLate : HLS::kFirstPictureUnread;
}

bool HLSSource::AwaitAnswer(std::chrono::milliseconds limit) {
    // A node whose thread or allocation failed for lack of memory never answers: the
    // open ends once memory ran out, not at the time-out.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (event_.WaitFor(std::min(left, kShortageCheck))) return true;
        if (TK::MemoryShortages() != shortages_at_open_) return false;
    }
}

uint32_t HLSSource::AnswerFailure(uint32_t wait) const {
    return TK::MemoryShortages() != shortages_at_open_ ? Result::kOutOfMemory : wait;
}

uint32_t HLSSource::OpenRendition(int32_t type, const std::string& name, uint32_t options,
                                  HLS::CountedRef<HLS::IStreamManager>& manager,
                                  uint32_t start_failure,
                                  const HLS::PresentationTime& picture_start) {
    HLS::SessionManager_Impl* found = nullptr;
    uint32_t result = download_->GetSessionManager(type, name, found);
    if (result != HLS::kDownloadSuccess) return result;
    HLS::CountedRef<HLS::SessionManager_Impl> session(found);
    if (!session) return HLS::kInvalidCreateSession;
    result = session->Open();
    if (result != HLS::kDownloadSuccess) {
        ReportUnansweredPlaylist(result, session->PlaylistUri().Text());
        return result;
    }
    manager = HLS::CountedRef<HLS::IStreamManager>::Adopt(HLS::MakeStreamManager(session, options));
    if (!manager) return Result::kFileOpenFailed;
    if (auto* sound = dynamic_cast<HLS::ISoundPlacement*>(manager.Get()))
        sound->SetPictureStart(picture_start);
    manager->Start(result, Queue(), false);
    // Their texts name the cause: the video refused, why the first segment did not come,
    // or what the segments that came are not.
    if (HLS::IsVideoRefusal(result) || HLS::IsSegmentFailure(result) || HLS::NamesItsCause(result))
        return result;
    return result == HLS::kStreamSuccess ? Result::kSuccess : start_failure;
}

uint32_t HLSSource::OpenPicture(HLS::CountedRef<HLS::IVideoStreamInspector>& inspector) {
    const uint32_t options =
        HLS::kStreamPrepare | (options_ & kNoPacing ? HLS::kStreamNoPacing : 0);
    uint32_t result = OpenRendition(2, kind_ == KIND_ALPHA_MATTE ? "Mn0" : "Vn0", options, manager_,
                                    Result::kFormatUnrecognised);
    if (Result::Failed(result)) return result;
    inspector =
        HLS::CountedRef<HLS::IVideoStreamInspector>::Adopt(manager_->CreateVideoInspector());
    inspector->Inspect(result);
    if (result == HLS::kStreamSuccess) return Result::kSuccess;
    // A picture that is there but cannot be read names why; the rest is no picture.
    return HLS::NamesItsCause(result) ? result : Result::kFormatUnrecognised;
}

uint32_t HLSSource::OpenVideo(const std::string&) {
    if (kind_ == KIND_VIDEO && configuration_->GetPipelineDisableAlpha() == 0) SetUpMatte();
    HLS::CountedRef<HLS::IVideoStreamInspector> inspector;
    uint32_t result = Result::kSuccess;
    int variant = -1;
    for (;;) {
        variant = kind_ == KIND_VIDEO ? download_->PictureVariantIndex() : -1;
        result = OpenPicture(inspector);
        // A variant whose playlist said nothing of a picture and whose segments hold
        // none gives way to the next one that may hold it.
        if (result != Result::kFormatUnrecognised || variant < 0 ||
            !download_->PassOverPictureVariant(variant))
            break;
        inspector.Reset();
        if (manager_) manager_->Stop();
        manager_.Reset();
    }
    // The picture variant holds no picture: the clip is opened again for its sound, which
    // without an AUDIO group is the variant's own, read through a session of its own kind
    // once this one has let the variant go.
    const auto no_picture = [this, &inspector, &variant]() -> uint32_t {
        if (variant >= 0) {
            download_->NotePictureUnread(variant);
            inspector.Reset();
            if (manager_) manager_->Stop();
            manager_.Reset();
        }
        return Result::kFormatUnrecognised;
    };
    if (result == Result::kFormatUnrecognised) return no_picture();
    if (Result::Failed(result)) return result;
    if (kind_ == KIND_VIDEO) NoteVideoRenditions();
    timescale_ = inspector->GetTimeScale();
    inspector->GetFrameDuration(frame_duration_);
    // A picture that is there (it has a size) is refused without a rate by that cause,
    // never left out for the sound alone; segments without one hold no picture.
    if (timescale_ == 0 || frame_duration_ == 0)
        return inspector->GetWidth() != 0 ? HLS::kNoFrameRate : no_picture();
    frame_duration_100ns_ = static_cast<int64_t>(frame_duration_ * kTicks / timescale_);

    properties_.Instantiate();
    properties_.SetMediaKind(MEDIA_VIDEO);
    properties_.SetCodec(3);
    if (kind_ == KIND_ALPHA_MATTE) properties_.SetDecodeMode(1);
    if (matte_child_ != nullptr) properties_.SetAlpha(1);
    properties_.SetStreamID(StreamIdOf('0'));
    properties_.SetTrackNumber(0);
    properties_.SetTag(static_cast<int32_t>(clip_));
    // The decoder gives pictures cropped as the stream says, in both directions.
    const uint32_t width =
        inspector->GetCroppedWidth() ? inspector->GetCroppedWidth() : inspector->GetWidth();
    const uint32_t height =
        inspector->GetCroppedHeight() ? inspector->GetCroppedHeight() : inspector->GetHeight();
    properties_.SetWidth(static_cast<int32_t>(width));
    properties_.SetHeight(static_cast<int32_t>(height));
    if (inspector->GetRotation() != 0)
        properties_.SetOrientation(static_cast<int32_t>(inspector->GetRotation()));
    properties_.SetEditRateNumerator(static_cast<int32_t>(timescale_));
    properties_.SetEditRateDenominator(static_cast<int32_t>(frame_duration_));
    properties_.SetSampleDuration(frame_duration_100ns_);
    properties_.SetDataRate(
        static_cast<uint32_t>(kVideoBytesPerFrame * timescale_ / frame_duration_));
    // Display over delivered size, in thousandths, reduced: a crop alone leaves the
    // pixels square.
    const uint32_t h = inspector->GetDisplayHeight();
    uint64_t x = h ? uint64_t(inspector->GetDisplayWidth()) * 1000 / h : 0;
    uint64_t y = height ? uint64_t(width) * 1000 / height : 0;
    if (x >= 2 && y >= 2) {
        const uint64_t d = std::gcd(x, y);
        x /= d;
        y /= d;
    }
    properties_.SetAspectNumerator(static_cast<int32_t>(x));
    properties_.SetAspectDenominator(static_cast<int32_t>(y));
    // Only an AUDIO rendition's sound is read: sound in the video segments is not
    // dropped without a word.
    if (kind_ == KIND_VIDEO && inspector->CarriesSound() && AudioRenditionCount() == 0)
        notice_ = HLS::kMuxedSoundNotRead;
    if (!(options_ & kStreamSetKnown) && kind_ == KIND_VIDEO) {
        stream_set_.Instantiate();
        stream_set_.AddStream(properties_);
        const uint32_t added = AddAudioStreams(0);
        // Sound only in codings that are not decoded: the picture comes alone, and the
        // user hears why.
        if (!Result::Failed(added) && AudioRenditionCount() == 0 && download_->SoundRefusal() != 0)
            notice_ = download_->SoundRefusal();
        return added;
    }
    return Result::kSuccess;
}

uint32_t HLSSource::AudioProperties(HLS::IStreamManager& manager, int32_t number,
                                    StreamProperties_Env& properties) {
    auto inspector =
        HLS::CountedRef<HLS::IAudioStreamInspector>::Adopt(manager.CreateAudioInspector());
    uint32_t result = 0;
    inspector->Inspect(result);
    if (result != HLS::kStreamSuccess) return result;
    uint64_t frame = 0;
    if (!inspector->GetFrameDuration(frame) || frame == 0) frame = 1024;
    const uint64_t scale = inspector->GetTimeScale() ? inspector->GetTimeScale() : 1;
    properties.Instantiate();
    properties.SetMediaKind(MEDIA_AUDIO);
    properties.SetCodec(inspector->IsADTS() ? 5 : 6);
    properties.SetStreamID(StreamIdOf('1'));
    properties.SetTrackNumber(number + 1);
    properties.SetTag(static_cast<int32_t>(clip_));
    properties.SetSampleDuration(static_cast<int64_t>(frame * kTicks / scale));
    // The caches size their own storage by this rate and otherwise keep this node's
    // pool buffers, which would stall the stream: AAC's largest frames (768 bytes a
    // channel) bound it where the nominal 12000 bytes a second are too few.
    const uint64_t largest = 768ull * inspector->GetChannels() * inspector->GetSampleRate() / 1024;
    properties.SetDataRate(
        static_cast<uint32_t>(largest > kAudioBytesPerSecond ? largest : kAudioBytesPerSecond));
    properties.SetChannels(static_cast<int32_t>(inspector->GetChannels()));
    properties.SetSampleRate(inspector->GetSampleRate());
    properties.SetBitsPerSample(static_cast<int32_t>(inspector->GetBitsPerSample()));
    return Result::kSuccess;
}

uint32_t HLSSource::OpenAudio(const std::string& url) {
    const uint32_t options =
        HLS::kStreamPrepare | (options_ & kNoPacing ? HLS::kStreamNoPacing : 0);
    // The sound is placed against the picture the clip starts with.
    const HLS::PresentationTime picture = PictureStart();
    uint32_t result = Result::kSuccess;
    for (;;) {
        result = OpenRendition(1, AudioName(audio_number_), options, manager_,
                               Result::kFileOpenFailed, picture);
        // Opened for the sound after the picture's open failed, without an AUDIO group: the
        // sound is the picture variant's own when its segments hold no picture.
        if (result == HLS::kInvalidCreateSession && audio_number_ == 0 &&
            (options_ & kInitialMetadata) && !download_->PictureUnread() &&
            PictureVariantHoldsNone()) {
            if (manager_) manager_->Stop();
            manager_.Reset();
            continue;
        }
        // A rendition whose coding is not decoded gives its number to the next one.
        if (!HLS::IsSoundCodingRefusal(result) ||
            !download_->PassOverSoundRendition(audio_number_, result))
            break;
        if (manager_) manager_->Stop();
        manager_.Reset();
    }
    // None left that is decoded: the coding is the cause.
    if (Result::Failed(result) && download_->SoundRefusal() != 0 &&
        AudioRenditionCount() <= audio_number_)
        return download_->SoundRefusal();
    if (Result::Failed(result)) return result;
    result = AudioProperties(*manager_, audio_number_, properties_);
    if (Result::Failed(result)) return result;
    frame_duration_100ns_ = properties_->sampleDuration;
    // A master without any picture: the user hears why the clip is sound alone.
    if (audio_number_ == 0 && download_->Manifest().kind == HLS::Manifest_Impl::kMaster &&
        download_->PictureVariantIndex() < 0)
        notice_ = HLS::kNoPictureVariant;
    if (options_ & kInitialMetadata) {
        HLS::LoadTessaroMetadata(url, *download_, *downloader_, properties_);
        stream_set_.Instantiate();
        stream_set_.AddStream(properties_);
        return AddAudioStreams(1);
    }
    return Result::kSuccess;
}

bool HLSSource::PictureVariantHoldsNone() {
    if (download_->Manifest().kind != HLS::Manifest_Impl::kMaster) return false;
    const int variant = download_->PictureVariantIndex();
    if (variant < 0) return false;
    HLS::CountedRef<HLS::IStreamManager> manager;
    uint32_t result = OpenRendition(2, "Vn0", HLS::kStreamPrepare | HLS::kStreamNoPacing, manager,
                                    Result::kFormatUnrecognised);
    if (!Result::Failed(result) && manager) {
        auto inspector =
            HLS::CountedRef<HLS::IVideoStreamInspector>::Adopt(manager->CreateVideoInspector());
        inspector->Inspect(result);
        // A picture that is there but cannot be read is not "none".
        if (result == HLS::kStreamSuccess)
            result = inspector->GetWidth() != 0 ? Result::kSuccess : Result::kFormatUnrecognised;
        else if (!HLS::NamesItsCause(result))
            result = Result::kFormatUnrecognised;
    }
    // The variant's session goes with it, so the sound's is made of its own kind.
    if (manager) manager->Stop();
    manager.Reset();
    if (result != Result::kFormatUnrecognised) return false;
    download_->NotePictureUnread(variant);
    return true;
}

HLS::PresentationTime HLSSource::PictureStart() {
    // A media playlist's session is the one the sound is read through.
    if (download_->Manifest().kind != HLS::Manifest_Impl::kMaster) return {};
    // A picture variant found to hold no picture has none to lay the sound against.
    if (download_->PictureUnread()) return {};
    HLS::SessionManager_Impl* found = nullptr;
    if (download_->GetSessionManager(2, "Vn0", found) != HLS::kDownloadSuccess || !found) return {};
    HLS::CountedRef<HLS::SessionManager_Impl> session(found);
    if (session->Open() != HLS::kDownloadSuccess) return {};
    return HLS::FirstPictureTime(*session);
}

void HLSSource::NoteVideoRenditions() {
    const HLS::Manifest_Impl& m = download_->Manifest();
    if (m.kind != HLS::Manifest_Impl::kMaster) return;
    // The picture is its variant's own; the alpha matte's group is read beside it.
    const int variant = download_->PictureVariantIndex();
    const std::string own = variant >= 0 && m.variants[std::size_t(variant)].uri
                                ? m.variants[std::size_t(variant)].uri->Text()
                                : std::string();
    for (const auto& [id, group] : m.groups) {
        if (id == "matte") continue;
        for (const HLS::AlternateMedia& media : group.media) {
            if (media.type != HLS::AlternateMedia::kVideo || !media.uri || media.uri->Text() == own)
                continue;
            picture_left_out_.push_back(
                std::u16string(ErrorMessages::Lookup(HLS::kVideoRenditionUnread).CStr()) +
                u"\nRendition: \"" + TK::Utf8ToUtf16(media.name) + u"\" " +
                TK::Utf8ToUtf16(media.uri->Text()));
        }
    }
}

std::u16string HLSSource::VariantNotice(uint32_t code, int index) const {
    const HLS::Manifest_Impl& m = download_->Manifest();
    std::u16string text = ErrorMessages::Lookup(code).CStr();
    if (index >= 0 && static_cast<std::size_t>(index) < m.variants.size() &&
        m.variants[static_cast<std::size_t>(index)].uri)
        text += u"\nVariant: " + TK::Utf8ToUtf16(m.variants[static_cast<std::size_t>(index)].uri->Text());
    return text;
}

std::vector<std::u16string> HLSSource::OpenEvents() const {
    std::vector<std::u16string> events = clocks_apart_;
    if (!cache_unreachable_.empty())
        events.push_back(std::u16string(ErrorMessages::Lookup(cache_silent_
                                                                  ? HLS::kCacheServerSilent
                                                                  : HLS::kCacheServerUnreachable)
                                            .CStr()) +
                         u"\nSocket: " + cache_unreachable_);
    return events;
}

void HLSSource::ReportUnansweredPlaylist(uint32_t result, const std::string& url) {
    if (result != HLS::kRevalidationUnanswered || stopped_) return;
    HLS::StreamSegmentError* report =
        HLS::MakeSegmentError(result, IsVideo() ? 2 : 1, kind_ == KIND_AUDIO ? audio_number_ : 0,
                              0.0);
    report->message = ErrorMessages::RevalidationUnanswered(url);
    report->detail.clear();
    if (!PostUpstream(MSG_SEGMENT_ERROR, reinterpret_cast<uint64_t>(report), clip_))
        report->Release();
}

void HLSSource::NoteClocksApart(HLS::IStreamManager& manager, int32_t number) {
    auto* placed = dynamic_cast<HLS::ISoundPlacement*>(&manager);
    double offset = 0.0;
    if (placed == nullptr || !placed->PlacedOffset(offset) || !manager_) return;
    HLS::SessionManager_Impl* found = nullptr;
    if (download_->GetSessionManager(1, AudioName(number), found) != HLS::kDownloadSuccess ||
        !found)
        return;
    HLS::CountedRef<HLS::SessionManager_Impl> sound(found);
    const double sound_length = sound->GetDuration();
    const double picture_length = manager_->GetDuration();
    // Sound that meets the picture somewhere is laid by the timestamps as they are.
    if (offset + sound_length > 0.0 && (picture_length <= 0.0 || offset < picture_length)) return;
    char apart[64];
    std::snprintf(apart, sizeof apart, "%.3f s %s", std::fabs(offset),
                  offset < 0.0 ? "before" : "after");
    std::u16string text = ErrorMessages::Lookup(HLS::kSoundClockApart).CStr();
    text += u"\nSound: " + TK::Utf8ToUtf16(sound->PlaylistUri().Text()) + u" (its first sound " +
            TK::Utf8ToUtf16(apart) + u" the first picture)";
    HLS::SessionManager_Impl* pictures = nullptr;
    if (download_->GetSessionManager(2, kind_ == KIND_ALPHA_MATTE ? "Mn0" : "Vn0", pictures) ==
            HLS::kDownloadSuccess &&
        pictures) {
        HLS::CountedRef<HLS::SessionManager_Impl> held(pictures);
        text += u"\nPicture: " + TK::Utf8ToUtf16(held->PlaylistUri().Text());
    }
    clocks_apart_.push_back(std::move(text));
}

std::vector<std::u16string> HLSSource::PictureLeftOut() const {
    if (!picture_left_out_.empty() || kind_ != KIND_AUDIO || !download_) return picture_left_out_;
    // Opened for the sound alone after the picture's open failed: a master whose variant
    // names a picture has left it out.
    if (audio_number_ != 0 || !(options_ & kInitialMetadata) ||
        download_->Manifest().kind != HLS::Manifest_Impl::kMaster)
        return {};
    const int variant = download_->PictureVariantIndex();
    if (variant < 0) return {};
    return {VariantNotice(HLS::kPictureVariantUnread, variant)};
}

int32_t HLSSource::AudioRenditionCount() const {
    // The sound of the variant the picture comes from.
    const int32_t count = download_->AudioRenditionCount();
    const auto most = static_cast<int32_t>(configuration_->GetDebugMaxAudio());
    return count < most ? count : most;
}

uint32_t HLSSource::AddAudioStreams(int32_t from) {
    // Each sound is placed against the picture here too: the open tells of one that lies
    // on another clock.
    const HLS::PresentationTime picture =
        kind_ == KIND_VIDEO && from < AudioRenditionCount() ? PictureStart() : HLS::PresentationTime{};
    for (int32_t n = from; n < AudioRenditionCount(); ++n) {
        HLS::CountedRef<HLS::IStreamManager> manager;
        uint32_t result = OpenRendition(1, AudioName(n), HLS::kStreamPrepare, manager,
                                        Result::kFileOpenFailed, picture);
        if (result == Result::kFileOpenFailed && !manager) return Result::kSuccess;
        if (HLS::IsSoundCodingRefusal(result) && download_->PassOverSoundRendition(n, result)) {
            // Its number goes to the next rendition, kept out of the clip.
            if (manager) manager->Stop();
            --n;
            continue;
        }
        if (Result::Failed(result)) {
            if (manager) manager->Stop();
            return result;
        }
        StreamProperties_Env properties;
        result = AudioProperties(*manager, n, properties);
        if (!Result::Failed(result) && kind_ == KIND_VIDEO) NoteClocksApart(*manager, n);
        manager->Stop();
        if (Result::Failed(result)) return result;
        stream_set_.AddStream(properties);
    }
    return Result::kSuccess;
}

bool HLSSource::InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                                 uint32_t* result) {
    switch (type) {
        case HLS::MSG_STREAM_NEED_BUFFER: {
            auto& handle = *reinterpret_cast<TK::StreamBuffer_Impl::Handle*>(p1);
            if (!stopped_ && !unit_buffers_.Take(handle)) handle = nullptr;
            break;
        }
        case HLS::MSG_STREAM_SAMPLE: {
            unit_buffers_.UnitEnded();
            const auto& record = *reinterpret_cast<const HLS::StreamSampleRecord*>(p1);
            awaiting_segment_ = false;
            if (record.buffer != nullptr && record.buffer->Length() > 0) ++pictures_read_;
            OnSample(record);
            break;
        }
        case HLS::MSG_STREAM_FLUSHED: {
            unit_buffers_.UnitEnded();
            TK::CSGuard hold(seek_lock_);
            if (pending_seeks_ > 0) --pending_seeks_;
            // The pictures that follow are those of the last seek, on this thread as
            // the samples are.
            if (pending_seeks_ == 0) {
                continuity_.Restart(seek_target_);
                lost_before_key_ = false;
                reference_taken_ = false;  // the decoder starts again at a key picture
                // The key pictures read before the seek are not the ones before what follows.
                key_seen_ = false;
                leading_left_ = 0;
                begun_ = true;
            }
            failed_since_sample_ = false;
            segment_unread_ = false;
            PostDownstream(MSG_DISCONTINUITY, 0, 0);
            break;
        }
        case HLS::MSG_STREAM_AWAITS_GROWTH: {
            TK::CSGuard hold(seek_lock_);
            // A late segment's wait (kLateSegment) is passed on as such: the decoders give
            // out what they hold and decode on from it.
            if (!stopped_ && pending_seeks_ == 0)
                PostDownstream(MSG_AWAITING_GROWTH,
                               p1 == HLS::kLateSegment ? DPIPEL::kAwaitingLateSegment : 0, 0);
            break;
        }
        case HLS::MSG_STREAM_GROWS:
            awaiting_segment_ = false;
            PostDownstream(MSG_GROWTH_RESUMED, 0, 0);
            break;
        case HLS::MSG_STREAM_SEGMENT_ERROR:
            if (!HLS::IsPlaylistStall(reinterpret_cast<HLS::StreamSegmentError*>(p1)->result))
                failed_since_sample_ = true;
            if (SegmentNotRead(reinterpret_cast<HLS::StreamSegmentError*>(p1)->result))
                segment_unread_ = true;
            // Straight to the owner, at once and on this thread, as the source's activity
            // is: the report is then there before the end of the stream it may bring goes
            // down the pipeline (through the nodes' queues it could come after that end
            // reached the host, or be dropped when the clip closed). The manager's thread
            // must not wait for this node's thread, which may be stopping the manager. The
            // clip's tag goes along.
            if (!PostUpstream(MSG_SEGMENT_ERROR, p1, clip_))
                reinterpret_cast<HLS::StreamSegmentError*>(p1)->Release();
            break;
        case HLS::MSG_STREAM_SEGMENT_LATE: {
            // A notice, not a failure: no frame is taken as lost by it. It goes the way of
            // the segment reports (at once, on this thread), with a reference of its own.
            auto* notice = reinterpret_cast<HLS::StreamSegmentError*>(p1);
            awaiting_segment_ = true;
            if (stopped_) break;
            notice->AddRef();
            if (!PostUpstream(MSG_SEGMENT_ERROR, p1, clip_)) notice->Release();
            break;
        }
        case HLS::MSG_STREAM_VIDEO_CONFIG: {
            // Kept to go in front of every key picture: the decoder takes its parameter
            // sets from the stream, and fragmented MP4 carries them only here.
            const auto* config = reinterpret_cast<const CountedBytes*>(p1);
            config_buffer_ = TK::StreamBuffer_Impl::Construct();
            if (config->length <= 0 ||
                !config_buffer_->Allocate(static_cast<uint64_t>(config->length), 8, 0)) {
                config_buffer_ = nullptr;
            } else {
                std::memcpy(config_buffer_->Data(), config->bytes, size_t(config->length));
                config_buffer_->Commit(static_cast<uint64_t>(config->length));
            }
            if (!PostDownstream(MSG_VIDEO_DECODER_CONFIG, p1, p2))
                CountedBytes::Release(reinterpret_cast<CountedBytes*>(p1));
            break;
        }
        case HLS::MSG_STREAM_AUDIO_CONFIG: {
            const int32_t forward = type == HLS::MSG_STREAM_VIDEO_CONFIG ? MSG_VIDEO_DECODER_CONFIG
                                                                         : MSG_AUDIO_DECODER_CONFIG;
            if (!PostDownstream(forward, p1, p2))
                CountedBytes::Release(reinterpret_cast<CountedBytes*>(p1));
            break;
        }
        default:
            return StreamSource::InterceptMessage(posted, type, p1, p2, result);
    }
    if (result) *result = Result::kSuccess;
    return true;
}

void HLSSource::OnSample(const HLS::StreamSampleRecord& record) {
    if (stopped_) return;
    {
        TK::CSGuard hold(seek_lock_);
        if (pending_seeks_ > 0) return;
    }
    if (record.silent && IsVideo()) {
        // Pictures the stream lacks (a segment cut short, pictures missing): lost frames,
        // the pictures after them taken from the next key picture on.
        if (frame_duration_100ns_ <= 0) return;
        const int64_t from = (record.start + frame_duration_100ns_ / 2) / frame_duration_100ns_;
        const int64_t to =
            (record.start + record.duration + frame_duration_100ns_ / 2) / frame_duration_100ns_;
        if (to <= from) return;
        PostLostPictures(from, to);
        continuity_.Restart(to);
        lost_before_key_ = true;
        begun_ = true;
        last_start_ = (to - 1) * frame_duration_100ns_;
        last_frame_ = to - 1;
        return;
    }
    current_ = PipelineSampleHandle();
    SampleMeta_I& meta = MetaOf(current_.Get());
    if (record.silent) {
        // Sound the stream lacks: a filler the decoder turns into silence.
        meta.flags = SAMPLE_DURATION | SAMPLE_SYNC | SAMPLE_FILLER;
        meta.time = meta.index = record.start;
        meta.duration = record.duration;
        // The stream's end follows it.
        last_start_ = record.start;
        last_duration_ = record.duration;
        PostDownstream(MSG_SAMPLE, SampleToMessage(current_), 0);
        return;
    }
    const int64_t length = record.buffer ? static_cast<int64_t>(record.buffer->Length()) : 0;
    // A segment was not read since the last picture: what it held is not known.
    const bool unread_before = length > 0 && std::exchange(segment_unread_, false);
    if (length > 0) {
        failed_since_sample_ = false;
    } else if (std::exchange(failed_since_sample_, false)) {
        FillToToldEnd();
    }
    // A sound sample's index is its start time, not a count of blocks: the caches
    // then serve a seek to any time from the sample that holds it (a block of 5.1
    // sound, whose re-request after an eviction asks for a time within a frame,
    // would otherwise wait for an index no sample has).
    const uint32_t counting = IsVideo() ? SAMPLE_COUNTED : 0u;
    if (length > 0) {
        held_buffer_ = TK::StreamBuffer_Impl::Handle(record.buffer);
        meta.time = record.start;
        meta.duration = record.duration;
        meta.flags = counting | SAMPLE_DURATION;
        if (IsVideo()) {
            meta.index = frame_duration_100ns_ > 0
                             ? (record.start + frame_duration_100ns_ / 2) / frame_duration_100ns_
                             : last_frame_ + 1;
            // One access unit: a random access point when all its slices are I or SI (an IDR
            // or I picture) or its first picture carries a recovery point.
            slice_seen_ = false;
            all_intra_ = true;
            recovery_point_ = false;
            recovery_frames_ = 0;
            pictures_begun_ = 0;
            referenced_ = nal_referenced_ = false;
            ResetStartCodeScanner();
            SetSavedReportErrors(0);
            Reset(2, 0);
            frame_metadata_.Target(&meta, frame_duration_100ns_);
            // The parameter sets first: slice headers are read through them.
            if (config_buffer_)
                Feed(config_buffer_->Data(), static_cast<int32_t>(config_buffer_->Length()));
            Feed(held_buffer_->Data(), static_cast<int32_t>(length));
            frame_metadata_.Target(nullptr, 0);
            const bool key = slice_seen_ && (all_intra_ || recovery_point_);
            if (!begun_) {
                // The stream's first picture: those before it on the time line (gaps at
                // the start) are lost frames, in the numbering the picture carries.
                begun_ = true;
                const int64_t timeline =
                    frame_duration_100ns_ > 0
                        ? (record.start + frame_duration_100ns_ / 2) / frame_duration_100ns_
                        : 0;
                continuity_.Begin(meta.index - std::max<int64_t>(timeline, 0));
                // After segments not read (gaps, failures at the start) their reports tell
                // what the first key picture cannot show whole.
                begun_after_unread_ = unread_before;
            }
            // Pictures lost before it were none that others refer to: its frame_num
            // follows the last reference picture's. Not across a segment that was not read
            // (it failed, or is a gap): it may have held an IDR picture, after which frame_num
            // counts again from 0 and may follow by chance (it wraps at max_frame_num, as
            // little as 16).
            const bool references_kept = reference_taken_ && slice_seen_ && max_frame_num_ > 0 &&
                                         !unread_before &&
                                         frame_num_ == (reference_frame_num_ + 1) % max_frame_num_;
            const PictureContinuity::Step step = continuity_.Next(meta.index, key, references_kept);
            if (step.beforeFirstKey) TellMidway(record);
            PostLostPictures(step.lostFrom, step.lostTo);
            if (referenced_ && step.take) {
                reference_taken_ = true;
                reference_frame_num_ = sample_reference_num_;
            } else if (referenced_) {
                reference_taken_ = false;
            }
            if (!step.take) {
                // Its references are lost: the picture is lost with them, on every frame
                // it shows on.
                const int64_t shown =
                    frame_duration_100ns_ > 0
                        ? std::max<int64_t>(
                              (record.duration + frame_duration_100ns_ / 2) / frame_duration_100ns_,
                              1)
                        : 1;
                PostLostPictures(meta.index, meta.index + shown);
                continuity_.Extend(meta.index + shown);
                // The next key picture starts decoding afresh, what it cannot show whole lost.
                lost_before_key_ = true;
                last_frame_ = meta.index + shown - 1;
                last_start_ = last_frame_ * frame_duration_100ns_;
                return;
            }
            // A key picture of an open group: the pictures decoded after it that are shown
            // before it need the group before. The frames they show (the first ones
            // named from the key picture on) come from that group's key picture; decoding
            // that starts at this one leaves them out.
            const uint32_t leading =
                key ? (record.flags & HLS::kSampleLeadingMask) >> HLS::kSampleLeadingShift : 0;
            const bool after_open_key = !key && leading_left_ > 0;
            if (after_open_key) --leading_left_;
            // After lost pictures, or a seek that found the segment before missing, what its
            // leading pictures refer to is lost: the frames they show (those wanted) are lost
            // too, and decoding starts afresh at it.
            const bool leading_lost =
                key && leading > 0 && step.afresh &&
                std::max(meta.index, step.wantedFrom) < meta.index + int64_t(leading);
            // After a hole decoding starts afresh at a key picture, leading pictures or
            // none: the library, fed on across the hole, would give this picture out
            // among those decoded before it (an I picture that is no IDR keeps counting
            // their order), named after another's input.
            // A recovery point that is no I picture shows whole pictures only from its
            // recovery frame count on: the frames before are decoded from the random access
            // point before it, through the frame before it (none at the stream's start, or
            // after lost pictures: they are lost with them).
            const bool refreshes = key && !all_intra_ && recovery_frames_ > 0 && max_frame_num_ > 0;
            // The stream's first key picture is taken as one after a hole where what it
            // cannot show whole (its leading pictures, a refresh's first pictures) referred
            // to pictures before the stream's first bytes.
            const bool hole_before =
                key && step.afresh &&
                (step.lostTo > step.lostFrom || lost_before_key_ || (step.firstKey && refreshes));
            if (key) lost_before_key_ = false;
            if (step.firstKey && (leading_lost || refreshes)) TellMidway(record);
            if (key) {
                refresh_open_ = refreshes;
                refresh_target_ = refreshes ? (frame_num_ + recovery_frames_) % max_frame_num_ : 0;
                whole_from_ = -1;
                refresh_before_ =
                    refreshes && !leading_lost && !hole_before && meta.index > 0 ? meta.index - 1
                                                                                  : -1;
            }
            if (key) {
                meta.flags |= SAMPLE_SYNC;
                leading_left_ = 0;
                if (leading_lost || hole_before) {
                    meta.flags |= (leading << SAMPLE_LEADING_SHIFT) | SAMPLE_LEADING_LOST;
                } else if (leading > 0 && meta.index > 0) {
                    // The frame before them is the group before's: decoding for it starts
                    // at that group's key picture, and goes on through these.
                    meta.flags |= (leading << SAMPLE_LEADING_SHIFT) | SAMPLE_FIRST_DEP;
                    meta.firstDependency = meta.index - 1;
                    leading_key_ = meta.index - 1;
                    leading_left_ = int32_t(leading) - 1;
                }
                if (refresh_before_ >= 0 && !(meta.flags & SAMPLE_FIRST_DEP)) {
                    meta.flags |= SAMPLE_FIRST_DEP;
                    meta.firstDependency = refresh_before_;
                }
                key_seen_ = true;
                last_key_ = meta.index;
                if (config_buffer_)
                    current_.Get()->AddChunk(config_buffer_, 0,
                                             static_cast<uint32_t>(config_buffer_->Length()));
            } else if (key_seen_) {
                meta.flags |= SAMPLE_FIRST_DEP;
                meta.firstDependency = after_open_key ? leading_key_ : last_key_;
                if (refresh_open_) {
                    // The recovery picture's frame is named at most its count of leading
                    // pictures (7 at most) after its sample: the frames before may still
                    // show pictures that are not whole when decoding starts at the
                    // recovery point.
                    constexpr int64_t kMostLeading = 7;  // as a sample's flags count them
                    if (whole_from_ < 0 && referenced_ && frame_num_ == refresh_target_)
                        whole_from_ = meta.index + kMostLeading;
                    if (whole_from_ >= 0 && meta.index >= whole_from_) {
                        refresh_open_ = false;
                    } else if (refresh_before_ >= 0) {
                        meta.firstDependency = refresh_before_;
                    }
                }
            }
        } else {
            meta.flags |= SAMPLE_SYNC;
            meta.index = record.start;
        }
        current_.Get()->AddChunk(held_buffer_, 0, static_cast<uint32_t>(length));
        if (IsVideo() && record.segment != nullptr) {
            // The segment it came from, one record for the samples of a segment in a row.
            if (!origin_ || !origin_->Names(*record.segment))
                origin_ = std::make_shared<const HLS::SegmentOrigin>(*record.segment, 2, 0, clip_);
            meta.origin = origin_;
        }
        last_start_ = record.start;
        last_duration_ = record.duration;
        last_frame_ = meta.index;
        if (IsVideo()) {
            meta.flags |= (record.flags & HLS::kSampleHiddenMask) << SAMPLE_HIDDEN_SHIFT;
            // A picture lasting several frames shows on each: the frames after its own
            // repeat it.
            const int64_t shown =
                frame_duration_100ns_ > 0
                    ? (record.duration + frame_duration_100ns_ / 2) / frame_duration_100ns_
                    : 1;
            if (shown > 1) {
                meta.duration = frame_duration_100ns_;
                PostDownstream(MSG_SAMPLE, SampleToMessage(current_), 0);
                const int64_t key = (meta.flags & SAMPLE_SYNC) ? meta.index : last_key_;
                PostRepeats(meta.index + 1, meta.index + shown, key);
                continuity_.Extend(meta.index + shown);
                last_frame_ = meta.index + shown - 1;
                last_start_ = last_frame_ * frame_duration_100ns_;
                last_duration_ = frame_duration_100ns_;
                return;
            }
        }
    } else {
        stream_ended_ = true;
        meta.flags = counting | SAMPLE_END_OF_STREAM | SAMPLE_DURATION;
        // Sound ends where its last sample ends (a fragment's last AAC frame is often
        // short): an end placed a whole frame later does not follow that sample, and the
        // caches would take the space between for a lost sample and ask for it again.
        const bool sound_end = !IsVideo() && last_duration_ > 0;
        meta.time = last_start_ + (sound_end ? last_duration_ : frame_duration_100ns_);
        meta.duration = frame_duration_100ns_;
        meta.index = IsVideo() ? last_frame_ + 1 : meta.time;
    }
    PostDownstream(MSG_SAMPLE, SampleToMessage(current_), 0);
}

void HLSSource::TellMidway(const HLS::StreamSampleRecord& record) {
    if (begun_after_unread_ || std::exchange(midway_told_, true)) return;
    // Once, naming the segment; the frames are told lost one by one.
    HLS::StreamSegmentError* report =
        HLS::MakeSegmentError(HLS::kBeginsMidway, 2, 0,
                              record.segment ? record.segment->start_time : 0.0, record.segment);
    if (!PostUpstream(MSG_SEGMENT_ERROR, reinterpret_cast<uint64_t>(report), clip_))
        report->Release();
}

void HLSSource::PostLostPictures(int64_t from, int64_t to) {
    for (int64_t index = from; index < to; ++index) {
        // Pictures that will never come: readers move past them, the decoder takes
        // nothing from them.
        PipelineSampleHandle lost;
        SampleMeta_I& meta = MetaOf(lost.Get());
        meta.flags = SAMPLE_COUNTED | SAMPLE_DURATION | SAMPLE_FILLER;
        meta.index = index;
        meta.time = index * frame_duration_100ns_;
        meta.duration = frame_duration_100ns_;
        PostDownstream(MSG_SAMPLE, SampleToMessage(lost), 0);
    }
}

void HLSSource::PostRepeats(int64_t from, int64_t to, int64_t key) {
    for (int64_t index = from; index < to; ++index) {
        PipelineSampleHandle repeat;
        SampleMeta_I& meta = MetaOf(repeat.Get());
        meta.flags =
            SAMPLE_COUNTED | SAMPLE_DURATION | SAMPLE_FILLER | SAMPLE_REPEAT | SAMPLE_FIRST_DEP;
        meta.index = index;
        meta.firstDependency = key;
        meta.time = index * frame_duration_100ns_;
        meta.duration = frame_duration_100ns_;
        PostDownstream(MSG_SAMPLE, SampleToMessage(repeat), 0);
    }
}

void HLSSource::FillToToldEnd() {
    const int64_t told = told_length_.load();
    // The sound's caches answer silence to the told end already.
    if (!IsVideo() || told <= 0 || frame_duration_100ns_ <= 0) return;
    // The host is told of each frame that starts 0.6 of a frame or more before the end.
    const int64_t frames = (told + frame_duration_100ns_ * 2 / 5) / frame_duration_100ns_;
    const int64_t from = continuity_.Expected() >= 0 ? continuity_.Expected() : last_frame_ + 1;
    if (from >= frames) return;
    PostLostPictures(from, frames);
    last_frame_ = frames - 1;
    last_start_ = last_frame_ * frame_duration_100ns_;
}

void HLSSource::NalUnitParsed(int32_t, uint8_t nal_ref_idc, uint8_t nal_unit_type) {
    constexpr uint8_t kSlice = 1, kIdrSlice = 5;
    nal_referenced_ = (nal_unit_type == kSlice || nal_unit_type == kIdrSlice) && nal_ref_idc != 0;
    if (nal_referenced_) referenced_ = true;
}

void HLSSource::SequenceParametersParsed(int32_t, const MPEG::AVCSequenceParameters& sps) {
    max_frame_num_ = uint64_t(1) << (sps.log2_max_frame_num_minus4 + 4);
}

void HLSSource::RecoveryPointParsed(int32_t, const MPEG::AVCRecoveryPoint& point) {
    // Only the sample's first picture says where decoding may start.
    if (pictures_begun_ > 0) return;
    recovery_point_ = true;
    recovery_frames_ = point.recovery_frame_cnt;
}

void HLSSource::SliceHeaderParsed(int32_t, const MPEG::AVCSliceHeader& slice) {
    // A picture's first slice: the sample's first picture is the one decoding starts at.
    if (slice.first_mb_in_slice == 0) ++pictures_begun_;
    // Every reference picture of the sample is decoded: the next picture refers on from
    // the last of them.
    if (nal_referenced_) sample_reference_num_ = slice.frame_num;
    if (pictures_begun_ > 1) return;
    if (!slice_seen_) frame_num_ = slice.frame_num;
    slice_seen_ = true;
    const int32_t t = slice.slice_type;
    if (t != 2 && t != 4 && t != 7 && t != 9) all_intra_ = false;
}

void HLSSource::UserDataUnregisteredParsed(int32_t, const uint8_t* uuid, int32_t length) {
    frame_metadata_.Begin(uuid, length);
}

void HLSSource::UserDataBytesParsed(int32_t position, const uint8_t*, const uint8_t* bytes,
                                    int32_t count) {
    frame_metadata_.Append(MapPosition(position), bytes, count);
}

void HLSSource::SetStartTimecode(const TK::Timecode& timecode) {
    TK::CSGuard hold(set_lock_);
    if (!stream_set_) stream_set_.Instantiate();
    StreamProperties_Env video;
    if (!stream_set_->FindStream(MEDIA_VIDEO, 0, video)) return;
    // The record is shared (with this node's properties, with whoever took the set):
    // the timecode goes onto a copy, which takes the record's place in a new set.
    video.SetTimecode(timecode);
    StreamSet_Env set;
    set.Instantiate();
    for (const int32_t kind : {MEDIA_VIDEO, MEDIA_AUDIO, MEDIA_DATA}) {
        StreamProperties_Env stream;
        for (uint32_t n = 0; stream_set_->FindStream(kind, n, stream); ++n)
            set.AddStream(kind == MEDIA_VIDEO && n == 0 ? video : stream);
    }
    stream_set_ = set;
}

void HLSSource::HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) {
    result = Result::kSuccess;
    switch (type) {
        case MSG_PROPERTIES_REQUEST: {
            StreamProperties_Env copy = properties_;
            StreamProperties_I& p = copy.Writable();
            p.tag = static_cast<int32_t>(clip_);
            p.trackNumber = kind_ == KIND_AUDIO ? audio_number_ + 1 : p.trackNumber;
            PostDownstream(MSG_PROPERTIES, copy.ToMessage(),
                           reinterpret_cast<uint64_t>(configuration_));
            return;
        }
        case MSG_STOP:
            bufferPool_->Stop();
            stopped_ = true;
            ReleaseLinks();
            held_buffer_ = nullptr;
            if (!standing_web_source_) PostUpstream(MSG_SOURCE_STOPPED, clip_, 0);
            StreamSource::HandleMessage(result, type, p1, p2);
            return;
        case MSG_START:
        case MSG_RESUME:
            if (!stopped_ && manager_) manager_->Resume();
            return;
        case MSG_ACCELERATE:
            if (!stopped_ && manager_) manager_->SetRate(IsVideo() ? video_rate_ : audio_rate_);
            return;
        case MSG_DECELERATE:
            if (!stopped_ && manager_) manager_->SetRate(1.05);
            return;
        case MSG_PAUSE:
            if (!stopped_ && manager_) manager_->Pause();
            return;
        case MSG_SEEK: {
            if (stopped_ || !manager_) return;
            {
                TK::CSGuard hold(seek_lock_);
                ++pending_seeks_;
            }
            const auto position = static_cast<int64_t>(p2);
            if (IsVideo()) {
                key_seen_ = false;
                {
                    TK::CSGuard hold(seek_lock_);
                    seek_target_ = position;
                }
                manager_->Seek(static_cast<double>(position) *
                               static_cast<double>(frame_duration_) /
                               static_cast<double>(timescale_));
            } else {
                manager_->Seek(static_cast<double>(position) / static_cast<double>(kTicks));
            }
            return;
        }
        case MSG_SOURCE_QUERY_238:
            return;
        case MSG_FIRST_TIMECODE: {
            TK::Timecode timecode;
            timecode.Handle() = TK::Ptr<TK::AllocTimecode_Impl>::Adopt(
                reinterpret_cast<TK::AllocTimecode_Impl*>(p1));
            SetStartTimecode(timecode);
            return;
        }
        default:
            StreamSource::HandleMessage(result, type, p1, p2);
            return;
    }
}

}  // namespace DPIPEL
