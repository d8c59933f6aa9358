#include "importer/net/manifest.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace HLS {

CountedRef<URI_Impl> ResolveReference(const URI_Impl* base, std::string_view text) {
    CountedRef<URI_Impl> reference = MakeURI(text);
    if (!base) return reference;
    return MakeURI(ResolveText(base->Text(), reference->Text()));
}

bool IsFileUri(const URI_Impl& uri) {
    const std::string_view scheme = uri.Scheme();
    if (scheme.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if ((scheme[i] | 0x20) != "file"[i]) return false;
    }
    return true;
}

Manifest_Impl::SegmentRef Manifest_Impl::Section::SegmentAt(double t) const {
    auto it = segments.lower_bound(t);
    if (it != segments.end()) {
        if (it->first <= t + kTimeTolerance) return it->second;
        if (it == segments.begin()) return nullptr;
        return std::prev(it)->second;
    }
    if (t < 0 || segments.empty()) return nullptr;
    const SegmentRef& last = segments.rbegin()->second;
    if (t > last->start_time + last->duration) return nullptr;
    return last;
}

bool Manifest_Impl::Section::SameMap(const Section& other) const {
    const bool same_uri = init_uri && other.init_uri ? init_uri->Text() == other.init_uri->Text()
                                                     : !init_uri && !other.init_uri;
    return same_uri && init_offset == other.init_offset && init_length == other.init_length;
}

void Manifest_Impl::Section::UpdateDuration() {
    if (segments.empty()) return;
    const SegmentRef& last = segments.rbegin()->second;
    duration = last->start_time + last->duration - start;
}

void Manifest_Impl::Reset() {
    ResetLexer();
    kind = kUnknown;
    sections.clear();
    running_start_ = 0.0;
    current_section_ = nullptr;
    pending_duration_ = 0.0;
    duration_read_ = false;
    pending_offset_ = pending_length_ = 0;
    pending_implicit_offset_ = false;
    last_uri_ = nullptr;
    last_range_end_ = 0;
    last_ranged_ = false;
    variables_.Clear();
    text_bytes_ = 0;
    segment_count_ = 0;
    define_name_.clear();
    define_value_.clear();
    define_query_.clear();
    define_has_value_ = define_has_query_ = false;
    ended = false;
    phase = kAwaitingHeader;
    error_text.clear();
    stopped_before_header_ = false;
    tag_ = attribute_ = tag_before_aside_ = refused_tag_ = line_tag_ = 0;
    key_pending_ = false;
    pending_gap_ = false;
}

void Manifest_Impl::SetBase(CountedRef<URI_Impl> base) {
    Reset();
    // The references resolved so far stand for URIs of the old base.
    if (!base_ || !base || base_->Text() != base->Text()) uri_cache_.clear();
    base_ = std::move(base);
}

bool Manifest_Impl::Parse(const std::uint8_t* bytes, std::size_t length) {
    Reset();
    return Feed(bytes, length) && Finish();
}

bool Manifest_Impl::Feed(const std::uint8_t* bytes, std::size_t length) {
    if (phase != kPhaseStopped && !CountText(length)) return false;
    if (!HLSParser::Feed(bytes, length)) {
        if (phase != kPhaseStopped) Stop(ErrorCode());
    } else {
        for (auto& [start, section] : sections) section.UpdateDuration();
    }
    return phase != kPhaseStopped;
}

bool Manifest_Impl::Finish() {
    if (phase == kPhaseStopped) return false;
    if (!HLSParser::End()) {
        if (phase != kPhaseStopped) Stop(ErrorCode());
    } else {
        for (auto& [start, section] : sections) section.UpdateDuration();
    }
    return phase != kPhaseStopped;
}

bool Manifest_Impl::ParseSegment(const Segment_Impl& segment) {
    const auto& data = segment.data_buffer;
    if (!data) {
        Reset();
        Stop(kFirstTagNotHeader);
        return false;
    }
    // A playlist that came from elsewhere after redirects is the base of its references
    // there (RFC 3986, 5.1.3).
    if (!segment.final_url.empty()) SetBase(MakeURI(segment.final_url));
    Parse(data->Data(), static_cast<std::size_t>(data->WritePosition() - data->Data()));
    // A whole text without "#EXTM3U" (an empty one included) is no playlist.
    if (phase == kAwaitingHeader) Stop(kFirstTagNotHeader);
    return phase != kPhaseStopped;
}

std::uint32_t Manifest_Impl::FailureResult() const {
    if (stopped_before_header_) return kNotAPlaylist;
    switch (Error()) {
        case kEncrypted:
            return kEncryptedPresentation;
        case kLocalReference:
            return kLocalReferenceRefused;
        case kBadByteRange:
            return kByteRangeRefused;
        case kSelfReference:
            return kSelfReferenceRefused;
        case kRangeWithoutOffset:
            return kRangeWithoutOffsetRefused;
        case kUndefinedVariable:
            return kVariableRefused;
        case kNoDuration:
            return kDurationRefused;
        case kNegativeDuration:
            return kNegativeDurationRefused;
        case kEmptyByteRange:
            return kEmptyByteRangeRefused;
        case kTooLarge:
            return kPlaylistTooLarge;
        case kSegmentCountPassed:
            return kTooManySegments;
        case kTokenTooLong:
            return kLineTooLong;
        case kUnsupportedTag:
            if (refused_tag_ != 0) return kRefusedTagBase + refused_tag_;
            return 0xB2E70003u;
        default:
            return 0xB2E70003u;  // "Malformed manifest"
    }
}

void Manifest_Impl::FeedBlock(void*, void* manifest, const std::uint8_t* bytes, std::size_t count) {
    static_cast<Manifest_Impl*>(manifest)->Feed(bytes, count);
}

void Manifest_Impl::Stop(std::uint32_t error) {
    stopped_before_header_ = phase == kAwaitingHeader;
    phase = kPhaseStopped;
    error_text.assign(1, static_cast<char16_t>(error));
}

namespace {

// The resource a URL names: the text before its query and fragment.
std::string_view ResourceOf(std::string_view url) {
    return url.substr(0, url.find_first_of("?#"));
}

// A path whose last segment names a playlist file (".m3u8" or ".m3u", any case).
bool NamesPlaylistFile(std::string_view resource) {
    for (const std::string_view suffix : {std::string_view(".m3u8"), std::string_view(".m3u")}) {
        if (resource.size() < suffix.size()) continue;
        const std::string_view tail = resource.substr(resource.size() - suffix.size());
        bool same = true;
        for (std::size_t i = 0; i < suffix.size() && same; ++i)
            same = (tail[i] | 0x20) == suffix[i];
        if (same) return true;
    }
    return false;
}

}  // namespace

CountedRef<URI_Impl> Manifest_Impl::Resolve(const std::string& text, bool media_resource) {
    CountedRef<URI_Impl> uri;
    if (auto it = uri_cache_.find(text); it != uri_cache_.end()) {
        uri = it->second;
    } else {
        uri = ResolveReference(base_.Get(), text);
        uri_cache_.emplace(text, uri);
    }
    // A playlist fetched over the network must not make the importer read local files:
    // a file:// reference is taken only from a playlist that is itself a local file.
    if (IsFileUri(*uri) && !(base_ && IsFileUri(*base_)) && phase != kPhaseStopped) {
        Stop(kLocalReference);
    }
    // Read as its own variant, rendition, map or segment, a playlist would be loaded again
    // and again or handed to a media parser. As a segment or map, the playlist's file with
    // another query is the playlist too: no media segment is named like a playlist. (One
    // script that serves the playlist and its segments by query, "hls.php?f=...", names no
    // playlist file and is not taken for one.)
    if (phase != kPhaseStopped && base_) {
        const std::string_view own = base_->Text();
        const bool same =
            uri->Text() == own || (media_resource && ResourceOf(uri->Text()) == ResourceOf(own) &&
                                   NamesPlaylistFile(ResourceOf(own)));
        if (same) Stop(kSelfReference);
    }
    return uri;
}

void Manifest_Impl::OnLineStart(std::int64_t) {
    // An EXTINF without its seconds would give its segment no length, and the next
    // segment its place.
    if (line_tag_ == kTagInf && !duration_read_ && phase != kPhaseStopped) Stop(kNoDuration);
    line_tag_ = 0;
    if (key_pending_ && phase != kPhaseStopped) Stop(kEncrypted);
    if (tag_ == kTagDefine && phase != kPhaseStopped) CommitDefinition();
    if (IsAside(tag_)) tag_ = tag_before_aside_;
    if (phase == kPhaseStopped || tag_ != kTagMedia || media_committed_) return;
    media_committed_ = true;
    MediaGroup& group = groups[pending_media_.group_id];
    if (group.media.empty()) group.group_id = pending_media_.group_id;
    group.media.push_back(pending_media_);
}

void Manifest_Impl::OnTag(std::int64_t, std::uint32_t id) {
    line_tag_ = id;
    if (phase == kPhaseStopped) return;
    if (phase == kAwaitingHeader) {
        if (id == kTagM3U) {
            phase = kBody;
        } else {
            Stop(kFirstTagNotHeader);
        }
        return;
    }
    switch (id) {
        case kTagInf:
            kind = kMedia;
            tag_ = id;
            pending_duration_ = 0.0;
            duration_read_ = false;
            return;
        case kTagVersion:
        case kTagTargetDuration:
        case kTagMediaSequence:
        case kTagPlaylistType:
            tag_ = id;
            return;
        case kTagByteRange:
        case kTagIndependentSegments:
            return;  // the byte range belongs to the next URI line, whatever tag is before
        case kTagGap:
            pending_gap_ = true;  // the next segment's, before or after its EXTINF
            return;
        case kTagMap: {
            kind = kMedia;
            tag_ = id;
            current_section_ = &sections.try_emplace(running_start_).first->second;
            return;
        }
        case kTagEndList:
            ended = true;
            return;
        case kTagMedia:
            kind = kMaster;
            tag_ = id;
            pending_media_ = AlternateMedia();
            media_committed_ = false;
            return;
        case kTagStreamInf:
            kind = kMaster;
            tag_ = id;
            pending_variant_ = PrimaryMedia();
            return;
        case kTagKey:
        case kTagSessionKey:
            // Encrypted unless its METHOD says NONE (clear segments), checked when the
            // next line begins. The tag before it is taken up again then: a key line may
            // sit between an EXTINF and its URI.
            if (!key_pending_ && !IsAside(tag_)) tag_before_aside_ = tag_;
            tag_ = id;
            attribute_ = 0;
            key_pending_ = true;
            return;
        case kTagDefine:
            // A variable for the lines after it; committed when the next line begins, and
            // the tag before it is taken up again then.
            if (!IsAside(tag_)) tag_before_aside_ = tag_;
            tag_ = id;
            attribute_ = 0;
            define_name_.clear();
            define_value_.clear();
            define_query_.clear();
            define_has_value_ = define_has_query_ = false;
            return;
        case kTagProgramDateTime:
        case kTagIFrameStreamInf:
            // They only inform (a wall-clock date; a playlist of key pictures for trick
            // play), and a client may pass them over: the line is not read, and a date
            // between an EXTINF and its URI leaves the segment as it was.
            if (!IsAside(tag_)) tag_before_aside_ = tag_;
            tag_ = id;
            attribute_ = 0;
            SkipRestOfLine();
            return;
        default:
            refused_tag_ = id;
            Stop(kUnsupportedTag);
    }
}

void Manifest_Impl::OnInteger(std::int64_t, std::uint64_t value) {
    if (phase == kPhaseStopped) return;
    if (line_tag_ == kTagByteRange) {
        // A length alone: the sub-range continues the previous segment's.
        SetPendingRange(0, value, true);
        return;
    }
    switch (tag_) {
        case kTagVersion:
            version = value;
            break;
        case kTagTargetDuration:
            target_duration = value;
            break;
        case kTagMediaSequence:
            media_sequence = value;
            break;
        case kTagInf:
            if (line_tag_ != kTagInf) break;
            // "-1" is no second long: a segment lasts no negative time.
            if (NumberIsNegative() && value > 0) {
                Stop(kNegativeDuration);
                break;
            }
            // A whole number of seconds, as written below protocol version 3 and by
            // writers that round their durations.
            pending_duration_ = static_cast<double>(value);
            duration_read_ = true;
            break;
        case kTagStreamInf:
            if (attribute_ == kAttrBandwidth) pending_variant_.bandwidth = value;
            break;
        default:
            break;
    }
}

void Manifest_Impl::OnDecimal(std::int64_t, double value) {
    if (phase == kPhaseStopped) return;
    if (tag_ == kTagInf && line_tag_ == kTagInf) {
        // A negative duration would give the segments after it earlier starts.
        if (value < 0.0) {
            Stop(kNegativeDuration);
            return;
        }
        pending_duration_ = value;
        duration_read_ = true;
    }
    if (tag_ == kTagStreamInf && attribute_ == kAttrFrameRate) pending_variant_.frame_rate = value;
}

void Manifest_Impl::OnResolution(std::int64_t, std::uint64_t width, std::uint64_t height) {
    if (phase == kPhaseStopped || tag_ != kTagStreamInf || attribute_ != kAttrResolution) return;
    pending_variant_.width = width;
    pending_variant_.height = height;
}

void Manifest_Impl::OnByteRange(std::int64_t, std::uint64_t offset, std::uint64_t length) {
    if (phase == kPhaseStopped || line_tag_ != kTagByteRange) return;
    SetPendingRange(offset, length, false);
}

void Manifest_Impl::SetPendingRange(std::uint64_t offset, std::uint64_t length,
                                    bool implicit_offset) {
    // offset + length - 1 must not wrap into an inverted or absurd request.
    if (const std::uint32_t error = ByteRangeError(offset, length)) {
        Stop(error);
        return;
    }
    pending_offset_ = offset;
    pending_length_ = length;
    pending_implicit_offset_ = implicit_offset;
}

void Manifest_Impl::OnKeyMethod(bool clear) {
    if (clear) {
        key_pending_ = false;
    } else {
        Stop(kEncrypted);
    }
}

void Manifest_Impl::OnUnknownEnum(std::int64_t, const char*) {
    if (phase != kPhaseStopped && IsKeyMethod()) OnKeyMethod(false);
}

void Manifest_Impl::OnEnum(std::int64_t, std::uint32_t id) {
    if (phase == kPhaseStopped) return;
    if (IsKeyMethod()) {
        OnKeyMethod(id == kValueNone);
    } else if (tag_ == kTagPlaylistType) {
        playlist_type = id;
    } else if (tag_ == kTagMedia) {
        if (attribute_ == kAttrType) pending_media_.type = id;
        if (attribute_ == kAttrDefault) pending_media_.is_default = id == kValueYes;
        if (attribute_ == kAttrAutoselect) pending_media_.autoselect = id == kValueYes;
    }
}

void Manifest_Impl::OnString(std::int64_t, const char* raw) {
    if (phase == kPhaseStopped) return;
    if (tag_ == kTagDefine) {
        OnDefineString(raw);
        return;
    }
    std::string substituted(raw);
    if (!Substitute(substituted)) return;
    const char* text = substituted.c_str();
    if (IsKeyMethod()) {
        OnKeyMethod(std::strcmp(text, "NONE") == 0);
    } else if (tag_ == kTagMedia) {
        switch (attribute_) {
            case kAttrAssocLanguage:
                pending_media_.assoc_language = text;
                break;
            case kAttrGroupId:
                pending_media_.group_id = text;
                break;
            case kAttrName:
                pending_media_.name = text;
                break;
            case kAttrLanguage:
                pending_media_.language = text;
                break;
            case kAttrUri:
                pending_media_.uri = Resolve(text);
                break;
            default:
                break;
        }
    } else if (tag_ == kTagStreamInf) {
        if (attribute_ == kAttrCodecs) {
            pending_variant_.codecs = text;
            pending_variant_.mp4a_count = pending_variant_.avc1_count = 0;
            const std::string_view codecs(text);
            for (std::size_t from = 0; from <= codecs.size();) {
                std::size_t comma = codecs.find(',', from);
                if (comma == std::string_view::npos) comma = codecs.size();
                const std::string_view entry = codecs.substr(from, comma - from);
                if (entry.substr(0, 4) == "mp4a") ++pending_variant_.mp4a_count;
                if (entry.substr(0, 4) == "avc1") ++pending_variant_.avc1_count;
                from = comma + 1;
            }
        } else if (attribute_ == kAttrAudio) {
            pending_variant_.audio = text;
        }
    } else if (tag_ == kTagMap && current_section_) {
        if (attribute_ == kAttrByteRange) SetInitRange(text);
        if (attribute_ == kAttrUri) current_section_->init_uri = Resolve(text, true);
    }
}

void Manifest_Impl::OnDefineString(const char* text) {
    switch (attribute_) {
        case kAttrName:
            define_name_ = text;
            break;
        case kAttrValue:
            define_value_ = text;
            define_has_value_ = true;
            break;
        case kAttrQueryParam:
            define_query_ = text;
            define_has_query_ = true;
            break;
        case kAttrImport:
            // The master playlist's variables do not reach its media playlists here.
            refused_tag_ = kTagDefine;
            Stop(kUnsupportedTag);
            break;
        default:
            break;
    }
}

void Manifest_Impl::CommitDefinition() {
    bool defined = false;
    if (define_has_query_ && !define_has_value_ && define_name_.empty()) {
        defined = base_ && variables_.DefineFromQuery(define_query_, base_->Text());
    } else if (define_has_value_ && !define_has_query_) {
        defined = variables_.Define(define_name_, define_value_);
    }
    if (!defined) Stop(kUndefinedVariable);
}

bool Manifest_Impl::Substitute(std::string& text) {
    const std::size_t before = text.size();
    if (!variables_.Substitute(text)) {
        Stop(kUndefinedVariable);
        return false;
    }
    return text.size() <= before || CountText(text.size() - before);
}

bool Manifest_Impl::CountText(std::uint64_t bytes) {
    if (bytes > kMaxSubstitutedBytes - text_bytes_) {
        text_bytes_ = kMaxSubstitutedBytes;
        Stop(kTooLarge);
        return false;
    }
    text_bytes_ += bytes;
    return true;
}

namespace {

// Decimal digits from p on; a value past 2^64 - 1 stays there.
std::uint64_t ReadDecimal(const char*& p) {
    std::uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        const auto d = static_cast<std::uint64_t>(*p++ - '0');
        value = value > (UINT64_MAX - d) / 10 ? UINT64_MAX : value * 10 + d;
    }
    return value;
}

}  // namespace

void Manifest_Impl::SetInitRange(const char* text) {
    current_section_->init_offset = current_section_->init_length = 0;
    const char* p = text;
    const std::uint64_t length = ReadDecimal(p);
    const std::uint64_t offset = *p == '@' ? ReadDecimal(++p) : 0;
    if (const std::uint32_t error = ByteRangeError(offset, length)) {
        Stop(error);
        return;
    }
    current_section_->init_length = length;
    current_section_->init_offset = offset;
}

void Manifest_Impl::OnUri(std::int64_t, const char* raw) {
    if (phase == kPhaseStopped) return;
    std::string text(raw);
    if (!Substitute(text)) return;
    if (tag_ == kTagInf) {
        AddSegment(text);
    } else if (tag_ == kTagStreamInf) {
        PrimaryMedia variant = pending_variant_;
        variant.uri = Resolve(text);
        variants.push_back(std::move(variant));
    }
}

void Manifest_Impl::AddSegment(const std::string& text) {
    CountedRef<URI_Impl> uri = Resolve(text, true);
    if (phase == kPhaseStopped) return;
    std::uint64_t offset = pending_offset_;
    const std::uint64_t length = pending_length_;
    if (pending_implicit_offset_) {
        // RFC 8216 4.3.2.2: the previous segment must be a sub-range of the same resource.
        if (!last_uri_ || !last_ranged_ || last_uri_->Text() != uri->Text()) {
            Stop(kRangeWithoutOffset);
            return;
        }
        offset = last_range_end_;
        if (!SaneByteRange(offset, length)) {
            Stop(kBadByteRange);
            return;
        }
    }
    if (++segment_count_ > kMaxSegments) {
        Stop(kSegmentCountPassed);
        return;
    }
    pending_offset_ = pending_length_ = 0;
    pending_implicit_offset_ = false;
    last_uri_ = uri;
    last_ranged_ = length != 0;
    last_range_end_ = offset + length;
    if (!current_section_) {
        current_section_ = &sections.try_emplace(0.0).first->second;
        if (segment_format == kFormatUnknown) segment_format = kTransportStream;
    } else if (segment_format == kFormatUnknown) {
        segment_format = kFragmentedMp4;
    }
    JoinEqualMap();
    SegmentRef segment(new Segment_Impl());
    segment->start_time = running_start_;
    segment->duration = pending_duration_;
    segment->range_offset = offset;
    segment->range_length = length;
    segment->uri = std::move(uri);
    segment->gap = std::exchange(pending_gap_, false);
    if (current_section_->start < 0) current_section_->start = running_start_;
    current_section_->segments.try_emplace(running_start_, std::move(segment));
    running_start_ += pending_duration_;
}

void Manifest_Impl::JoinEqualMap() {
    // RFC 8216 4.3.2.5: a map may be written again before any segment. One equal to the
    // map before it (same resource, same range) changes nothing: its segments stay in
    // that map's section.
    if (!current_section_->segments.empty()) return;
    auto it = sections.find(running_start_);
    if (it == sections.end() || &it->second != current_section_ || it == sections.begin()) return;
    Section& before = std::prev(it)->second;
    if (!before.SameMap(*current_section_)) return;
    sections.erase(it);
    current_section_ = &before;
}

Manifest_Impl::SegmentRef Manifest_Impl::SegmentAfter(double t) const {
    // The first segment that starts after t, in whichever section (map) it lies.
    for (const auto& [key, section] : sections) {
        auto it = section.segments.upper_bound(t + kTimeTolerance);
        if (it != section.segments.end()) return it->second;
    }
    return nullptr;
}

Manifest_Impl::SegmentRef Manifest_Impl::SegmentBefore(double t) const {
    const SegmentRef at = SegmentAtTime(t);
    if (!at) return nullptr;
    // The last segment that starts before it, in whichever section it lies.
    SegmentRef before;
    for (const auto& [key, section] : sections) {
        auto it = section.segments.lower_bound(at->start_time);
        if (it != section.segments.begin()) before = std::prev(it)->second;
        if (it != section.segments.end()) break;
    }
    return before;
}

const Manifest_Impl::Section* Manifest_Impl::SectionAtTime(double t) const {
    // The last section with segments that starts at or before t (a time on the boundary
    // of two maps' sections belongs to the later one).
    const Section* holder = nullptr;
    for (const auto& [key, section] : sections) {
        if (section.segments.empty()) continue;
        if (holder && section.start > t + kTimeTolerance) break;
        holder = &section;
    }
    return holder;
}

Manifest_Impl::SegmentRef Manifest_Impl::SegmentAtTime(double t) const {
    const Section* holder = SectionAtTime(t);
    return holder ? holder->SegmentAt(t) : nullptr;
}

Manifest_Impl::SegmentRef Manifest_Impl::LastSegment() const {
    if (sections.empty() || sections.rbegin()->second.segments.empty()) return nullptr;
    return sections.rbegin()->second.segments.rbegin()->second;
}

double Manifest_Impl::TotalDuration() const {
    double total = 0.0;
    for (const auto& [key, section] : sections) total += section.duration;
    return total;
}

}  // namespace HLS
