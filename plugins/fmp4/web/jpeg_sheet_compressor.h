#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// One libjpeg compressor kept for many images of the same size: interleaved
// YCbCr rows (three bytes per pixel) in, JPEG bytes out through a sink in
// blocks of the output buffer's size. A library error never ends the
// process: it ends the image and is reported, and the compressor stays usable.
class JPEGSHEETCOMPRESSOR {
public:
    static constexpr std::size_t kOutputBufferSize = 131072;
    // The most pixels an image may have on a side (the library's bound).
    static constexpr std::uint32_t kLargestSide = 65500;
    // Takes one block of compressed bytes; a negative result is kept and
    // returned by Compress (the rest of the image is dropped).
    using Sink = std::function<std::int32_t(const std::uint8_t* data, std::size_t length)>;

    JPEGSHEETCOMPRESSOR();
    ~JPEGSHEETCOMPRESSOR();
    JPEGSHEETCOMPRESSOR(const JPEGSHEETCOMPRESSOR&) = delete;
    JPEGSHEETCOMPRESSOR& operator=(const JPEGSHEETCOMPRESSOR&) = delete;

    // Width and height in pixels, 3 YCbCr components, the library's defaults
    // and the given quality. False when the library refuses.
    bool Prepare(std::uint32_t width, std::uint32_t height, int quality);
    void Release();
    bool IsPrepared() const;

    // 0; kLibraryFailed when the library stopped with an error (its message
    // in LastError()); the sink's failure when a block could not be taken.
    static constexpr std::int32_t kLibraryFailed = -1;
    std::int32_t Compress(const std::uint8_t* pixels, std::size_t stride, const Sink& sink);
    const std::string& LastError() const;

    // Tests: the next Compress fails inside the library as a broken
    // library would (a row count the library refuses).
    void BreakNextImageForTest() { breakNext_ = true; }

    // The library's records, opaque here.
    struct State;

private:
    std::unique_ptr<State> state_;
    bool breakNext_ = false;
};
