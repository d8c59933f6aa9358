/*
 * Turns a URL into a recognised, measured image by running one segment through the downloader and
 * blocking until it ends, and works out how much of an image fits a destination. OpenWebImage
 * fills the record in order: segment, then kind and renderer, then size. The record's segment
 * keeps the bytes alive for later drawing; while there is none, Data and Length answer null and 0,
 * which Recognise turns away.
 */
#include "importer/base/still_image.h"

#include <algorithm>
#include <cstring>

#include "importer/net/curl_downloader.h"
#include "importer/net/segment_container.h"
#include "importer/net/uri.h"

namespace PRIM {

namespace {

// The JFIF test reads up to data[10], so 11 bytes must exist; shorter PNG data is turned away too.
constexpr std::size_t kSniffLength = 11;

}  // namespace

const std::uint8_t* StillImageRecord::Data() const {
    return segment && segment->data_buffer ? segment->data_buffer->Data() : nullptr;
}

std::size_t StillImageRecord::Length() const {
    return segment && segment->data_buffer ? segment->data_buffer->Length() : 0;
}

std::unique_ptr<ImageRenderer_I> ImageImporter::Recognise(const std::uint8_t* data,
                                                           std::size_t length, std::int32_t& kind) {
    kind = StillImageRecord::kNone;
    if (data == nullptr || length < kSniffLength) return nullptr;
    static const std::uint8_t kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0};
    static const std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47};
    // Bytes 4 and 5 hold the marker segment's length, which varies, so they are skipped. A JPEG
    // opening with another marker, such as Exif's FF E1, does not match.
    if (std::memcmp(data, kJfif, 4) == 0 && std::memcmp(data + 6, "JFIF", 4) == 0 &&
        data[10] == 0) {
        kind = StillImageRecord::kJpeg;
        return std::make_unique<IRENDER::JPEGRenderer>();
    }
    if (std::memcmp(data, kPng, 4) == 0) {
        kind = StillImageRecord::kPng;
        return std::make_unique<IRENDER::PNGRenderer>();
    }
    return nullptr;
}

std::uint32_t ImageImporter::OpenWebImage(StillImageRecord& record) {
    if (record.segment) return 0;
    if (downloader_ == nullptr) return 0xB2490003u;  // "URL is invalid (cannot contact server)"
    // A container of its own for the one segment, so the downloader can end its load.
    class localContainer final : public HLS::SegmentContainer {};
    localContainer container;
    HLS::CountedRef<HLS::Segment_Impl> segment = container.NewSegment();
    segment->uri = HLS::URI_Impl::Construct(record.url, HLS::URI_Impl::kEscapeAll);
    segment->state = HLS::kSegmentLoading;
    segment->start_time = 0.0;
    segment->duration = 1.0;
    container.Lock();
    container.AddSegment(segment, segment->start_time);
    container.Unlock();
    downloader_->Queue(segment, 1);
    container.WaitForSegment(*segment);
    // The container ends with this call while the record may keep the segment, so the segment is
    // taken out and its owner cleared.
    container.TakeSegment(segment->start_time);
    segment->owner = nullptr;

    // A failed load leaves record.segment empty, so a later call downloads again.
    if (segment->state != HLS::kSegmentLoaded) return segment->error;
    // Set before Recognise, because Data() and Length() read through it.
    record.segment = segment;
    record.renderer = Recognise(record.Data(), record.Length(), record.kind);
    if (!record.renderer) return kUnsupportedImage;
    return record.renderer->ReadHeader(record.Data(), record.Length(), record.width, record.height);
}

}  // namespace PRIM

namespace IRENDER {

DestinationClip DestinationClip::For(std::uint32_t image_width, std::uint32_t image_height,
                                     std::size_t destination_size, std::int32_t width,
                                     std::int32_t height, std::int32_t row_bytes) {
    DestinationClip clip;
    if (width <= 0 || height <= 0 || row_bytes < 4) return clip;
    // The narrowest bound wins: an image 100 wide, width 80 and row_bytes 256 give 64 pixels.
    clip.pixels = static_cast<std::int32_t>(
        std::min<std::uint64_t>({image_width, static_cast<std::uint64_t>(width),
                                 static_cast<std::uint64_t>(row_bytes / 4)}));
    // Image row y lands at destination row height-1-y; it must lie inside the size.
    const std::uint64_t needed_last = static_cast<std::uint64_t>(clip.pixels) * 4;
    std::int32_t rows = static_cast<std::int32_t>(std::min<std::uint64_t>(image_height, height));
    // Image row 0 ends furthest into the buffer. With height 10, row_bytes 256 and 64 pixels that
    // is 2304 + 256 = 2560, so a size of 2559 draws nothing.
    const std::uint64_t top = static_cast<std::uint64_t>(row_bytes) * (height - 1) + needed_last;
    // A destination smaller than its declared rows is not drawn into.
    if (top > destination_size) rows = 0;
    clip.rows = clip.pixels > 0 ? rows : 0;
    return clip;
}

}  // namespace IRENDER
