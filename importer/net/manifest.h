#pragma once
// The model of one HLS playlist, master or media, built from the lexer's callbacks:
// header values, variants, renditions grouped by GROUP-ID, and media segments with
// their start times, durations, byte ranges and URIs, in one section per
// initialisation section. Times are seconds from the start of the playlist.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "importer/net/counted.h"
#include "importer/net/hls_parser.h"
#include "importer/net/playlist_variables.h"
#include "importer/net/segment.h"
#include "importer/net/uri.h"
#include "protocols/stashd/stream_length.h"

namespace HLS {

class SessionManager_Impl;

// The URI a reference stands for against a base (`ResolveText`).
CountedRef<URI_Impl> ResolveReference(const URI_Impl* base, std::string_view text);
// True for a "file" scheme, in any case.
bool IsFileUri(const URI_Impl& uri);

// Refusals of a playlist that name their cause (besides 0xB2E70003, "Malformed manifest").
constexpr std::uint32_t kEncryptedPresentation = 0xB2E70030u;
constexpr std::uint32_t kNotAPlaylist = 0xB2E70031u;
constexpr std::uint32_t kLocalReferenceRefused = 0xB2E70032u;
constexpr std::uint32_t kByteRangeRefused = 0xB2E70033u;
// A line holding a token (URI, quoted value, title) past the lexer's limit.
constexpr std::uint32_t kLineTooLong = 0xB2E7003Au;
constexpr std::uint32_t kSelfReferenceRefused = 0xB2E7003Bu;
constexpr std::uint32_t kRangeWithoutOffsetRefused = 0xB2E7003Eu;
constexpr std::uint32_t kVariableRefused = 0xB2E7003Fu;
constexpr std::uint32_t kDurationRefused = 0xB2E70064u;
constexpr std::uint32_t kNegativeDurationRefused = 0xB2E70066u;
constexpr std::uint32_t kEmptyByteRangeRefused = 0xB2E70062u;
// A tag of the lexer's table that the manifest does not take: the code names the tag
// (this base plus the tag's number).
constexpr std::uint32_t kRefusedTagBase = 0xB2E70040u;
constexpr std::uint32_t kPlaylistTooLarge = 0xB2E70067u;
constexpr std::uint32_t kTooManySegments = 0xB2E70068u;

// Times within this of a segment boundary count as on it.
constexpr double kTimeTolerance = 5e-8;

// A rendition: its resolved URI, and the slot in which the download manager keeps the
// session manager it opened for it (not copied with the record).
struct BaseMedia {
    BaseMedia() = default;
    BaseMedia(const BaseMedia& other) : uri(other.uri) {}
    BaseMedia& operator=(const BaseMedia& other) {
        uri = other.uri;
        return *this;
    }
    CountedRef<URI_Impl> uri;
    SessionManager_Impl* session = nullptr;
};

// One EXT-X-STREAM-INF.
struct PrimaryMedia : BaseMedia {
    std::string codecs;
    std::string audio;
    std::uint64_t bandwidth = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double frame_rate = 0.0;
    std::uint32_t mp4a_count = 0;
    std::uint32_t avc1_count = 0;
};

// One EXT-X-MEDIA.
struct AlternateMedia : BaseMedia {
    enum Type : std::uint32_t { kAudio = 1, kVideo = 2, kSubtitles = 3, kClosedCaptions = 4 };
    std::uint32_t type = 0;
    std::string name;
    std::string group_id;
    std::string language;
    std::string assoc_language;
    bool is_default = false;
    bool autoselect = false;
    // Set by the download manager: a sound rendition whose coding is not decoded, which
    // gives its audio number to the next one.
    bool passed_over = false;
};

struct MediaGroup {
    std::string group_id;
    std::list<AlternateMedia> media;  // playlist order
};

class Manifest_Impl : public Counted<int>, public HLSParser {
public:
    using SegmentRef = CountedRef<Segment_Impl>;

    enum Kind : std::int32_t { kUnknown = 0, kMaster = 1, kMedia = 2 };
    enum SegmentFormat : std::int32_t {
        kFormatUnknown = 0,
        kTransportStream = 1,
        kFragmentedMp4 = 2
    };
    enum Phase : std::int32_t { kPhaseStopped = 0, kAwaitingHeader = 1, kBody = 2 };
    // Errors of the manifest beyond the lexer's.
    enum ManifestError : std::uint32_t {
        kFirstTagNotHeader = 10,
        kUnsupportedTag = 13,
        // A file:// reference in a playlist that did not itself come from a local file.
        kLocalReference = 14,
        // EXT-X-KEY or EXT-X-SESSION-KEY with a METHOD other than NONE (or none at all):
        // the presentation is encrypted.
        kEncrypted = 15,
        // A byte range (EXT-X-BYTERANGE, or EXT-X-MAP's BYTERANGE) whose length or end is
        // past any real resource, or whose end does not fit in 64 bits.
        kBadByteRange = 16,
        // A variant, rendition, map or segment URI that is the playlist's own.
        kSelfReference = 17,
        // An EXT-X-BYTERANGE without an offset whose segment does not follow a sub-range
        // of the same resource (RFC 8216 4.3.2.2).
        kRangeWithoutOffset = 18,
        // A variable reference ({$name}) without a definition before it, a QUERYPARAM
        // the playlist's URL lacks, or a text that substitution makes too long.
        kUndefinedVariable = 19,
        // An EXTINF line without a number of seconds before its comma.
        kNoDuration = 20,
        // A byte range of length 0: it names no bytes (and would be read as the whole
        // resource, placed at its offset).
        kEmptyByteRange = 21,
        // Past kMaxSubstitutedBytes once substituted, or past kMaxSegments segments.
        kTooLarge = 22,
        kSegmentCountPassed = 23,
        // An EXTINF line whose number of seconds is negative.
        kNegativeDuration = 24,
    };
    // Bounds of one reading of a playlist: its text with every variable substituted (a
    // short text can name a long value many times), and its segments. What a segment
    // holds stays small, so these bound what a playlist can take.
    static constexpr std::uint64_t kMaxSubstitutedBytes = std::uint64_t{32} << 20;
    static constexpr std::uint64_t kMaxSegments = 50000;
    // The bounds of a byte range: lengths up to 2 GiB (the most the downloader takes in
    // one piece), ends up to 2^48 (256 TiB, the longest stream the cache server keeps).
    static constexpr std::uint64_t kMaxRangeLength = std::uint64_t{1} << 31;
    static constexpr std::uint64_t kMaxRangeEnd = KRVD::MaxStreamLength;
    static bool SaneByteRange(std::uint64_t offset, std::uint64_t length) {
        return length <= kMaxRangeLength && offset <= kMaxRangeEnd - length;
    }
    // kBadByteRange or kEmptyByteRange for a range that cannot be read; 0 for one that can.
    static std::uint32_t ByteRangeError(std::uint64_t offset, std::uint64_t length) {
        if (!SaneByteRange(offset, length)) return kBadByteRange;
        if (length == 0) return kEmptyByteRange;
        return 0;
    }

    struct Section {
        std::map<double, SegmentRef> segments;
        CountedRef<URI_Impl> init_uri;
        std::uint64_t init_offset = 0;
        std::uint64_t init_length = 0;  // 0: the whole resource
        double start = -1.0;
        double duration = 0.0;

        // The segment at a time: a time on a boundary, or within the tolerance before
        // it, belongs to the later segment.
        SegmentRef SegmentAt(double t) const;
        void UpdateDuration();
        double End() const { return start + duration; }
        // The same initialisation section (resource and range) as another's.
        bool SameMap(const Section& other) const;
    };

    Manifest_Impl() = default;

    // Back to an empty playlist in phase 1; variants, groups, segment format, the URI
    // cache and the base stay.
    void Reset();
    // Reset, then the base of every relative reference becomes the URI.
    void SetBase(CountedRef<URI_Impl> base);
    // Reset, then the whole buffer, its end ending its last line.
    bool Parse(const std::uint8_t* bytes, std::size_t length);
    bool Parse(std::string_view text) {
        return Parse(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    // The whole data buffer of a loaded segment; false without one. A segment that came
    // from another URL after redirects makes that URL the base.
    bool ParseSegment(const Segment_Impl& segment);
    // The preload archive's sink: one inflated block to the manifest given as `manifest`.
    static void FeedBlock(void* context, void* manifest, const std::uint8_t* bytes,
                          std::size_t count);
    // One chunk; true while the manifest has not stopped.
    bool Feed(const std::uint8_t* bytes, std::size_t length);
    // After the last chunk: the text's end ends its last line. True while the manifest has
    // not stopped.
    bool Finish();
    // The URI a reference in the playlist stands for. A media resource (a segment or an
    // initialisation section) is also the playlist itself when it names the playlist's file
    // with another query.
    CountedRef<URI_Impl> Resolve(const std::string& text, bool media_resource = false);

    SegmentRef SegmentAfter(double t) const;
    SegmentRef SegmentBefore(double t) const;
    // The segment at a time over the whole manifest.
    SegmentRef SegmentAtTime(double t) const;
    // The section (map) whose segments hold a time; null without segments.
    const Section* SectionAtTime(double t) const;
    // The last segment of the last section.
    SegmentRef LastSegment() const;
    // Sum of the section durations.
    double TotalDuration() const;
    // The error number after a failure (0 while none).
    std::uint32_t Error() const { return error_text.empty() ? 0 : error_text[0]; }
    // The result code that names why the playlist was refused.
    std::uint32_t FailureResult() const;

    std::uint64_t version = 0;
    std::int32_t kind = kUnknown;
    std::int32_t segment_format = kFormatUnknown;
    std::map<double, Section> sections;
    std::vector<PrimaryMedia> variants;
    std::map<std::string, MediaGroup> groups;
    std::uint64_t target_duration = 0;
    std::uint64_t media_sequence = 0;
    std::uint32_t playlist_type = 0;
    bool ended = false;
    std::int32_t phase = kAwaitingHeader;
    std::u16string error_text;

protected:
    void OnLineStart(std::int64_t) override;
    void OnTag(std::int64_t, std::uint32_t id) override;
    void OnAttribute(std::int64_t, std::uint32_t id) override { attribute_ = id; }
    void OnInteger(std::int64_t, std::uint64_t value) override;
    void OnEnum(std::int64_t, std::uint32_t id) override;
    void OnString(std::int64_t, const char* text) override;
    void OnResolution(std::int64_t, std::uint64_t width, std::uint64_t height) override;
    void OnDecimal(std::int64_t, double value) override;
    void OnByteRange(std::int64_t, std::uint64_t offset, std::uint64_t length) override;
    void OnUri(std::int64_t, const char* text) override;
    void OnUnknownTag(std::int64_t, const char*) override { line_tag_ = 0; }
    void OnUnknownEnum(std::int64_t, const char*) override;

private:
    // Tags read on a line of their own whose line does not change the current tag: the
    // tag before them is taken up again when the next line begins.
    static bool IsAside(std::uint32_t tag) {
        return tag == kTagKey || tag == kTagSessionKey || tag == kTagProgramDateTime ||
               tag == kTagIFrameStreamInf || tag == kTagDefine;
    }
    bool IsKeyMethod() const {
        return (tag_ == kTagKey || tag_ == kTagSessionKey) && attribute_ == kAttrMethod;
    }
    // METHOD=NONE leaves the segments clear; any other method stops the manifest.
    void OnKeyMethod(bool clear);
    void Stop(std::uint32_t error);
    void AddSegment(const std::string& text);
    // Before the first segment of a map's section: a map equal to the one before it
    // leaves its segments in that one's section.
    void JoinEqualMap();
    void SetInitRange(const char* text);
    // The pending segment's range; an implicit offset is set when its URI is known.
    void SetPendingRange(std::uint64_t offset, std::uint64_t length, bool implicit_offset);
    void OnDefineString(const char* text);
    void CommitDefinition();
    // The text with its variables replaced; false (the manifest stopped) when it cannot be.
    bool Substitute(std::string& text);
    // Counts the bytes a substitution added; false (the manifest stopped) past the bound.
    bool CountText(std::uint64_t bytes);

    double running_start_ = 0.0;
    // Stopped before "#EXTM3U" was read: the text is no playlist at all.
    bool stopped_before_header_ = false;
    Section* current_section_ = nullptr;
    CountedRef<URI_Impl> base_;
    std::map<std::string, CountedRef<URI_Impl>> uri_cache_;
    std::uint32_t tag_ = 0;
    std::uint32_t attribute_ = 0;
    std::uint32_t tag_before_aside_ = 0;
    std::uint32_t refused_tag_ = 0;
    // The tag of the line being read (0 on a URI line or an unknown tag's line): the
    // EXTINF's own value, not that of a later tag on its behalf, is its duration.
    std::uint32_t line_tag_ = 0;
    // An EXT-X-KEY or EXT-X-SESSION-KEY whose METHOD=NONE has not been read.
    bool key_pending_ = false;
    double pending_duration_ = 0.0;
    // The EXTINF line being read gave its number of seconds.
    bool duration_read_ = false;
    // The range of the next URI line (RFC 8216 4.3.2.2: it applies to that line only).
    std::uint64_t pending_offset_ = 0;
    std::uint64_t pending_length_ = 0;
    bool pending_implicit_offset_ = false;
    // The previous media segment: a range without an offset continues its sub-range.
    CountedRef<URI_Impl> last_uri_;
    std::uint64_t last_range_end_ = 0;
    bool last_ranged_ = false;
    PlaylistVariables variables_;
    std::uint64_t text_bytes_ = 0;  // of this reading, with the substitutions
    std::uint64_t segment_count_ = 0;
    // The EXT-X-DEFINE being read.
    std::string define_name_;
    std::string define_value_;
    std::string define_query_;
    bool define_has_value_ = false;
    bool define_has_query_ = false;
    // EXT-X-GAP: the next segment is one the server does not have.
    bool pending_gap_ = false;
    AlternateMedia pending_media_;
    bool media_committed_ = true;
    PrimaryMedia pending_variant_;
};

}  // namespace HLS
