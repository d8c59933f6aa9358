// Frame, audio and timecode delivery: the video and audio parts of the file
// information and the selectors 45, 46, 47, 5, 25, 49 and 52.
#include <cmath>
#include <cstring>
#include <limits>

#include "importer/front/async_video.h"
#include "importer/front/ingestor.h"
#include "toolkit/utf.h"

namespace PRIM {

namespace {

using namespace DPIPEL;
using DPIPEL::Result::kSuccess;

bool Turned(const StreamProperties_I& p) {
    return p.Has(PROP_ORIENTATION) && (p.orientation == 1 || p.orientation == 3);
}

// Success also means that `out` holds an object, so callers read through it without another null
// test.
bool FirstStream(ClipRecord& clip, int32_t kind, StreamProperties_Env& out) {
    return clip.streams && clip.streams->FindStream(kind, 0, out) && out.Get() != nullptr;
}

}  // namespace

// Only stream 0 of a clip with pictures reports video; any other open answers success with
// `hasVideo` 0. Besides the record this sets the open's `ticksPerFrame`, which VideoOf copies into
// its setup and GetFrame divides by, so it has to run before frames are asked for.
uint32_t ingestor::GetVideoInfo(OpenFileData* data, ClipRecord& clip, hostsdk::FileInfoRecord* r) {
    StreamProperties_Env video;
    if (data->streamIndex != 0 || clip.videoCount == 0) {
        r->hasVideo = 0;
        StreamProperties_Env audio;
        // An audio stream's edit rate and scale travel in the bits 0x4000000
        // and 0x8000000.
        if (FirstStream(clip, MEDIA_AUDIO, audio) && audio->Has(PROP_TIMECODE_RATE) &&
            audio->Has(PROP_TIMECODE_DROP_FRAME)) {
            r->rate = audio->timecodeRate;
            r->scale = audio->timecodeDropFrame;
        }
        return kSuccess;
    }
    if (!FirstStream(clip, MEDIA_VIDEO, video)) return DPIPEL::Result::kMissingInformation;
    const StreamProperties_I& p = *video;
    const uint64_t needed = PROP_WIDTH | PROP_HEIGHT | PROP_ASPECT_NUMERATOR |
                            PROP_ASPECT_DENOMINATOR | PROP_SAMPLE_DURATION;
    // Every field read below without its own test is covered here, and a duration of 0 or less is
    // refused before a rate is made from it.
    if ((p.presence & needed) != needed || p.sampleDuration <= 0) {
        return DPIPEL::Result::kMissingInformation;
    }
    const bool alpha = p.Has(PROP_ALPHA) && p.alpha != 0;
    r->hasVideo = 1;
    r->subType = hostsdk::FourCC('R', 'A', 'W', ' ');
    // Orientations 1 and 3 swap the sides: a 1920 by 1080 stream is reported as 1080 by 1920.
    // GetFrameSize does the same, so the two answers agree.
    r->width = Turned(p) ? p.height : p.width;
    r->height = Turned(p) ? p.width : p.height;
    r->depth = alpha ? 32 : 24;
    r->byte22 = alpha ? 1 : 5;
    r->byte18 = 0;
    r->word31 = 0;
    r->aspectNumerator = p.aspectNumerator;
    r->aspectDenominator = p.aspectDenominator;
    const RateScale rs = RateFromFrameDuration(p.sampleDuration);
    r->rate = rs.rate;
    r->scale = rs.scale;
    StreamSource* source = clip.slots[0].source;
    int64_t count = 0;
    int64_t ms = 0;
    // A frame count is exact and is preferred; the length in milliseconds is the fallback. If
    // neither is known, both fields keep what the record held. The duration is in units of 1/rate
    // second, so 100 frames at 30000/1001 make 100100.
    if (source != nullptr && source->GetFrameCount(count)) {
        r->frameCount = count;
        r->duration = int32_t(count * rs.scale);
    } else if (source != nullptr && source->GetDuration(ms) && rs.rate > 0) {
        // The same rounding as in DurationFromMilliseconds. At 25/1 the addition is 16 ms, so 990
        // ms counts as 25 frames and not 24.
        const int64_t extra = int32_t(rs.scale * 400) / rs.rate;
        const int64_t t = ((ms + extra) * rs.rate * rs.scale) / (int64_t(rs.scale) * 1000);
        r->duration = int32_t(t);
        r->frameCount = t / rs.scale;
    }
    // The debug switch makes a finished clip seem to grow. At 25/1 the step is 250, so a longer
    // clip is shown as 250, then 500, then 750, one step per call, until its real duration is
    // reached. The growth record kept under the path carries the value from one call to the next.
    if (config_.GetDebugForceActive() != 0 && rs.scale > 0) {
        GrowthRecord* growth = nullptr;
        files_.SendPath(MSG_FM_GET_GROWTH, clip.hostPath, reinterpret_cast<uint64_t>(&growth));
        const int32_t step = rs.rate * 10 / rs.scale;
        if (growth == nullptr) {
            growth = new GrowthRecord{step, r->duration};
            files_.SendPath(MSG_FM_SET_GROWTH, clip.hostPath, reinterpret_cast<uint64_t>(growth));
        }
        r->duration = growth->shown;
        growth->shown = std::min(growth->shown + step, growth->real);
    }
    hostsdk::Ticks perSecond = 0;
    if (timeSuite_ != nullptr) timeSuite_->GetTicksPerSecond(&perSecond);
    // Multiplying before dividing keeps the precision of rates such as 30000/1001. Without a time
    // suite `perSecond` is 0 and so is the result, which GetFrame takes as a sign not to fetch.
    if (rs.rate > 0) data->ticksPerFrame = int64_t(rs.scale) * perSecond / rs.rate;
    return kSuccess;
}

// Slot 0 holds the picture, so audio stream 0 uses slot 1. GetAudioInfo reports this length and
// GetAudio passes it to the adapter as the known end; keeping both on this one method makes them
// agree. -1 means that no audio length can be given, while 0 is a valid length.
int64_t ingestor::AudioFrames(ClipRecord& clip, int32_t streamIndex, StreamProperties_Env* found) {
    const int32_t slot = streamIndex + 1;
    if (clip.audioCount == 0 || slot < 1 || slot >= ClipRecord::kSlots) return -1;
    int64_t a = 0;
    if (StreamSource* source = clip.slots[slot].source) source->GetDuration(a);
    StreamProperties_Env audio;
    if (!clip.streams || !clip.streams->FindStream(MEDIA_AUDIO, uint32_t(streamIndex), audio) ||
        !audio->Has(PROP_SAMPLE_RATE) || !audio->Has(PROP_CHANNELS)) {
        return -1;
    }
    StreamProperties_Env video;
    int64_t v = 0;
    if (clip.videoCount > 0 && FirstStream(clip, MEDIA_VIDEO, video) &&
        video->Has(PROP_SAMPLE_DURATION) && clip.slots[0].source != nullptr &&
        clip.slots[0].source->GetDuration(v)) {
        // A growing presentation's playlists are written each on its own: the sound's may
        // list less than the picture's yet. While it may grow it is as long as the picture,
        // and the sound past its listing is waited for as pictures are (within the stall
        // time-out, whose report tells what did not come).
        // Sound cut apart from the picture (at AAC frames, a first segment's priming) ends
        // within a few frames of it; a listing behind the picture's lacks a whole segment,
        // and segments last about their target duration, a whole second at least.
        constexpr int64_t kListingBehindMs = 500;
        const StreamSource* sound = clip.slots[slot].source;
        // The huge value only makes the picture's length win in AudioMilliseconds. With a picture
        // of 10000 ms at 25/1, sound listed to 4000 ms is reported as 10016 ms, but sound listed
        // to 9700 ms is within the margin and stays 9700.
        if (sound != nullptr && sound->MayGrow() && a + kListingBehindMs < v)
            a = std::numeric_limits<int64_t>::max();
        a = AudioMilliseconds(a, v, RateFromFrameDuration(video->sampleDuration));
    }
    if (found) *found = audio;
    // Milliseconds become sample frames: 10016 ms at 48000 Hz is 480768.
    return audio->sampleRate * a / 1000;
}

// Answers 19 when AudioFrames finds no usable audio, and then leaves the record as it was.
uint32_t ingestor::GetAudioInfo(OpenFileData* data, ClipRecord& clip, hostsdk::FileInfoRecord* r) {
    StreamProperties_Env audio;
    const int64_t frames = AudioFrames(clip, data->streamIndex, &audio);
    if (frames < 0) return 19;
    r->hasAudio = 1;
    r->channels = audio->channels;
    r->sampleRate = float(audio->sampleRate);
    r->sampleType = 3;
    r->sampleFrames = frames;
    return kSuccess;
}

// A still image gives its own size; other clips give that of their first video stream, with the
// sides swapped if it is turned.
uint32_t ingestor::GetFrameSize(hostsdk::FrameSizeRecord* record) {
    if (record == nullptr) return DPIPEL::Result::kBadArgument;
    std::lock_guard<std::recursive_mutex> selector(selectorLock_);
    ClipRecord* clip = FindClip(DataOf(record->privateData));
    if (clip == nullptr) return DPIPEL::Result::kUnknownSession;
    int32_t w = 0, h = 0;
    if (clip->stillImage == 1) {
        w = clip->image.width;
        h = clip->image.height;
    } else {
        StreamProperties_Env video;
        if (!FirstStream(*clip, MEDIA_VIDEO, video) || !video->Has(PROP_WIDTH) ||
            !video->Has(PROP_HEIGHT)) {
            return DPIPEL::Result::kMissingInformation;
        }
        w = Turned(*video) ? video->height : video->width;
        h = Turned(*video) ? video->width : video->height;
    }
    // There is one size, at index 0. The test comes after the lookups, so a clip without a usable
    // size reports that error whatever the index.
    if (record->sizeIndex != 0) return 5;
    record->width = w;
    record->height = h;
    return kSuccess;
}

// Makes the slot's video on first use and returns the same one afterwards. The setup is a
// snapshot: a later change to the open's `ticksPerFrame` does not reach a video already made.
// Callers hold `selectorLock_`, which keeps two threads from each making one.
AsyncVideo* ingestor::VideoOf(OpenFileData* data, ClipRecord& clip) {
    const int32_t s = data->streamIndex;
    if (s < 0 || s >= ClipRecord::kSlots) return nullptr;
    ClipStream& slot = clip.slots[s];
    if (slot.video == nullptr) {
        AsyncVideo::Setup setup;
        setup.configuration = &config_;
        setup.output = slot.output;
        setup.importerId = data->importerId;
        setup.streamIndex = data->streamIndex;
        setup.ticksPerFrame = data->ticksPerFrame;
        setup.properties = slot.properties;
        setup.suites = FrameSuites{creatorSuite_, cacheSuite_, ppixSuite_};
        setup.notFoundDelayMs = config_.GetTuningDelayAiFrameNotFoundMS();
        // The callback keeps a plain `this`, so the video must not outlive the ingestor.
        setup.beforeAnswer = [this] { ShowSegmentReports(); };
        slot.video = new AsyncVideo(std::move(setup));
    }
    return slot.video;
}

// Hands the host a static entry point and the video as its context. Calling VideoOf here is
// normally what creates the video that GetFrame later looks for. For a stream index out of range
// the context is null though the answer is still success.
uint32_t ingestor::GetAsyncSource(hostsdk::AsyncSourceRecord* record) {
    if (record == nullptr) return DPIPEL::Result::kBadArgument;
    std::lock_guard<std::recursive_mutex> selector(selectorLock_);
    OpenFileData* data = DataOf(record->privateData);
    ClipRecord* clip = FindClip(data);
    if (clip == nullptr) return DPIPEL::Result::kUnknownSession;
    record->entry = &AsyncVideo::Request;
    record->context = VideoOf(data, *clip);
    return kSuccess;
}

// The synchronous way to a picture: create a host frame, then let the stream's video fill it.
// `selectorLock_` is taken before `clipLock_`, as in DrawStillImage; taking them the other way
// round elsewhere could deadlock. Both stay held during the fetch, so other calls that need them
// wait.
uint32_t ingestor::GetFrame(hostsdk::FrameRecord* record) {
    if (record == nullptr) return DPIPEL::Result::kBadArgument;
    std::lock_guard<std::recursive_mutex> selector(selectorLock_);
    std::lock_guard<std::recursive_mutex> table(clipLock_);
    if (DataOf(record->privateData) == nullptr) record->privateData = NewOpenData();
    OpenFileData* data = DataOf(record->privateData);
    ClipRecord* clip = FindClip(data);
    if (clip == nullptr) return kSuccess;
    hostsdk::HostFrame frame = nullptr;
    if (record->request != nullptr && creatorSuite_ != nullptr) {
        const hostsdk::FrameRect bounds{0, 0, record->request->width, record->request->height};
        creatorSuite_->CreateFrame(&frame, 1, record->request->pixelFormat, &bounds);
    }
    if (record->outFrame != nullptr) *record->outFrame = frame;
    const int32_t s = data->streamIndex;
    // The frame has already been handed over, so on this way out the host keeps it as CreateFrame
    // made it. The test on `ticksPerFrame` also guards the division below.
    if (frame == nullptr || data->ticksPerFrame <= 0 || s < 0 || s >= ClipRecord::kSlots) {
        return kSuccess;
    }
    // With async delivery disabled the host may never have asked for the async source, so the
    // video is made here. Otherwise a missing video ends the call below with success.
    if (config_.GetDebugDisableAsync() != 0) VideoOf(data, *clip);
    AsyncVideo* video = clip->slots[s].video;
    if (video == nullptr) return kSuccess;
    // Integer division maps any time within a frame to that frame: with 1000 ticks per frame, time
    // 2500 asks for frame 2.
    if (const uint32_t fetched = video->FetchFrame(record->time / data->ticksPerFrame, frame, 2000);
        fetched != 0) {
        // A frame that has not come is no frame: the host is told and asks
        // again, and gets it once it has arrived, never a black stand-in. One past
        // the stream's end is said to be so: asking again would bring nothing.
        if (ppixSuite_ != nullptr) ppixSuite_->Dispose(frame);
        // The host was given this handle above, so it must be cleared once the frame is disposed
        // of, or the host would use a dead frame.
        if (record->outFrame != nullptr) *record->outFrame = nullptr;
        return fetched == DPIPEL::Result::kReadPastEos ? fetched : hostsdk::kImportFrameNotReady;
    }
    return kSuccess;
}

// Needs an open still image with both data and a renderer; otherwise it answers 0 and draws
// nothing. The locks are held through the drawing because the renderer reads the clip's own bytes.
uint32_t ingestor::DrawStillImage(hostsdk::StillImageRecord* record) {
    if (record == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> selector(selectorLock_);
    std::lock_guard<std::recursive_mutex> table(clipLock_);
    ClipRecord* clip = FindClip(DataOf(record->privateData));
    if (clip == nullptr || clip->stillImage != 1 || clip->image.Data() == nullptr ||
        !clip->image.renderer) {
        return 0;
    }
    const int32_t format = record->pixelFormat == hostsdk::kPixelFormatBgra ? 2 : 1;
    // The cast through uint32_t keeps a negative `value44` from being sign-extended to 64 bits: -1
    // is passed as 4294967295.
    return clip->image.renderer->Render(clip->image.Data(), clip->image.Length(),
                                        record->destination, size_t(uint32_t(record->value44)),
                                        record->value4, record->value8, record->rowBytes, format);
}

// The locks cover only the lookup. They are released before the adapter reads, so a read that
// waits for sound does not hold up the other selectors.
uint32_t ingestor::GetAudio(hostsdk::AudioRecord* record) {
    if (record == nullptr) return DPIPEL::Result::kBadArgument;
    AudioAdapter* adapter = nullptr;
    int64_t known = -1;
    {
        std::lock_guard<std::recursive_mutex> selector(selectorLock_);
        OpenFileData* data = DataOf(record->privateData);
        ClipRecord* clip = FindClip(data);
        if (clip == nullptr) return DPIPEL::Result::kUnknownSession;
        const int32_t s = data->streamIndex + 1;
        if (s < 1 || s >= ClipRecord::kSlots) return DPIPEL::Result::kBadStreamIndex;
        ClipStream& slot = clip->slots[s];
        if (slot.audio == nullptr) slot.audio = new AudioAdapter(slot.output, slot.properties);
        adapter = slot.audio;
        // Worked out again on each call, so the end moves along while a clip grows.
        known = AudioFrames(*clip, data->streamIndex);
    }
    uint32_t result = kSuccess;
    bool ended = false;
    adapter->GetAudio(result, record->position, record->count, record->buffers, known, &ended);
    // The report that ended the stream comes before the silence past its end.
    if (ended) ShowSegmentReports();
    return result;
}

// Peaks are not measured from the sound: the arrays get zeros, or a sine pattern when `peakMode`
// is 1. Calls that cannot be served also answer success and leave the arrays alone.
uint32_t ingestor::GetPeakAudio(hostsdk::PeaksRecord* record) {
    if (record == nullptr) return kSuccess;
    std::lock_guard<std::recursive_mutex> selector(selectorLock_);
    OpenFileData* data = DataOf(record->privateData);
    ClipRecord* clip = FindClip(data);
    if (clip == nullptr) return kSuccess;
    const int32_t s = data->streamIndex + 1;
    if (s < 1 || s >= ClipRecord::kSlots) return kSuccess;
    const ClipStream& slot = clip->slots[s];
    const StreamProperties_I* p = slot.properties.Get();
    if (p == nullptr || !p->Has(PROP_CHANNELS) || record->maximum == nullptr ||
        record->minimum == nullptr) {
        return kSuccess;
    }
    for (int32_t c = 0; c < p->channels; ++c) {
        float* maximum = record->maximum[c];
        float* minimum = record->minimum[c];
        if (maximum == nullptr || minimum == nullptr) continue;
        for (int32_t j = 0; j < record->count; ++j) {
            if (slot.peakMode == 1) {
                // Each peak stands for 256 samples and the pattern repeats every 48000. Position 0
                // gives 0.5 and -0.5, position 12000 about 1 and 0, and position 36000 about 0 and
                // -1.
                const int64_t position = record->start + 256 * int64_t(j);
                const double x = (std::sin((double(position % 48000) / 48000.0) * 6.283) + 1) * 0.5;
                maximum[j] = float(x);
                minimum[j] = float(x - 1);
            } else {
                maximum[j] = 0;
                minimum[j] = 0;
            }
        }
    }
    return kSuccess;
}

// The answer is 12 until a timecode is found. The fields are cleared before the first lookup, so a
// failed call leaves no values from an earlier one; a null record returns before that.
uint32_t ingestor::GetTimecode(hostsdk::TimecodeRecord* record) {
    if (record == nullptr) return 12;
    std::memset(record->text, 0, sizeof record->text);
    record->rate = 0;
    record->scale = 0;
    record->byte42 = 0;
    record->byte108 = 0;
    record->value60 = 0;
    std::memset(record->trackName, 0, sizeof record->trackName);
    std::memset(record->reelName, 0, sizeof record->reelName);
    record->valid = 0;
    std::lock_guard<std::recursive_mutex> selector(selectorLock_);
    OpenFileData* data = DataOf(record->privateData);
    ClipRecord* clip = FindClip(data);
    if (clip == nullptr || clip->stillImage == 1) return 12;
    uint32_t answer = 12;
    const auto fromVideo = [&](bool names) {
        StreamProperties_Env video;
        if (!FirstStream(*clip, MEDIA_VIDEO, video) || !video->Has(PROP_TIMECODE)) return false;
        const TK::Timecode& tc = video->startTimecode;
        const std::string text = FormatTimecode(tc);
        std::snprintf(record->text, sizeof record->text, "%s", text.c_str());
        const bool drop = tc.Get() != nullptr && tc.IsDropFrame();
        const int32_t fps = tc.Get() != nullptr ? int32_t(tc.GetFrameRate()) : 0;
        // A drop-frame rate of 30 becomes 30000/1001, while a plain 25 stays 25/1. An edit rate in
        // the stream replaces this pair, but only if both its parts are present.
        record->rate = drop ? fps * 1000 : fps;
        record->scale = drop ? 1001 : 1;
        if (video->Has(PROP_EDIT_RATE_NUMERATOR) && video->Has(PROP_EDIT_RATE_DENOMINATOR)) {
            record->rate = video->editRateNumerator;
            record->scale = video->editRateDenominator;
        }
        if (names) {
            const char16_t track[] = u"ZEL Timecode";
            // `sizeof track` counts bytes and includes the closing zero: 13 units, 26 bytes.
            std::memcpy(record->trackName, track, sizeof track);
            const std::string reel =
                data->assetId != nullptr ? TK::Utf16ToUtf8(*data->assetId) : "";
            std::snprintf(record->reelName, sizeof record->reelName, "%s", reel.c_str());
        }
        return true;
    };
    // A clip with pictures uses only the video timecode. A clip with sound alone needs its rate,
    // scale and start timecode together, and otherwise tries the video properties without filling
    // in the track and reel names.
    if (clip->videoCount > 0) {
        if (fromVideo(true)) answer = kSuccess;
    } else if (clip->audioCount > 0) {
        StreamProperties_Env audio;
        if (FirstStream(*clip, MEDIA_AUDIO, audio) && audio->Has(PROP_TIMECODE_RATE) &&
            audio->Has(PROP_TIMECODE_DROP_FRAME) && audio->Has(PROP_AUDIO_TIMECODE)) {
            const std::string text = FormatTimecode(audio->audioStartTimecode);
            std::snprintf(record->text, sizeof record->text, "%s", text.c_str());
            record->rate = audio->timecodeRate;
            record->scale = audio->timecodeDropFrame;
            answer = kSuccess;
        } else if (fromVideo(false)) {
            answer = kSuccess;
        }
    }
    // Valid only with a timecode: a clip without one says so.
    record->valid = answer == kSuccess ? 1 : 0;
    return answer;
}

}  // namespace PRIM
