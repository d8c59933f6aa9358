/*
 * Keeps one rendition's media playlist in step with its segment bytes, so that a playlist line is
 * written only after the segment has been settled. The constructor builds both names and opens
 * both outputs; the owner then writes the header, the map, and bytes followed by an entry for each
 * segment, and last the end line. Map, byte and entry writes share a latched failure: after the
 * first one they return it and write nothing more. In single-file mode the entries are byte ranges
 * of one open file, otherwise each entry closes its file and moves on to the next numbered name.
 */
#include "plugins/fmp4/web/hls_playlist.h"

#include <cinttypes>

#include "contract/multiplexer_interface.h"
#include "framework/core/uri_text.h"

// namesBuilt_ becomes true only once both opens succeed. Until then every writing method answers
// NotBuilt(), which hands back the open result kept in opened_.
HLSMULTIPLEXERBASE::HLSMULTIPLEXERBASE(const Settings& settings) : settings_(settings) {
    playlistName_ = settings_.baseName + settings_.suffix + ".m3u8";
    playlistUrl_ = settings_.folder + playlistName_ + settings_.query;
    if (settings_.singleFile) {
        segmentName_ = settings_.baseName + settings_.suffix + "." + settings_.extension;
        segmentUrl_ = settings_.folder + segmentName_ + settings_.query;
    } else if (!MakeSegmentName()) {
        return;
    }
    bool write = Writes();
    if ((opened_ = playlist_.Open(playlistUrl_.c_str(), write)) != 0) return;
    if ((opened_ = segment_.Open(segmentUrl_.c_str(), write)) != 0) return;
    namesBuilt_ = true;
}

std::int32_t HLSMULTIPLEXERBASE::NotBuilt() const {
    return opened_ < 0 ? opened_ : KelixResult::kMultiplexerNotInitialised;
}

void HLSMULTIPLEXERBASE::SplitOutputUrl(const std::string& url, std::string* folder,
                                        std::string* baseName, std::string* query) {
    std::string path = url;
    // The query is cut off before the last slash is looked for, so a slash inside it cannot move
    // the folder. "out/a.b/film.mp4?x=1/2" gives folder "out/a.b/", base name "film" and query
    // "?x=1/2"; the dot in "a.b" is not taken for an extension.
    std::size_t mark = url.find('?');
    *query = mark == std::string::npos ? std::string() : url.substr(mark);
    if (mark != std::string::npos) path = url.substr(0, mark);
    std::size_t slash = path.find_last_of("/\\");
    *folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    *baseName = dot == std::string::npos ? name : name.substr(0, dot);
}

// The first name takes number 0, as in "film_video_0.mp4", and the counter then stands at 1. The
// query goes into the URL only, not into the name the playlist lists.
bool HLSMULTIPLEXERBASE::MakeSegmentName() {
    segmentName_ = settings_.baseName + settings_.suffix + "_" + std::to_string(counter_++) + "." +
                   settings_.extension;
    segmentUrl_ = settings_.folder + segmentName_ + settings_.query;
    return true;
}

std::int32_t HLSMULTIPLEXERBASE::WritePlaylistHeader() {
    if (!namesBuilt_) return NotBuilt();
    std::int32_t result = playlist_.Printf("#EXTM3U\n");
    if (result < 0) return result;
    if (!settings_.noApplicationTags) {
        result = playlist_.WriteApplicationTags();
        if (result < 0) return result;
    }
    // The target is written one second above the value held: the default 6 becomes 7.
    result = playlist_.Printf(
        "#EXT-X-VERSION:%d\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:%d\n"
        "#EXT-X-PLAYLIST-TYPE:%s\n",
        7, targetDuration_ + 1, 1, "EVENT");
    if (result < 0) return result;
    return FlushPlaylist();
}

// Stores only the first negative result but returns the one passed in, so a call can be wrapped in
// it without changing its answer.
std::int32_t HLSMULTIPLEXERBASE::Latch(std::int32_t result) {
    if (result < 0 && failure_ >= 0) failure_ = result;
    return result;
}

// Only bytes that are in the segment file may be listed: a close reports
// what the file could not take, and so does a confirmed flush.
std::int32_t HLSMULTIPLEXERBASE::SettleSegment(bool close) {
    // No open segment is no failure: in multi-file mode the file is closed after each entry and
    // opened again only when the next bytes arrive.
    if (!segment_.IsOpen()) return 0;
    if (close) return Latch(segment_.Close());
    std::int32_t result = FlushSegment();
    if (result >= 0) result = segment_.Confirm();
    return Latch(result);
}

std::int32_t HLSMULTIPLEXERBASE::WriteMap(std::int64_t offset, std::int64_t length) {
    if (!namesBuilt_) return NotBuilt();
    if (failure_ < 0) return failure_;
    std::int32_t result = SettleSegment(!settings_.singleFile);
    if (result < 0) return result;
    result = playlist_.Printf("#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-MAP:URI=\"%s\"",
                              QXLibrary::UriNameText(segmentName_).c_str());
    if (result >= 0 && settings_.singleFile)
        result = playlist_.Printf(",BYTERANGE=\"%" PRId64 "@%" PRId64 "\"", length, offset);
    if (result >= 0) result = playlist_.Printf("\n");
    if (result < 0) return Latch(result);
    // The map's file is closed by now, so the media segments need a file of their own, opened here
    // at once.
    if (!settings_.singleFile) {
        if (!MakeSegmentName()) return Latch(KelixResult::kMultiplexerOutOfMemory);
        result = Latch(segment_.Open(segmentUrl_.c_str(), Writes()));
        if (result < 0) return result;
    }
    return Latch(FlushPlaylist());
}

std::int32_t HLSMULTIPLEXERBASE::WriteSegmentBytes(const void* data, std::uint64_t length) {
    if (!namesBuilt_) return NotBuilt();
    if (failure_ < 0) return failure_;
    // Opens the file whose name the previous entry prepared; that entry closed the one before it.
    if (!segment_.IsOpen()) {
        std::int32_t result = Latch(segment_.Open(segmentUrl_.c_str(), Writes()));
        if (result < 0) return result;
    }
    return Latch(segment_.Write(data, length));
}

std::int32_t HLSMULTIPLEXERBASE::WriteSegmentEntry(std::int64_t duration, std::int64_t offset,
                                                   std::int64_t length) {
    if (!namesBuilt_) return NotBuilt();
    if (failure_ < 0) return failure_;
    // The segment's bytes first: a playlist never lists what did not arrive.
    std::int32_t result = SettleSegment(!settings_.singleFile);
    if (result < 0) return result;
    // Durations are in units of 100 ns, while the line has six decimals. The digit that does not
    // fit is carried into the next entry, so the rounding does not add up over a long
    // presentation. 33366667 prints 3.336666 and leaves 7; the same duration again makes 33366674,
    // prints 3.336667 and leaves 4.
    std::int64_t d = duration + remainder_;
    std::int64_t c = d / 10;
    std::int64_t s = d / 10000000;
    remainder_ = d - c * 10;
    result = playlist_.Printf("#EXTINF:%" PRId64 ".%06" PRId64 ",\n", s, c - s * 1000000);
    if (result >= 0 && settings_.singleFile)
        result = playlist_.Printf("#EXT-X-BYTERANGE:%" PRId64 "@%" PRId64 "\n", length, offset);
    if (result >= 0)
        result = playlist_.Printf("%s\n", QXLibrary::UriNameText(segmentName_).c_str());
    if (result < 0) return Latch(result);
    // Only after the old name is listed may the counter move on; earlier, the entry would name a
    // file not yet written.
    if (!settings_.singleFile && !MakeSegmentName())
        return Latch(KelixResult::kMultiplexerOutOfMemory);
    return Latch(FlushPlaylist());
}

// Calling it again is harmless: with the segment closed, there is nothing left to settle.
std::int32_t HLSMULTIPLEXERBASE::FinishSegments() {
    if (!namesBuilt_) return NotBuilt();
    if (failure_ < 0) return failure_;
    return SettleSegment(true);
}

std::int32_t HLSMULTIPLEXERBASE::WriteEndList() {
    if (!namesBuilt_) return NotBuilt();
    // A rendition that met a failure must not look complete.
    if (failure_ < 0) return failure_;
    // A second call ends here, since the first one closed the playlist.
    if (!playlist_.IsOpen()) return KelixResult::kMultiplexerOpenOutputFailed;
    std::int32_t result = FinishSegments();
    if (result < 0) return result;
    result = playlist_.Printf("#EXT-X-ENDLIST\n");
    if (result < 0) return Latch(result);
    return Latch(playlist_.Close());
}
