#pragma once
// Writes a decoded picture into the planes a frame descriptor names, in the
// layout its FourCC asks for: yuv420p into YV12 as it is (exact), anything
// else through swscale (bicubic, as the ffmpeg command line does), on one
// thread unless asked for more slices at once. The slices give the same bytes
// as one conversion of the whole picture. A conversion to RGB uses the matrix
// and range the picture states (its stream's VUI, as the decoder gives them on
// the frame), as ffmpeg's does; a picture that states none converts as BT.601.

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "platform/codecs/dec_avc/mc_decoder.h"

namespace platform::codecs {

// A decoded picture's 8-bit 4:2:0 planes as a cache keeps them (the "YV12"
// layout's planes), read back for a conversion to the host's layout.
struct PlanarPicture {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int32_t strides[3];  // Y, U, V
    int32_t width, height;
    bool fullRange;  // the decoder's values span 0-255 (yuvj420p)
    // The matrix the picture states (StatedMatrix of the decoded frame); 0: none.
    uint8_t matrix = 0;
};

class PictureWriter {
public:
    // threads: the slices converted at once; 0 picks one.
    explicit PictureWriter(int threads = 0);
    ~PictureWriter();
    PictureWriter(const PictureWriter&) = delete;
    PictureWriter& operator=(const PictureWriter&) = delete;

    // False when the FourCC is unknown, the descriptor has no planes or the
    // conversion failed.
    bool Write(const AVFrame& picture, const FrameDescriptor& out);
    // The same conversion from planes kept since the decode: the bytes are
    // those Write gives for the decoder's own picture.
    bool Write(const PlanarPicture& picture, const FrameDescriptor& out);

    int Threads() const { return threads_; }

    // True for the decoder formats that "YV12" planes hold as they are: 8-bit
    // 4:2:0 in either range. Any other picture loses detail in them (chroma
    // halved, bits dropped), so a cache keeps such pictures as BGRA.
    static bool KeepsPlanes(int format) {
        return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
    }

    // The matrix a decoded picture states, in H.264's matrix_coefficients codes
    // (libavutil's AVColorSpace): BT.709 (1), FCC (4), BT.601 (5, 6), SMPTE 240M (7),
    // BT.2020 (9, 10; its constant-luminance form converted as the other, as ffmpeg
    // does). 0 for none or one without YUV-to-RGB coefficients here, which converts
    // as BT.601.
    static uint8_t StatedMatrix(const AVFrame& picture);
    // True when the picture's values span 0-255: its stated range, else its
    // format's (yuvj).
    static bool FullRange(const AVFrame& picture);

private:
    // The scaler for this conversion, kept while the sizes and formats stay.
    SwsContext* Scaler(const AVFrame& picture, int width, int height, AVPixelFormat format);
    // The scaler set to convert from the matrix and range given; only a change is applied.
    bool UseColour(uint8_t matrix, bool fullRange);

    int threads_;
    SwsContext* scaler_ = nullptr;
    int srcWidth_ = 0, srcHeight_ = 0, srcFormat_ = -1;
    int dstWidth_ = 0, dstHeight_ = 0, dstFormat_ = -1;
    // The matrix and range the scaler converts from; -1: its defaults.
    int matrix_ = -1, fullRange_ = -1;
};

}  // namespace platform::codecs
