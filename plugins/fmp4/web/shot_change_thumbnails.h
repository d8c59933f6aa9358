#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/fmp4/web/hls_socket_handler.h"
#include "plugins/fmp4/web/jpeg_sheet_compressor.h"
#include "plugins/fmp4/web/web_file.h"
#include "plugins/fmp4/web/web_results.h"

class ICodecSampleConfig;
namespace ShotChangeLibrary {
class IShotChangeHandler;
}

namespace WebVtt {

// The thumbnail track of an HLS presentation: pictures taken at shot changes
// and at an interval, scaled into tiles of JPEG sheets ("<base>_thumbnail_<n>.jpg"),
// and "<base>_thumbnail.vtt" whose cues point at the tiles with a small JSON
// record each. Shot changes and black or white runs come from the shot-change
// analysis of each picture's statistics. The owner serialises every call
// (AddPicture may come from another thread than the rest, never at once).
class SHOTCHANGEHANDLER : public WEBVTTFILE {
public:
    static constexpr std::uint64_t kStatisticsLength = 36;
    static constexpr std::int32_t kDefaultHalfWidth = 150;
    static constexpr int kQuality = 80;

    explicit SHOTCHANGEHANDLER(std::int32_t writeFlag);
    ~SHOTCHANGEHANDLER() override;
    SHOTCHANGEHANDLER(const SHOTCHANGEHANDLER&) = delete;
    SHOTCHANGEHANDLER& operator=(const SHOTCHANGEHANDLER&) = delete;

    std::int32_t Open(const char* folder, const char* baseName, const char* query,
                      std::int32_t pictureWidth, std::int32_t pictureHeight, std::int32_t aspectX,
                      std::int32_t aspectY, std::int32_t intervalSeconds,
                      std::int32_t thumbnailWidth, std::int32_t columns, std::int32_t rows);
    // The Y'CbCr the pictures hold as their stream states it: 1 BT.601 or 2 BT.709,
    // video range unless fullRange, turned into JPEG's own (full-range BT.601) in the
    // tiles; 0 (none stated) takes the samples as JPEG's own.
    void SetPictureColour(std::int32_t standard, bool fullRange = false) {
        colourStandard_ = standard;
        fullRange_ = fullRange;
    }
    // One planar YCbCr 4:2:0 picture; the bytes are copied. Used only when
    // the configuration carries the 36-byte statistics block.
    std::int32_t AddPicture(std::int64_t start, std::int64_t end, const void* bytes,
                            std::uint64_t length, const ICodecSampleConfig* config);
    // The decisions still pending, the last cue and the last sheet.
    std::int32_t Finish();
    void CloseFile() override;

    bool IsOpen() const { return open_; }
    // The steps across and down: a tile pixel is the mean of Scale() x
    // RowStep() picture pixels (equal but for very thin shapes).
    std::int32_t Scale() const { return scale_; }
    std::int32_t RowStep() const { return rowStep_; }
    std::int32_t TileWidth() const { return tileWidth_; }
    std::int32_t TileHeight() const { return tileHeight_; }
    // The bytes one picture must hold: both planes at the sampling size.
    std::uint64_t PictureLength() const;
    const std::string& SheetName() const { return sheetName_; }
    const std::string& LastJpegError() const { return compressor_.LastError(); }
    JPEGSHEETCOMPRESSOR& CompressorForTest() { return compressor_; }

    // The text of a JSON string's contents.
    static std::string JsonEscaped(const std::string& text);

private:
    struct Entry {
        std::int32_t frame = -1;
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::vector<std::uint8_t> bytes;
    };

    std::int32_t OpenParts(const char* folder, const char* baseName, const char* query,
                           std::int32_t pictureWidth, std::int32_t pictureHeight,
                           std::int32_t thumbnailWidth);
    std::int32_t Decide(std::uint32_t frame, std::uint32_t flags);
    std::int32_t Emit(std::int64_t end, bool final);
    std::int32_t WriteSheet();
    bool MakeSheetName();
    void ClearSheet();
    void ScaleIntoTile(const Entry& entry);
    const Entry* FindEntry(std::uint32_t frame) const;
    void Release();

    std::unique_ptr<ShotChangeLibrary::IShotChangeHandler> analysis_;
    std::int32_t analysisWidth_ = 0, analysisHeight_ = 0;
    std::int32_t sampleWidth_ = 0, sampleHeight_ = 0;
    std::int32_t colourStandard_ = 0;
    bool fullRange_ = false;
    std::int32_t scale_ = 1, rowStep_ = 1, tileWidth_ = 0, tileHeight_ = 0;
    std::int32_t aspectX_ = 1, aspectY_ = 1;
    // The tiles' own pixel aspect: the picture's times scale_ : rowStep_.
    std::int64_t tileAspectX_ = 1, tileAspectY_ = 1;
    std::uint32_t delay_ = 0;
    std::vector<Entry> ring_;
    std::size_t newest_ = 0;
    std::size_t stored_ = 0;
    std::int64_t interval_ = 0;
    std::int64_t lastThumbnail_ = 0;
    bool taken_ = false, pending_ = false, inBlack_ = false, inWhite_ = false;
    std::uint32_t pictures_ = 0;
    std::int32_t columns_ = 1, rows_ = 1, column_ = 0, row_ = 0;
    std::vector<std::uint8_t> sheet_;
    std::int64_t pendingStart_ = 0;
    bool pendingKey_ = false;
    std::int32_t sheetCounter_ = 0;
    std::string folder_, baseName_, query_;
    std::string sheetName_, sheetUrl_;
    HLSSOCKETHANDLER jpegWriter_;
    JPEGSHEETCOMPRESSOR compressor_;
    bool open_ = false;
};

}  // namespace WebVtt
