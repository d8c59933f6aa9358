#pragma once
// What a rendition's stream manager offers its owner (the HLS source node): segments
// turned into timed samples on the manager's own thread, the messages it sends and
// their records, and the inspectors that read a rendition's format before decoding.

#include <cstdint>
#include <string>
#include <vector>

#include "importer/base/counted_bytes.h"
#include "importer/hls/rate_findings.h"
#include "importer/net/counted.h"
#include "importer/net/segment_source.h"
#include "toolkit/message_queue.h"
#include "toolkit/stream_buffer.h"

namespace HLS {

class SessionManager_Impl;

// Messages a stream manager posts or sends to its own queue.
constexpr std::int32_t MSG_STREAM_PAUSE = 503;
constexpr std::int32_t MSG_STREAM_RESUME = 504;
constexpr std::int32_t MSG_STREAM_RATE = 505;  // p1: the rate's bits (double)
constexpr std::int32_t MSG_STREAM_SEEK = 506;  // p1: the time's bits (double, seconds)

// Messages to the owner, all sent synchronously.
// 507: a seek has dropped all assembled data (no parameter).
constexpr std::int32_t MSG_STREAM_FLUSHED = 507;
// 509: p1 is a TK::StreamBuffer_Impl::Handle*; the owner stores a referenced, empty
// buffer there or leaves it empty (the bytes are then dropped).
constexpr std::int32_t MSG_STREAM_NEED_BUFFER = 509;
// 510: p1 is a StreamSampleRecord*; an all-zero record ends the stream.
constexpr std::int32_t MSG_STREAM_SAMPLE = 510;
// 511 / 512: p1 is a DPIPEL::CountedBytes* (SPS then PPS bytes, or the 2-byte
// AudioSpecificConfig); the owner receives the only reference.
constexpr std::int32_t MSG_STREAM_VIDEO_CONFIG = 511;
constexpr std::int32_t MSG_STREAM_AUDIO_CONFIG = 512;
// 513: p1 is a StreamSegmentError* whose only reference passes to the owner.
constexpr std::int32_t MSG_STREAM_SEGMENT_ERROR = 513;
// 514: every listed segment of a growing playlist is delivered and the manager waits
// for more (p1 0); told once per wait. With p1 kLateSegment: the manager waits for a
// segment still downloading, and every picture sent shows before every one not yet sent,
// so the decoder may give out all it holds and decode on later from what it was fed.
constexpr std::int32_t MSG_STREAM_AWAITS_GROWTH = 514;
// 515: the playlist grew, or the segment came, after MSG_STREAM_AWAITS_GROWTH: samples
// follow (p1 as the wait's).
constexpr std::int32_t MSG_STREAM_GROWS = 515;
constexpr std::uint64_t kLateSegment = 1;

// 516: p1 is a StreamSegmentError* (code kSegmentLate) that the manager keeps: an owner
// that passes it on takes a reference of its own. The manager has waited a few seconds
// for a segment still downloading and goes on waiting; told once a wait, on the thread
// that waits. Not a failure: nothing is lost by it.
constexpr std::int32_t MSG_STREAM_SEGMENT_LATE = 516;

// Construction options of a stream manager.
constexpr std::uint32_t kStreamPrepare = 0x1;   // read the format and duration at Start
constexpr std::uint32_t kStreamNoPacing = 0x2;  // deliver as fast as the owner takes

// Result codes of managers and inspectors.
constexpr std::uint32_t kStreamSuccess = 0x20000000u;
constexpr std::uint32_t kBadInitSection = 0xB2E70004u;     // "Unable to parse media header"
constexpr std::uint32_t kSegmentLoadFailed = 0xB2E70005u;  // "HLS Segment load failed"
constexpr std::uint32_t kUnsupportedMedia = 0xB2E70006u;   // "Unsupported media type"
// Video that is not H.264, refused by name (a presentation with such video is not
// opened as sound only).
constexpr std::uint32_t kVideoHevc = 0xB2E70020u;
constexpr std::uint32_t kVideoMpeg2 = 0xB2E70021u;
constexpr std::uint32_t kVideoMpeg1 = 0xB2E70022u;
constexpr std::uint32_t kVideoMpeg4Part2 = 0xB2E70023u;
constexpr std::uint32_t kVideoAv1 = 0xB2E70024u;
constexpr std::uint32_t kVideoVp9 = 0xB2E70025u;
constexpr std::uint32_t kVideoVvc = 0xB2E70026u;
constexpr std::uint32_t kVideoOther = 0xB2E70027u;
// Neither the playlist nor the stream's timing gives a supported frame rate.
constexpr std::uint32_t kNoFrameRate = 0xB2E70028u;
// Not a failure but a notice for the user: the video segments carry sound that is not
// read, as only an AUDIO rendition's sound is.
constexpr std::uint32_t kMuxedSoundNotRead = 0xB2E70029u;
// The open's waits that ran out: for the first picture (its segments' downloads, within
// HTTP/TransferTimeoutSeconds, then its decoding), each named by what it still waited on
// (a segment still downloading; no picture read from segments that had come; pictures
// with the decoder, none given out), and for the pipeline's answer to the open's
// announcement.
constexpr std::uint32_t kFirstPictureLate = 0xB2E700A1u;
constexpr std::uint32_t kFirstPictureUnread = 0xB2E700A6u;
constexpr std::uint32_t kFirstPictureUndecoded = 0xB2E700A7u;
constexpr std::uint32_t kPipelineUnanswered = 0xB2E700A2u;
// A segment a reader waits for has not come within kLateSegmentAfter: a notice for the
// user, not a failure (MSG_STREAM_SEGMENT_LATE).
constexpr std::uint32_t kSegmentLate = 0xB2E700A3u;
// True for a report that tells the user what the import does rather than what it lost.
constexpr bool IsNoticeReport(std::uint32_t code) {
    return code == kSegmentLate;
}
// True for the codes above that refuse a presentation with video in it.
constexpr bool IsVideoRefusal(std::uint32_t code) {
    return code >= kVideoHevc && code <= kNoFrameRate;
}
// Segments that came but cannot be read, refused by what they are not.
constexpr std::uint32_t kNotTransportStream = 0xB2E70035u;
constexpr std::uint32_t kInitSectionUnreadable = 0xB2E70036u;
constexpr std::uint32_t kMediaSegmentUnreadable = 0xB2E70037u;
// A segment whose media ends before the next one's begins (a file cut short): what lies
// between is lost.
constexpr std::uint32_t kMediaEndsEarly = 0xB2E70065u;
// Units a segment's timestamps leave room for are missing (an encoder that dropped
// pictures or sound): the frames they would fill are lost.
constexpr std::uint32_t kUnitsMissing = 0xB2E7006Au;
// The clip's last segment ends inside a unit, short of its listed end (a file cut short):
// the frames after it are lost.
constexpr std::uint32_t kLastSegmentCut = 0xB2E7006Bu;
// The first video segment read carries no H.264 sequence parameter set (an encoder that
// wrote them only before its first picture, in a segment the playlist marks as a gap):
// the pictures' size is unknown and none can be decoded.
constexpr std::uint32_t kNoSequenceParameters = 0xB2E7006Cu;
// The picture begins mid-way (a recording taken up at any packet): the pictures before its
// first random access point refer to pictures never read, and their frames are lost.
constexpr std::uint32_t kBeginsMidway = 0xB2E700BBu;
// A segment the playlist marks EXT-X-GAP: it is not fetched, its frames are lost.
constexpr std::uint32_t kSegmentMarkedGap = 0xB2E7006Fu;
// Pictures of a segment the decoder found damaged (slices it could not decode, concealed
// from their neighbours): their frames show the damage. The report names them.
constexpr std::uint32_t kPicturesDamaged = 0xB2E7007Au;
// True for a start failure whose text names its cause (facility 0x12E7 from 0x30 on:
// these and the playlist's refusals), so the owner passes it on as it is.
constexpr bool NamesItsCause(std::uint32_t code) {
    return (code & 0xFFFF0000u) == 0xB2E70000u && (code & 0xFFFFu) >= 0x30;
}
// True for the bytes of a transport stream: a sync byte every 188 bytes from one of
// the first 188 offsets, three packets long (or as many as the bytes hold).
bool LooksLikeTransportStream(const std::uint8_t* bytes, std::int64_t length);
// A server that sent nothing (or too little) within the download time-outs, and a
// byte range the server says lies past the end of its resource (HTTP 416).
constexpr std::uint32_t kServerTimedOut = 0xB2E70038u;
constexpr std::uint32_t kRangePastEnd = 0xB2E70039u;
// A first segment that could not be loaded: the download's own failure (libcurl's
// result or the HTTP status, whose texts name the cause) when it recorded one; the
// two above said in the user's terms.
constexpr std::uint32_t SegmentFailure(std::uint32_t recorded) {
    if (recorded == 0xB2E8001Cu) return kServerTimedOut;  // libcurl's operation time-out
    if (recorded == 0xB2E901A0u) return kRangePastEnd;    // HTTP 416
    if (NamesItsCause(recorded)) return recorded;         // the downloader's own cause
    const std::uint32_t facility = recorded & 0xFFFF0000u;
    return facility == 0xB2E80000u || facility == 0xB2E90000u ? recorded : kSegmentLoadFailed;
}
// True for a failure that names why the first segment did not come.
constexpr bool IsSegmentFailure(std::uint32_t code) {
    return code == kSegmentLoadFailed || code == kServerTimedOut || code == kRangePastEnd ||
           SegmentFailure(code) == code;
}
// Sound renditions whose coding is not decoded (only AAC is), refused by name: the
// source then takes another rendition, or imports the picture without sound.
constexpr std::uint32_t kSoundAc3 = 0xB2E70071u;
constexpr std::uint32_t kSoundEac3 = 0xB2E70072u;
constexpr std::uint32_t kSoundMpegAudio = 0xB2E70073u;  // MP3 (MPEG-1/2 audio)
constexpr std::uint32_t kSoundOther = 0xB2E70074u;
constexpr bool IsSoundCodingRefusal(std::uint32_t code) {
    return code >= kSoundAc3 && code <= kSoundOther;
}
// The refusal for a transport stream's stream_type when it is sound other than ADTS
// AAC, else 0 (ADTS AAC, or no sound at all).
std::uint32_t SoundRefusalOfStreamType(std::uint8_t stream_type);
// The same for a sample entry's four-character type and, for "mp4a", its esds
// objectTypeIndication.
std::uint32_t SoundRefusalOfSampleEntry(const std::uint8_t* type, std::uint8_t object_type);
// The refusal for a transport stream's stream_type when it is video but not H.264,
// else 0.
std::uint32_t RefusalOfStreamType(std::uint8_t stream_type);
// The same for a sample entry's four-character type.
std::uint32_t RefusalOfSampleEntry(const std::uint8_t* type);

// One sample. The buffer is referenced for the duration of the send; an owner that
// keeps it takes its own reference. Times are 100 ns units.
// A picture sample's flags: how many pictures its bytes begin with that are decoded
// (others refer to them) but shown on no frame (a picture nearer to each frame near
// them shows there).
constexpr std::uint32_t kSampleHiddenMask = 0x7;
// And how many pictures that follow it in decoding lie before it on the time line (an
// open group's leading pictures, when it is a key picture; 0-7).
constexpr std::uint32_t kSampleLeadingShift = 4;
constexpr std::uint32_t kSampleLeadingMask = 0x70;

class Segment_Impl;

struct StreamSampleRecord {
    std::int64_t start = 0;
    // A picture lasting several frames shows on each of them (pictures further apart
    // than the frame grid's frames).
    std::int64_t duration = 0;
    TK::StreamBuffer_Impl* buffer = nullptr;
    std::uint32_t flags = 0;
    // No bytes: media the stream lacks (a segment that could not be loaded or was cut,
    // units its timestamps leave out): sound heard as silence of the duration, pictures
    // lost frames.
    bool silent = false;
    // The segment the unit's bytes begin in (null without bytes): what the decoder finds
    // in the picture is told against it.
    const Segment_Impl* segment = nullptr;

    bool IsEndOfStream() const {
        return start == 0 && duration == 0 && buffer == nullptr && flags == 0 && !silent;
    }
};

// A failed segment, reported and then skipped.
class StreamSegmentError : public Counted<int> {
public:
    std::uint32_t result = 0;
    std::u16string message;  // the status text of the result
    std::u16string detail;   // which stream, and where on the time line
    std::int32_t kind = 0;   // the stream's media kind and rendition index
    std::int32_t index = 0;
    double start = 0;  // seconds
    // A decoder's report (kPicturesDamaged): the frames it found damaged, ascending; shown
    // after the detail as "Damaged frames: 52, 57-60".
    std::vector<std::int64_t> frames;
};

// Tells `owner` (MSG_STREAM_SEGMENT_ERROR) that the first segment, at the start of the
// stream of `kind` and `index`, failed with `result`: the open's failure then names it.
void ReportFirstSegmentFailure(TK::IBaseMessageQueue* owner, std::uint32_t result,
                               std::int32_t kind, std::int32_t index, const Segment_Impl* segment);

// Tells `owner` (MSG_STREAM_SEGMENT_ERROR, code kNoFrameRate) why the picture of video
// stream `index` has no usable rate, naming what each source of one gave; `segment`, the
// first one read, when there is one.
void ReportNoFrameRate(TK::IBaseMessageQueue* owner, std::int32_t index, const Segment_Impl* segment,
                       const RateFindings& findings);

// The error record for a failed segment of the given media kind (1 audio, 2 video,
// 3 subtitle, 4 caption) and rendition index starting at `start` seconds, with one
// reference for the receiver. With the segment, the detail names it (its URI, and its
// byte range when it has one).
StreamSegmentError* MakeSegmentError(std::uint32_t result, std::int32_t kind, std::int32_t index,
                                     double start, const Segment_Impl* segment = nullptr);
// How a report's detail names a segment: " Segment: URI", with its byte range when it has
// one (range_length 0: the whole resource).
std::string SegmentNaming(const std::string& uri, std::uint64_t range_offset,
                          std::uint64_t range_length);

class SessionClient_Impl;

// Tells `owner` (MSG_STREAM_SEGMENT_LATE) of each wait of the reader of `client` for a
// segment still downloading that passes kLateSegmentAfter, until the reader leaves its
// session. Nothing with no owner.
void TellLateSegments(SessionClient_Impl& client, TK::IBaseMessageQueue* owner);

// The first segment with bytes to read from: the one at 0, or, past those the playlist
// marks EXT-X-GAP, the first after them (a gap at the start is a gap like any other).
// A segment that failed otherwise is given as it is; null when none follows.
void FirstSegmentPastGaps(ISegmentSource& source, SegmentRef_Env& out);

// A video rendition's frame grid taken from its variant's declared FRAME-RATE: the
// whole hundredths are truncated, then mapped to the rates the decoders are timed by.
struct FrameGrid {
    std::uint64_t numerator = 1;
    std::uint64_t denominator = 1;
};
// False for a missing variant, an absent rate or one that is not supported.
bool FrameGridFromDeclaredRate(double frame_rate, FrameGrid& grid);
// The supported grid a rate read from the stream (units per second over units per
// frame) stands for exactly; false for any other.
bool FrameGridFromRate(std::uint64_t numerator, std::uint64_t denominator, FrameGrid& grid);
bool FrameGridOfSession(const SessionManager_Impl* session, FrameGrid& grid);

class IVideoStreamInspector : public Counted<int> {
public:
    virtual void Inspect(std::uint32_t& result) = 0;
    // The coded picture size.
    virtual std::uint32_t GetWidth() = 0;
    virtual std::uint32_t GetHeight() = 0;
    // The size to present (cropped and aspect-corrected).
    virtual std::uint32_t GetDisplayWidth() = 0;
    virtual std::uint32_t GetDisplayHeight() = 0;
    // Units per second; 0 when unknown.
    virtual std::uint64_t GetTimeScale() = 0;
    virtual bool GetPixelAspectX(std::uint32_t& x) = 0;
    virtual bool GetPixelAspectY(std::uint32_t& y) = 0;
    // Units per frame; false (and 0) when unknown.
    virtual bool GetFrameDuration(std::uint64_t& duration) = 0;
    // Quarter turns, 0 to 3.
    virtual std::uint32_t GetRotation() = 0;
    // The picture size the decoder delivers: the coded size less the stream's crop.
    virtual std::uint32_t GetCroppedWidth() { return GetWidth(); }
    virtual std::uint32_t GetCroppedHeight() { return GetHeight(); }
    // True when the rendition's segments also carry sound.
    virtual bool CarriesSound() { return false; }
};

class IAudioStreamInspector : public Counted<int> {
public:
    virtual void Inspect(std::uint32_t& result) = 0;
    virtual std::uint64_t GetTimeScale() = 0;
    // Units per coded audio frame.
    virtual bool GetFrameDuration(std::uint64_t& duration) = 0;
    virtual std::uint32_t GetChannels() = 0;
    virtual std::uint32_t GetSampleRate() = 0;
    virtual std::uint32_t GetBitsPerSample() = 0;
    // True when the stream's frames carry ADTS headers.
    virtual bool IsADTS() = 0;
};

// A rendition's sample producer. Start comes first; Stop ends the thread. Reference
// counted; the last release destroys it.
class IStreamManager : public Counted<int> {
public:
    // The owner's queue receives every message above; it is not referenced. With
    // start_playing false the manager waits for Resume.
    virtual void Start(std::uint32_t& result, TK::IBaseMessageQueue* owner, bool start_playing) = 0;
    virtual void Stop() = 0;
    virtual void SetRate(double rate) = 0;
    // Seconds.
    virtual double GetDuration() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Returns once the seek has been handled (after MSG_STREAM_FLUSHED).
    virtual void Seek(double seconds) = 0;
    // A new inspector with one reference, for the caller.
    virtual IVideoStreamInspector* CreateVideoInspector() = 0;
    virtual IAudioStreamInspector* CreateAudioInspector() = 0;
};

// A double carried in a message parameter, and back.
std::uint64_t DoubleBits(double value);
double BitsDouble(std::uint64_t bits);

}  // namespace HLS
