#pragma once
// Still images served over the web: fetched once through the process's downloader,
// recognised as JFIF JPEG or PNG by their first bytes, and drawn by a renderer of that
// format into a host frame as 8-bit BGRA, bottom row first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "importer/net/segment.h"

namespace HLS {
class ICURLDownloader;
}

namespace PRIM {

constexpr std::uint32_t kImageSuccess = 0x20000000u;
constexpr std::uint32_t kUnsupportedImage = 0xB2490019u;  // "Unsupported Image Format"
constexpr std::uint32_t kUndecipherableImage =
    0xB249001Au;  // "Undecipherable Image (corrupt data)"

class ImageRenderer_I {
public:
    virtual ~ImageRenderer_I() = default;
    // The image's size; 0 and 0 with a failure.
    virtual std::uint32_t ReadHeader(const std::uint8_t* data, std::size_t length,
                                     std::int32_t& width, std::int32_t& height) = 0;
    // Draws the image into the destination: four bytes per pixel (blue, green, red,
    // alpha), the image's first row into the destination's last. Rows and pixels
    // outside either the image or the destination are neither read nor written.
    virtual std::uint32_t Render(const std::uint8_t* data, std::size_t length,
                                 std::uint8_t* destination, std::size_t destination_size,
                                 std::int32_t width, std::int32_t height, std::int32_t row_bytes,
                                 std::int32_t pixel_format) = 0;
};

// The still-image fields of the front's clip record.
struct StillImageRecord {
    enum Kind : std::int32_t { kNone = 0, kJpeg = 1, kPng = 2 };

    std::u16string url;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::int32_t kind = kNone;
    HLS::CountedRef<HLS::Segment_Impl> segment;  // the file's bytes once downloaded
    std::unique_ptr<ImageRenderer_I> renderer;

    const std::uint8_t* Data() const;
    std::size_t Length() const;
};

class ImageImporter {
public:
    explicit ImageImporter(HLS::ICURLDownloader* downloader) : downloader_(downloader) {}

    // Downloads the record's image (once: a record that holds its bytes answers 0 at
    // once), chooses its renderer and reads its size.
    std::uint32_t OpenWebImage(StillImageRecord& record);

    // The renderer for the bytes, or none (kind 0) when they are neither JFIF nor PNG.
    static std::unique_ptr<ImageRenderer_I> Recognise(const std::uint8_t* data, std::size_t length,
                                                      std::int32_t& kind);

private:
    HLS::ICURLDownloader* downloader_;
};

}  // namespace PRIM

namespace IRENDER {

class JPEGRenderer final : public PRIM::ImageRenderer_I {
public:
    std::uint32_t ReadHeader(const std::uint8_t* data, std::size_t length, std::int32_t& width,
                             std::int32_t& height) override;
    std::uint32_t Render(const std::uint8_t* data, std::size_t length, std::uint8_t* destination,
                         std::size_t destination_size, std::int32_t width, std::int32_t height,
                         std::int32_t row_bytes, std::int32_t pixel_format) override;
};

class PNGRenderer final : public PRIM::ImageRenderer_I {
public:
    std::uint32_t ReadHeader(const std::uint8_t* data, std::size_t length, std::int32_t& width,
                             std::int32_t& height) override;
    std::uint32_t Render(const std::uint8_t* data, std::size_t length, std::uint8_t* destination,
                         std::size_t destination_size, std::int32_t width, std::int32_t height,
                         std::int32_t row_bytes, std::int32_t pixel_format) override;

    // Read position and end of the data, used by the read callback.
    const std::uint8_t* position = nullptr;
    const std::uint8_t* end = nullptr;
};

// Where an image row lands in a destination and how much of it fits: the rows and
// pixels that lie inside both.
struct DestinationClip {
    std::int32_t rows = 0;    // image rows 0 .. rows-1 are drawn
    std::int32_t pixels = 0;  // pixels 0 .. pixels-1 of each drawn row
    // The start of the destination row for image row y.
    static std::uint8_t* Row(std::uint8_t* destination, std::int32_t height, std::int32_t row_bytes,
                             std::int32_t y) {
        return destination + static_cast<std::ptrdiff_t>(row_bytes) * (height - 1 - y);
    }
    static DestinationClip For(std::uint32_t image_width, std::uint32_t image_height,
                               std::size_t destination_size, std::int32_t width,
                               std::int32_t height, std::int32_t row_bytes);
};

}  // namespace IRENDER
