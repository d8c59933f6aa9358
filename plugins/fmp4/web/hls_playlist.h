#pragma once

#include <cstdint>
#include <string>

#include "plugins/fmp4/web/hls_socket_handler.h"

// One rendition's media playlist and segment files: the names of both, the
// playlist lines at the header, map, segment and end points, and the bytes
// of the segment files. Mode 0 writes; any other mode runs in full and writes
// nothing. The owner serialises every call. Names are built as the output
// URL holds them (escapes and all) and written into the playlist as URIs.
class HLSMULTIPLEXERBASE {
public:
    struct Settings {
        std::string folder;     // up to and including the last '/' or '\'
        std::string baseName;   // the output file name without extension
        std::string suffix;     // "_video", "_alpha" or "_audio<n>"
        std::string query;      // from '?' on, or empty
        std::string extension;  // of the segment files
        bool singleFile = true;
        bool noApplicationTags = false;
        bool flushFiles = false;
        std::int32_t mode = 0;
    };

    explicit HLSMULTIPLEXERBASE(const Settings& settings);
    virtual ~HLSMULTIPLEXERBASE() = default;
    HLSMULTIPLEXERBASE(const HLSMULTIPLEXERBASE&) = delete;
    HLSMULTIPLEXERBASE& operator=(const HLSMULTIPLEXERBASE&) = delete;

    std::int32_t WritePlaylistHeader();
    std::int32_t WriteMap(std::int64_t offset, std::int64_t length);
    std::int32_t WriteSegmentBytes(const void* data, std::uint64_t length);
    std::int32_t WriteSegmentEntry(std::int64_t duration, std::int64_t offset, std::int64_t length);
    // Every segment byte is in its file and the last segment file closed;
    // 0 or the failure (latched).
    std::int32_t FinishSegments();
    // The end line and the playlist's close, after FinishSegments. Refused
    // (with the latched failure) once any write of the rendition failed.
    std::int32_t WriteEndList();
    // The first failure of a write, flush or close of this rendition; 0 when none.
    std::int32_t Failure() const { return failure_; }
    // While held, the rendition's end finishes its segments but leaves the
    // end line to its owner, who writes it once every part has ended well.
    void HoldEndList(bool hold) { endListHeld_ = hold; }
    bool EndListHeld() const { return endListHeld_; }

    // Splits an output URL into folder, base name (extension dropped) and query.
    static void SplitOutputUrl(const std::string& url, std::string* folder, std::string* baseName,
                               std::string* query);

    bool NamesBuilt() const { return namesBuilt_; }
    // Why the names are not built: the failed open of the playlist or the
    // segment file (a file that could not be made names its cause), else
    // not initialised.
    std::int32_t NotBuilt() const;
    bool Writes() const { return settings_.mode == 0; }
    bool SingleFile() const { return settings_.singleFile; }
    const std::string& PlaylistName() const { return playlistName_; }
    const std::string& PlaylistUrl() const { return playlistUrl_; }
    // Bytes written to the playlist since it opened (negative once closed).
    std::int64_t PlaylistBytes() const { return playlist_.GetTotal(); }
    const std::string& SegmentName() const { return segmentName_; }
    const std::string& SegmentUrl() const { return segmentUrl_; }
    std::int64_t DurationRemainder() const { return remainder_; }
    void SetTargetDuration(std::int32_t seconds) { targetDuration_ = seconds; }
    std::int32_t TargetDuration() const { return targetDuration_; }

protected:
    HLSSOCKETHANDLER& PlaylistWriter() { return playlist_; }
    HLSSOCKETHANDLER& SegmentWriter() { return segment_; }

private:
    // The next segment name in multi-file mode (the counter moves on).
    bool MakeSegmentName();
    std::int32_t FlushPlaylist() { return playlist_.FlushBy(settings_.flushFiles); }
    std::int32_t FlushSegment() { return segment_.FlushBy(settings_.flushFiles); }
    // Flushes and confirms the segment bytes, closing the file when asked.
    std::int32_t SettleSegment(bool close);
    std::int32_t Latch(std::int32_t result);

    Settings settings_;
    std::int32_t counter_ = 0;
    std::int64_t remainder_ = 0;
    std::int32_t targetDuration_ = 6;
    HLSSOCKETHANDLER playlist_;
    HLSSOCKETHANDLER segment_;
    std::string playlistName_;
    std::string playlistUrl_;
    std::string segmentName_;
    std::string segmentUrl_;
    bool namesBuilt_ = false;
    std::int32_t opened_ = 0;
    std::int32_t failure_ = 0;
    bool endListHeld_ = false;
};
