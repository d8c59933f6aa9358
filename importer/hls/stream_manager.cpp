/*
 * Turns failures and late downloads into counted records that are sent to a stream's owner as
 * message parameters, and maps what a stream declares to a frame grid or a refusal code. The
 * reporting functions all build on MakeSegmentError and then adjust its message and detail. The
 * mapping functions keep no state: the grid lookups return false when nothing matches, and the
 * refusal lookups return 0 when they have no objection.
 */
#include "importer/hls/stream_manager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "importer/net/curl_downloader.h"
#include "importer/net/segment.h"
#include "importer/net/session_manager.h"
#include "importer/net/status_texts.h"
#include "toolkit/utf.h"

namespace HLS {

namespace {

const char* KindName(std::int32_t kind) {
    switch (kind) {
        case 1:
            return "Audio";
        case 2:
            return "Video";
        case 3:
            return "Subtitle";
        case 4:
            return "Caption";
        default:
            return "Unknown";
    }
}

// A download past its size limit ("Curl file size exceeded").
constexpr std::uint32_t kSizeLimitCode = 0xB2E8003Fu;

}  // namespace

// Returns a record holding one reference, which the caller must release or pass on. The segment
// may be null; the detail then gives the stream and start time without a URL.
StreamSegmentError* MakeSegmentError(std::uint32_t result, std::int32_t kind, std::int32_t index,
                                     double start, const Segment_Impl* segment) {
    ErrorMessages::RegisterImporterTables();
    auto* record = new StreamSegmentError();
    record->AddRef();
    record->result = result;
    record->kind = kind;
    record->index = index;
    record->start = start;
    // An unanswered revalidation names the file it asked about in its text.
    record->message = result == kRevalidationUnanswered && segment != nullptr && segment->uri
                          ? ErrorMessages::RevalidationUnanswered(segment->uri->Text())
                          : std::u16string(ErrorMessages::Lookup(result).CStr());
    char text[160];
    std::snprintf(text, sizeof text, "%s Stream %d. Segment PTS: %lf", KindName(kind),
                  static_cast<int>(index), start);
    // Widening char by char is enough because this text holds just ASCII: a fixed kind name and
    // numbers. The URI may hold more and goes through the UTF-8 conversion.
    for (const char* c = text; *c != '\0'; ++c) record->detail.push_back(char16_t(*c));
    if (segment != nullptr && segment->uri) {
        record->detail += TK::Utf8ToUtf16(
            SegmentNaming(segment->uri->Text(), segment->range_offset, segment->range_length));
    }
    // This must follow the naming above, since the finished detail is moved into the message.
    // Clearing it afterwards keeps the same text from appearing in both fields.
    if (result == kSizeLimitCode && segment != nullptr) {
        // The limit this download met and its size, with the stream, time and URL, on one
        // line.
        record->message = ErrorMessages::SizeLimitMet(false, segment->refused_bytes,
                                                      segment->refused_whole) +
                          u". " + record->detail;
        record->detail.clear();
    }
    return record;
}

std::string SegmentNaming(const std::string& uri, std::uint64_t range_offset,
                          std::uint64_t range_length) {
    // A URI is shown up to a length a reader takes in; one longer is cut, and says so.
    constexpr std::size_t kShown = 1024;
    std::string named = " Segment: " + uri.substr(0, kShown);
    if (uri.size() > kShown) named += "...";
    // The range is shown with its last byte included: offset 1000 and length 500 give "bytes
    // 1000-1499". A length of 0 stands for no range and adds nothing.
    if (range_length != 0) {
        named += " (bytes " + std::to_string(range_offset) + "-" +
                 std::to_string(range_offset + range_length - 1) + ")";
    }
    return named;
}

// The record is not released here: its reference goes with the message to the receiver. Without an
// owner or a segment nothing is allocated or sent.
void ReportFirstSegmentFailure(TK::IBaseMessageQueue* owner, std::uint32_t result,
                               std::int32_t kind, std::int32_t index, const Segment_Impl* segment) {
    if (owner == nullptr || segment == nullptr) return;
    StreamSegmentError* error = MakeSegmentError(result, kind, index, segment->start_time, segment);
    std::uint32_t ignored = 0;
    owner->Send(MSG_STREAM_SEGMENT_ERROR, reinterpret_cast<std::uint64_t>(error), 0, &ignored);
}

// Unlike the first-segment report, this one is sent even without a segment, with a start time of
// 0. The findings replace the looked-up message, while the detail still names the stream.
void ReportNoFrameRate(TK::IBaseMessageQueue* owner, std::int32_t index, const Segment_Impl* segment,
                       const RateFindings& findings) {
    if (owner == nullptr) return;
    StreamSegmentError* error =
        MakeSegmentError(kNoFrameRate, 2, index, segment ? segment->start_time : 0.0, segment);
    error->message = TK::Utf8ToUtf16(findings.Text());
    std::uint32_t ignored = 0;
    owner->Send(MSG_STREAM_SEGMENT_ERROR, reinterpret_cast<std::uint64_t>(error), 0, &ignored);
}

namespace {

// Sends the owner one notice a late wait, naming the segment, the stream and how long the
// frames that need it may still wait.
class LateSegmentTeller final : public ISegmentWaitListener {
public:
    // The queue is held by plain pointer, so it must outlive this listener, which the session
    // client shares.
    LateSegmentTeller(TK::IBaseMessageQueue* owner, std::int32_t kind, std::int32_t index)
        : owner_(owner), kind_(kind), index_(index) {}

    void SegmentIsLate(const Segment_Impl& segment, double waited) override {
        // Adopt takes over the reference MakeSegmentError made, and it is dropped when this method
        // returns. A receiver that keeps the notice after the Send needs a reference of its own.
        CountedRef<StreamSegmentError> notice = CountedRef<StreamSegmentError>::Adopt(
            MakeSegmentError(kSegmentLate, kind_, index_, segment.start_time, &segment));
        // One line, as the size-limit report: what happens, then which segment.
        notice->message = (segment.awaiting_cache_server.load()
                               ? ErrorMessages::SegmentLateOnCacheServer(waited)
                               : ErrorMessages::SegmentLate(waited)) +
                          u". " + notice->detail;
        notice->detail.clear();
        std::uint32_t ignored = 0;
        owner_->Send(MSG_STREAM_SEGMENT_LATE, reinterpret_cast<std::uint64_t>(notice.Get()), 0,
                     &ignored);
    }

private:
    TK::IBaseMessageQueue* owner_;
    std::int32_t kind_;
    std::int32_t index_;
};

}  // namespace

void TellLateSegments(SessionClient_Impl& client, TK::IBaseMessageQueue* owner) {
    // No listener is registered without an owner, which is why SegmentIsLate can use owner_
    // unchecked.
    if (owner == nullptr) return;
    client.TellWaitsTo(
        std::make_shared<LateSegmentTeller>(owner, client.MediaKind(), client.RenditionIndex()));
}

// Leaves in `out` the first segment that is not a gap, or nothing when the playlist holds none.
void FirstSegmentPastGaps(ISegmentSource& source, SegmentRef_Env& out) {
    source.SegmentAt(out, 0.0);
    // Each step goes one segment on: bounded by the playlist.
    while (out && out->gap) {
        SegmentRef_Env next;
        source.NextSegment(next, out->start_time);
        // A next segment that does not start later would keep the loop going round, so it is
        // dropped; `out` then becomes empty and the search ends.
        if (next && next->start_time <= out->start_time) next.Release();
        out = next;
    }
}

bool FrameGridFromDeclaredRate(double frame_rate, FrameGrid& grid) {
    // Film rates are timed as they are: a 23.976 stream timed at 25 would run fast
    // and place every picture on the wrong frame.
    static constexpr struct {
        std::int64_t whole;
        FrameGrid grid;
    } kGrids[] = {
        {23, {24000, 1001}}, {24, {24, 1}}, {25, {25, 1}},       {29, {30000, 1001}},
        {30, {30, 1}},       {50, {50, 1}}, {59, {60000, 1001}}, {60, {60, 1}},
    };
    // Written as a negated comparison so that NaN is refused too; the upper bound keeps the
    // conversion to an integer in range.
    if (!(frame_rate > 0.0) || frame_rate > 1000.0) return false;
    // Hundredths, truncated, then whole frames: 29.97 is 29 and 23.976 is 23.
    const auto whole = static_cast<std::int64_t>(frame_rate * 100.0) / 100;
    for (const auto& entry : kGrids) {
        if (entry.whole == whole) {
            grid = entry.grid;
            return true;
        }
    }
    return false;
}

// Unlike the declared rate, this one must equal a supported grid exactly, though it need not be
// reduced: 60000/2002 matches 30000/1001, but 2997/100 matches nothing.
bool FrameGridFromRate(std::uint64_t numerator, std::uint64_t denominator, FrameGrid& grid) {
    static constexpr FrameGrid kSupported[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                               {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    // With both terms at most 2^40 and grid terms below 2^16, the cross products below stay under
    // 2^56 and cannot overflow.
    if (numerator == 0 || denominator == 0 || numerator > (1ull << 40) ||
        denominator > (1ull << 40))
        return false;
    for (const FrameGrid& g : kSupported) {
        if (numerator * g.denominator == denominator * g.numerator) {
            grid = g;
            return true;
        }
    }
    return false;
}

// 0 means only that the type has no refusal of its own: H.264 (0x1B) gives it, and so does a type
// not listed here.
std::uint32_t RefusalOfStreamType(std::uint8_t stream_type) {
    switch (stream_type) {
        case 0x01:
            return kVideoMpeg1;
        case 0x02:
            return kVideoMpeg2;
        case 0x10:
            return kVideoMpeg4Part2;
        case 0x24:
            return kVideoHevc;
        case 0x33:
            return kVideoVvc;
        case 0x42:  // AVS
        case 0xD1:  // Dirac
        case 0xEA:  // VC-1
            return kVideoOther;
        default:
            return 0;
    }
}

// Tries each offset within one packet length and wants the sync byte 0x47 at up to three packet
// starts. With five stray bytes in front, offsets 5, 193 and 381 are tested. If the bytes end
// sooner, the starts that lie within them decide.
bool LooksLikeTransportStream(const std::uint8_t* bytes, std::int64_t length) {
    constexpr std::int64_t kPacket = 188;
    if (bytes == nullptr || length <= 0) return false;
    for (std::int64_t first = 0; first < kPacket && first < length; ++first) {
        bool synced = true;
        for (std::int64_t at = first; at < length && at < first + 3 * kPacket; at += kPacket) {
            if (bytes[at] != 0x47) {
                synced = false;
                break;
            }
        }
        if (synced) return true;
    }
    return false;
}

// AAC in ADTS (0x0F) falls to the default and is not refused.
std::uint32_t SoundRefusalOfStreamType(std::uint8_t stream_type) {
    switch (stream_type) {
        case 0x03:  // MPEG-1 audio
        case 0x04:  // MPEG-2 audio
            return kSoundMpegAudio;
        case 0x81:
            return kSoundAc3;
        case 0x87:
            return kSoundEac3;
        case 0x11:  // AAC in LATM, not ADTS
            return kSoundOther;
        default:
            return 0;
    }
}

// `type` must point to four readable bytes; null is not tested for. The object type matters for
// "mp4a" alone, as that entry can hold several codecs. An unknown entry is refused, whereas the
// video lookup below returns 0 for one.
std::uint32_t SoundRefusalOfSampleEntry(const std::uint8_t* type, std::uint8_t object_type) {
    const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
    if (is("mp4a")) {
        switch (object_type) {
            case 0x69:  // MPEG-2 audio
            case 0x6B:  // MPEG-1 audio
                return kSoundMpegAudio;
            case 0x40:  // MPEG-4 audio
            case 0x66:  // MPEG-2 AAC Main, LC and SSR
            case 0x67:
            case 0x68:
            case 0x00:  // no descriptor: its configuration tells
                return 0;
            default:
                return kSoundOther;
        }
    }
    if (is("ac-3")) return kSoundAc3;
    if (is("ec-3")) return kSoundEac3;
    if (is(".mp3")) return kSoundMpegAudio;
    return kSoundOther;
}

std::uint32_t RefusalOfSampleEntry(const std::uint8_t* type) {
    static constexpr struct {
        char type[5];
        std::uint32_t code;
    } kEntries[] = {{"hvc1", kVideoHevc},  {"hev1", kVideoHevc},       {"dvh1", kVideoHevc},
                    {"dvhe", kVideoHevc},  {"av01", kVideoAv1},        {"vp09", kVideoVp9},
                    {"vp08", kVideoOther}, {"mp4v", kVideoMpeg4Part2}, {"vvc1", kVideoVvc},
                    {"vvi1", kVideoVvc},   {"mjp2", kVideoOther},      {"apcn", kVideoOther}};
    if (type == nullptr) return 0;
    for (const auto& entry : kEntries) {
        // Four bytes are compared because the type in the file has no terminating zero, while the
        // table's strings do.
        if (std::memcmp(entry.type, type, 4) == 0) return entry.code;
    }
    return 0;
}

// False also when the variant declares no usable rate, so the caller must then find the rate
// elsewhere.
bool FrameGridOfSession(const SessionManager_Impl* session, FrameGrid& grid) {
    if (session == nullptr || session->Variant() == nullptr) return false;
    return FrameGridFromDeclaredRate(session->Variant()->frame_rate, grid);
}

// Copies the bit pattern instead of converting the value, so a fraction survives in an integer:
// 1.0 becomes 0x3FF0000000000000, and BitsDouble restores it exactly.
std::uint64_t DoubleBits(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double BitsDouble(std::uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace HLS
