/*
 * Picks thumbnails from a run of planar pictures, at shot changes and at a set interval between
 * them, tiles them into JPEG sheets and writes a timed cue with a JSON body for each. Pictures
 * wait in a ring because the analysis decides on a picture some frames late; Decide then scales a
 * chosen one into the current tile. A thumbnail's cue needs the start of the next one as its end,
 * so one thumbnail is pending at a time. Calls run Open, AddPicture for each picture, Finish, then
 * CloseFile; Finish writes the last cue and the part-filled sheet.
 */
#include "plugins/fmp4/web/shot_change_thumbnails.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "contract/multiplexer_interface.h"
#include "contract/sample_config.h"
#include "framework/core/uri_text.h"
#include "jobengine/shotchange/shot_change_handler.h"

namespace WebVtt {

namespace {

// Sheets hold interleaved Y, Cb and Cr, so 128 in all three is a neutral grey and one byte value
// can fill a whole sheet.
constexpr std::uint8_t kMidGrey = 128;
constexpr std::int64_t kUnitsPerSecond = 10000000;

// Decision flags of the shot-change analysis that the thumbnails look at.
constexpr std::uint32_t kShotChange = 0x1;
constexpr std::uint32_t kWhiteStarts = 0x400;
constexpr std::uint32_t kWhiteEnds = 0x800;
constexpr std::uint32_t kBlackStarts = 0x1000;
constexpr std::uint32_t kBlackEnds = 0x2000;

// The average of a block of `rows` x `columns` pixels of a plane (sum /
// count, truncated).
std::uint8_t BlockAverage(const std::uint8_t* plane, std::int32_t width, std::int32_t row,
                          std::int32_t column, std::int32_t rows, std::int32_t columns) {
    // 32 bits hold the sum of up to 16,843,009 pixels of 255. The block must have at least one
    // pixel, as its size is the divisor.
    std::uint32_t sum = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint8_t* line = plane + static_cast<std::size_t>(row + r) * width + column;
        for (std::int32_t c = 0; c < columns; ++c) sum += line[c];
    }
    return static_cast<std::uint8_t>(sum / static_cast<std::uint32_t>(rows * columns));
}

// The smallest step at which `cells` cells of 2 x 2 pixels, `tiles` times
// over, stay within a JPEG's side: at least `step`.
std::int32_t StepWithinJpeg(std::int32_t cells, std::int32_t tiles, std::int32_t step) {
    // Counted in cells per tile, hence the 2 for a cell's two pixels. With more tiles than the
    // side can hold this is 0, the step then exceeds `cells`, and OpenParts refuses the empty
    // tile.
    const std::int32_t most =
        static_cast<std::int32_t>(JPEGSHEETCOMPRESSOR::kLargestSide) / (2 * tiles);
    // cells / s stays within `most` exactly when s is greater than cells / (most + 1), so that
    // quotient plus one is the smallest step. With most = 8191 and 8192 cells: 8192 / 8192 + 1 =
    // 2, which leaves 4096 cells.
    return cells / step <= most ? step : cells / (most + 1) + 1;
}

// Euclid's method: 12 and 8 give 4. Two zeros give 0, so the caller must test the result before
// dividing by it.
std::int64_t GreatestCommonDivisor(std::int64_t a, std::int64_t b) {
    while (b != 0) {
        const std::int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

SHOTCHANGEHANDLER::SHOTCHANGEHANDLER(std::int32_t writeFlag) : WEBVTTFILE(writeFlag) {}

SHOTCHANGEHANDLER::~SHOTCHANGEHANDLER() {
    Release();
}

std::string SHOTCHANGEHANDLER::JsonEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, so that the bytes of UTF-8 text from 0x80 up are not negative, miss the
    // control-character test below and pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// Bytes of a 4:2:0 picture without padding: a luma plane of 2a x 2b and two chroma planes of a x
// b. 1920 x 1080 gives 2,073,600 + 1,036,800 = 3,110,400.
std::uint64_t SHOTCHANGEHANDLER::PictureLength() const {
    const auto a = static_cast<std::uint64_t>(analysisWidth_);
    const auto b = static_cast<std::uint64_t>(analysisHeight_);
    return 4 * a * b + 2 * a * b;
}

// Gives up the buffers and writes no cue or sheet: a pending thumbnail is dropped here, so Finish
// has to run before it.
void SHOTCHANGEHANDLER::Release() {
    analysis_.reset();
    ring_.clear();
    sheet_.clear();
    // clear() alone would keep the sheet's memory allocated.
    sheet_.shrink_to_fit();
    compressor_.Release();
    if (jpegWriter_.IsOpen()) jpegWriter_.Close();
    open_ = false;
}

void SHOTCHANGEHANDLER::CloseFile() {
    WEBVTTFILE::CloseFile();
    Release();
}

std::int32_t SHOTCHANGEHANDLER::Open(const char* folder, const char* baseName, const char* query,
                                     std::int32_t pictureWidth, std::int32_t pictureHeight,
                                     std::int32_t aspectX, std::int32_t aspectY,
                                     std::int32_t intervalSeconds, std::int32_t thumbnailWidth,
                                     std::int32_t columns, std::int32_t rows) {
    if (open_) CloseFile();
    aspectX_ = aspectX;
    aspectY_ = aspectY;
    // Widened before multiplying: 215 seconds is already 2,150,000,000 units, more than 32 bits
    // signed can hold.
    interval_ = static_cast<std::int64_t>(intervalSeconds) * kUnitsPerSecond;
    // The grid is set before OpenParts, which checks it and sizes the tiles and the sheet from it.
    columns_ = columns;
    rows_ = rows;
    const std::int32_t result =
        OpenParts(folder, baseName, query, pictureWidth, pictureHeight, thumbnailWidth);
    if (result < 0) {
        // OpenParts may fail halfway, with the cue file open or buffers allocated; closing here
        // leaves nothing half open.
        CloseFile();
        return result;
    }
    open_ = true;
    return 0;
}

std::int32_t SHOTCHANGEHANDLER::OpenParts(const char* folder, const char* baseName,
                                          const char* query, std::int32_t pictureWidth,
                                          std::int32_t pictureHeight, std::int32_t thumbnailWidth) {
    std::int32_t result = WEBVTTFILE::Open(folder, baseName, "_thumbnail", query);
    if (result < 0) return result;

    analysis_.reset(ShotChangeLibrary::CreateShotChangeHandler());
    if (analysis_ == nullptr) return KelixResult::kMultiplexerOutOfMemory;
    if (!analysis_->Configure(nullptr)) return KelixResult::kMultiplexerInternal;

    // A picture too small for one 2 x 2 cell, or a grid without a tile, has
    // nothing to show.
    const std::int32_t a = pictureWidth / 2, b = pictureHeight / 2;
    // Half widths, as a cell is two pixels wide. 0 asks for the default; a width of 1 or a
    // negative one comes out below 1 and is refused.
    const std::int32_t d = thumbnailWidth != 0 ? thumbnailWidth / 2 : kDefaultHalfWidth;
    if (a < 1 || b < 1 || d < 1 || columns_ < 1 || rows_ < 1)
        return KelixResult::kMultiplexerBadVideoInformation;
    analysisWidth_ = a;
    analysisHeight_ = b;
    // An odd last column or row is left out: a width of 1921 is handled as 1920. The planes are
    // read with these sizes as their line lengths.
    sampleWidth_ = 2 * a;
    sampleHeight_ = 2 * b;
    // (a - 1) / d rounded up. For d = 80, a = 960 gives step 12 and 80 cells, a tile 160 wide; a =
    // 970 gives step 13 and 74 cells, a tile 148 wide.
    scale_ = a < d ? 1 : (a + d - 2) / d;
    // Rows are taken at the same step, but a picture far wider than tall
    // (512 x 2) would keep no row at it: its rows are taken one by one, so its
    // thumbnail keeps the thumbnail width and one cell row. A sheet must fit a
    // JPEG: a very tall picture (2 x 16384) has its rows, a grid of wide
    // tiles its columns, taken at a step that makes it fit. The tiles' pixels
    // are then not the picture's shape; their pixel aspect says so.
    rowStep_ = std::min(scale_, b);
    scale_ = StepWithinJpeg(a, columns_, scale_);
    rowStep_ = StepWithinJpeg(b, rows_, rowStep_);
    tileWidth_ = (a / scale_) * 2;
    tileHeight_ = (b / rowStep_) * 2;
    if (tileWidth_ < 2 || tileHeight_ < 2) return KelixResult::kMultiplexerBadVideoInformation;
    tileAspectX_ = aspectX_;
    tileAspectY_ = aspectY_;
    if (scale_ != rowStep_) {
        // A tile pixel covers scale_ columns but rowStep_ rows, so its aspect stretches by the
        // same ratio: 1:1 with steps of 4 and 8 becomes 4:8, reduced to 1:2. With equal steps the
        // picture's own aspect holds.
        tileAspectX_ *= scale_;
        tileAspectY_ *= rowStep_;
        const std::int64_t common = GreatestCommonDivisor(tileAspectX_, tileAspectY_);
        if (common > 1) {
            tileAspectX_ /= common;
            tileAspectY_ /= common;
        }
    }

    delay_ = analysis_->GetDelay();
    ring_.clear();
    try {
        // The picture being decided on may lie delay_ frames behind the newest, so that many and
        // the newest itself must fit.
        ring_.resize(delay_ + 1);
    } catch (const std::bad_alloc&) {
        return KelixResult::kMultiplexerOutOfMemory;
    }
    newest_ = 0;
    stored_ = 0;
    lastThumbnail_ = 0;
    taken_ = pending_ = inBlack_ = inWhite_ = false;
    pictures_ = 0;
    column_ = row_ = 0;
    pendingStart_ = 0;
    pendingKey_ = false;
    sheetCounter_ = 0;

    // Must precede the assignments below: a std::string cannot be assigned from a null pointer.
    if (folder == nullptr || baseName == nullptr || query == nullptr)
        return KelixResult::kMultiplexerOutOfMemory;
    folder_ = folder;
    baseName_ = baseName;
    query_ = query;
    if (!MakeSheetName()) return KelixResult::kMultiplexerOutOfMemory;

    // The steps chosen above keep both sides within kLargestSide, so the later casts to 32 bits
    // lose nothing; the byte count is computed in 64 bits.
    const std::uint64_t sheetWidth = static_cast<std::uint64_t>(columns_) * tileWidth_;
    const std::uint64_t sheetHeight = static_cast<std::uint64_t>(rows_) * tileHeight_;
    try {
        sheet_.assign(sheetWidth * 3 * sheetHeight, kMidGrey);
    } catch (const std::bad_alloc&) {
        return KelixResult::kMultiplexerOutOfMemory;
    } catch (const std::length_error&) {
        return KelixResult::kMultiplexerOutOfMemory;
    }
    if (!compressor_.Prepare(static_cast<std::uint32_t>(sheetWidth),
                             static_cast<std::uint32_t>(sheetHeight), kQuality))
        return KelixResult::kMultiplexerOutOfMemory;
    return 0;
}

// sheetCounter_ is the number of the next sheet, so the first is 0. Folder, name and query are
// joined as they stand, with no separator added. The cues use the bare name, the writer the full
// URL.
bool SHOTCHANGEHANDLER::MakeSheetName() {
    sheetName_ = baseName_ + "_thumbnail_" + std::to_string(sheetCounter_) + ".jpg";
    ++sheetCounter_;
    sheetUrl_ = folder_ + sheetName_ + query_;
    return true;
}

void SHOTCHANGEHANDLER::ClearSheet() {
    std::memset(sheet_.data(), kMidGrey, sheet_.size());
}

std::int32_t SHOTCHANGEHANDLER::AddPicture(std::int64_t start, std::int64_t end, const void* bytes,
                                           std::uint64_t length, const ICodecSampleConfig* config) {
    if (!open_) return KelixResult::kMultiplexerNotInitialised;
    // Counted before any check, so a picture passed over for want of statistics still uses up its
    // number and later numbers keep matching the pictures.
    const std::uint32_t frame = pictures_++;
    const void* statistics = nullptr;
    std::uint64_t statisticsLength = 0;
    if (config == nullptr || !config->GetSampleStatistics(statistics, statisticsLength) ||
        statistics == nullptr || statisticsLength != kStatisticsLength)
        return 0;
    // The picture is kept beyond this call, so it must hold both planes.
    if (bytes == nullptr || length < PictureLength())
        return KelixResult::kMultiplexerBadVideoInformation;

    // Once the ring is full this is the slot of the oldest picture. newest_ moves only after the
    // copy has succeeded.
    const std::size_t slot = stored_ == 0 ? 0 : (newest_ + 1) % ring_.size();
    Entry& entry = ring_[slot];
    try {
        entry.bytes.assign(static_cast<const std::uint8_t*>(bytes),
                           static_cast<const std::uint8_t*>(bytes) + PictureLength());
    } catch (const std::bad_alloc&) {
        return KelixResult::kMultiplexerOutOfMemory;
    }
    entry.frame = static_cast<std::int32_t>(frame);
    entry.start = start;
    entry.end = end;
    newest_ = slot;
    if (stored_ < ring_.size()) ++stored_;

    ShotChangeLibrary::ShotChangeInput input{};
    std::memcpy(input.values, statistics, sizeof input.values);
    const ShotChangeLibrary::ShotChangeEntry* decision = analysis_->AddFrame(frame, input);
    if (decision != nullptr) return Decide(decision->frame, decision->flags);
    // No decision came, so the picture delay_ frames back is settled without flags and can still
    // become an interval thumbnail. With a delay of 5, frame 7 settles frame 2.
    if (frame >= delay_) return Decide(frame - delay_, 0);
    return 0;
}

// Searches by number, since pictures without statistics leave gaps and a position cannot be worked
// out from the frame.
const SHOTCHANGEHANDLER::Entry* SHOTCHANGEHANDLER::FindEntry(std::uint32_t frame) const {
    for (std::size_t back = 0; back < stored_; ++back) {
        // The ring size is added before subtracting so that the unsigned index cannot fall below
        // zero: size 6, newest 1, back 3 gives slot 4.
        const Entry& entry = ring_[(newest_ + ring_.size() - back) % ring_.size()];
        if (entry.frame == static_cast<std::int32_t>(frame)) return &entry;
    }
    return nullptr;
}

std::int32_t SHOTCHANGEHANDLER::Decide(std::uint32_t frame, std::uint32_t flags) {
    // Tracked before the lookup, so the state stays right even when the picture itself was not
    // kept. The picture that carries the start flag already counts as black, the one with the end
    // flag no longer does; white works alike.
    if (inBlack_) {
        if (flags & kBlackEnds) inBlack_ = false;
    } else if (flags & kBlackStarts) {
        inBlack_ = true;
    }
    if (inWhite_) {
        if (flags & kWhiteEnds) inWhite_ = false;
    } else if (flags & kWhiteStarts) {
        inWhite_ = true;
    }
    const Entry* entry = FindEntry(frame);
    if (entry == nullptr) return 0;

    bool key = true;
    // Frame 0 and shot changes are taken regardless of interval, black or white. Others wait: with
    // 10 seconds and the last thumbnail at 20 s, a picture at 29.96 s is passed over and one at 30
    // s taken. If nothing has been taken yet, the first picture found is.
    if (frame != 0 && (flags & kShotChange) == 0) {
        if (taken_ && (inBlack_ || inWhite_ || entry->start - lastThumbnail_ < interval_)) return 0;
        key = false;
    }
    if (taken_) {
        // Comes before scaling, because it closes the previous cue at this picture's start and
        // moves column_ and row_ to a free tile, writing out and clearing a full sheet on the way.
        const std::int32_t result = Emit(entry->start, false);
        if (result < 0) return result;
    }
    if (pending_) return KelixResult::kMultiplexerInternal;
    ScaleIntoTile(*entry);
    pendingStart_ = entry->start;
    pendingKey_ = key;
    lastThumbnail_ = entry->start;
    taken_ = true;
    pending_ = true;
    return 0;
}

namespace {

// Y'CbCr of BT.601 (1) or BT.709 (2), video or full range, to JPEG's full-range BT.601,
// through R'G'B' held to 0..255 as a display would.
void ToJpegColour(std::int32_t standard, bool fullRange, std::uint8_t* ycc) {
    const double kr = standard == 2 ? 0.2126 : 0.299, kb = standard == 2 ? 0.0722 : 0.114;
    // Video range runs from 16 to 235 for luma, which becomes 0 to 255; chroma of 16 to 240
    // becomes -127.5 to 127.5.
    const double y = fullRange ? ycc[0] : (ycc[0] - 16.0) * 255.0 / 219.0;
    const double c = fullRange ? 1.0 : 255.0 / 224.0;
    const double cb = (ycc[1] - 128.0) * c, cr = (ycc[2] - 128.0) * c;
    const auto held = [](double v) { return std::clamp(v, 0.0, 255.0); };
    const double r = held(y + 2.0 * (1.0 - kr) * cr), b = held(y + 2.0 * (1.0 - kb) * cb);
    // Green is what remains of luma after the red and blue shares. It uses red and blue before
    // they are held to range, as the held values would no longer add up to y.
    const double g = held((y - kr * (y + 2.0 * (1.0 - kr) * cr) -
                           kb * (y + 2.0 * (1.0 - kb) * cb)) /
                          (1.0 - kr - kb));
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    const auto byte = [](double v) {
        // The clamp must come before rounding: pure blue gives a Cb of 255.5, which would round to
        // 256 and wrap to 0 in a byte.
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    ycc[0] = byte(luma);
    ycc[1] = byte(128.0 + (b - luma) / 1.772);
    ycc[2] = byte(128.0 + (r - luma) / 1.402);
}

}  // namespace

// Box filter over whole blocks of t rows by s columns: four luma averages and
// one Cb and one Cr average per 2 x 2 cell of the tile.
void SHOTCHANGEHANDLER::ScaleIntoTile(const Entry& entry) {
    // Steps in chroma samples. A cell covers s x t of them, or 2s x 2t luma pixels, one s x t
    // block for each of its four pixels. Columns and rows beyond the last whole block are dropped.
    const std::int32_t s = scale_, t = rowStep_;
    const std::uint8_t* luma = entry.bytes.data();
    const std::uint8_t* cb = luma + static_cast<std::size_t>(sampleWidth_) * sampleHeight_;
    const std::uint8_t* cr = cb + static_cast<std::size_t>(analysisWidth_) * analysisHeight_;
    const std::size_t stride = static_cast<std::size_t>(columns_) * tileWidth_ * 3;
    // In a grid four wide of 160 x 90 tiles the stride is 1920 bytes, so column 2 of row 1 starts
    // at 90 * 1920 + 960 = 173,760.
    std::uint8_t* tile = sheet_.data() + static_cast<std::size_t>(row_) * tileHeight_ * stride +
                         static_cast<std::size_t>(column_) * tileWidth_ * 3;
    for (std::int32_t i = 0; i < tileHeight_ / 2; ++i) {
        for (std::int32_t j = 0; j < tileWidth_ / 2; ++j) {
            const std::uint8_t u = BlockAverage(cb, analysisWidth_, i * t, j * s, t, s);
            const std::uint8_t v = BlockAverage(cr, analysisWidth_, i * t, j * s, t, s);
            for (std::int32_t dy = 0; dy < 2; ++dy) {
                std::uint8_t* pixel = tile + static_cast<std::size_t>(2 * i + dy) * stride +
                                      static_cast<std::size_t>(2 * j) * 3;
                for (std::int32_t dx = 0; dx < 2; ++dx) {
                    pixel[dx * 3] = BlockAverage(luma, sampleWidth_, 2 * i * t + dy * t,
                                                 2 * j * s + dx * s, t, s);
                    pixel[dx * 3 + 1] = u;
                    pixel[dx * 3 + 2] = v;
                    // BT.601 in full range is already what JPEG expects, and any other code is
                    // stored unconverted. Conversion overwrites the pixel only; u and v stay as
                    // averaged for the cell's other pixels.
                    if ((colourStandard_ == 1 || colourStandard_ == 2) &&
                        !(fullRange_ && colourStandard_ == 1))
                        ToJpegColour(colourStandard_, fullRange_, pixel + dx * 3);
                }
            }
        }
    }
}

// Writes the pending thumbnail's cue, then moves to the next tile. The sheet is written when the
// last tile is used or `final` is set; the thumbnail stays pending if a step fails.
std::int32_t SHOTCHANGEHANDLER::Emit(std::int64_t end, bool final) {
    if (!pending_) return KelixResult::kMultiplexerInternal;
    std::string fragment;
    // A sheet of one tile is the thumbnail itself and needs no region. Otherwise column 2, row 1
    // of 160 x 90 tiles gives #xywh=320,90,160,90.
    if (columns_ != 1 || rows_ != 1)
        fragment = "#xywh=" + std::to_string(tileWidth_ * column_) + "," +
                   std::to_string(tileHeight_ * row_) + "," + std::to_string(tileWidth_) + "," +
                   std::to_string(tileHeight_);
    std::int32_t result = WriteCue(pendingStart_, end, nullptr);
    if (result < 0) return result;
    HLSSOCKETHANDLER& out = Writer();
    result = out.Printf("{\n \"thumbnail\": \"%s%s\",\n \"isKeyFrame\": %s",
                        JsonEscaped(QXLibrary::UriNameText(sheetName_)).c_str(), fragment.c_str(),
                        pendingKey_ ? "true" : "false");
    if (result >= 0 && tileAspectX_ != tileAspectY_)
        result =
            out.Printf(",\n \"parX\": %lld,\n \"parY\": %lld", static_cast<long long>(tileAspectX_),
                       static_cast<long long>(tileAspectY_));
    if (result >= 0) result = out.Printf("\n}\n");
    if (result < 0) return result;

    if (!final) {
        column_ = (column_ + 1) % columns_;
        if (column_ == 0) row_ = (row_ + 1) % rows_;
        // Both back at 0 means the grid is full. In a 1 x 1 grid that happens with each thumbnail,
        // so each gets its own sheet.
        if (column_ != 0 || row_ != 0) {
            pending_ = false;
            return 0;
        }
    }
    result = WriteSheet();
    if (result < 0) return result;
    // Back to grey, so that tiles left unused on the next sheet do not show old thumbnails.
    ClearSheet();
    column_ = row_ = 0;
    pending_ = false;
    return 0;
}

std::int32_t SHOTCHANGEHANDLER::WriteSheet() {
    std::int32_t result = jpegWriter_.Open(sheetUrl_.c_str(), WriteFlag() != 0);
    if (result < 0) return result;
    const std::size_t stride = static_cast<std::size_t>(columns_) * tileWidth_ * 3;
    const std::int32_t compressed = compressor_.Compress(
        sheet_.data(), stride, [this](const std::uint8_t* data, std::size_t length) {
            return jpegWriter_.Write(data, length);
        });
    // Closed even when compression failed, and the name moves on as well, so the next sheet does
    // not reuse this one. A compression error takes precedence over one from closing.
    const std::int32_t closed = jpegWriter_.Close();
    if (!MakeSheetName()) return KelixResult::kMultiplexerOutOfMemory;
    if (compressed == JPEGSHEETCOMPRESSOR::kLibraryFailed)
        return KelixResult::kMultiplexerJpegCompression;
    if (compressed < 0) return compressed;
    return closed;
}

std::int32_t SHOTCHANGEHANDLER::Finish() {
    if (!open_) return KelixResult::kMultiplexerNotInitialised;
    // Pictures still held back by the analysis are decided first, as they may add thumbnails and
    // change which one is last.
    while (const ShotChangeLibrary::ShotChangeEntry* decision = analysis_->Flush()) {
        const std::int32_t result = Decide(decision->frame, decision->flags);
        if (result < 0) return result;
    }
    if (!taken_ || stored_ == 0) return 0;
    // No later thumbnail can end this cue, so it runs to the end of the newest picture kept in the
    // ring.
    const std::int32_t result = Emit(ring_[newest_].end, true);
    // Keeps a repeated call from emitting the same thumbnail again.
    taken_ = false;
    return result;
}

}  // namespace WebVtt
