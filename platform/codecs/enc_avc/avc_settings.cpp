/*
 * Translates a flat settings record, addressed by byte offset, into x264 parameters. FillDefaults
 * writes a starting record, the caller changes fields as it likes, SettingsValid judges the result
 * and MapSettings turns it into an x264_param_t, with RateFraction supplying the frame rate.
 * MapSettings does not repeat the checks, so a record has to pass SettingsValid first. Nothing is
 * kept between calls; apart from the record, the mapping depends on the process-wide
 * deterministic-run switch.
 */
#include "platform/codecs/enc_avc/avc_settings.h"

#include <cmath>
#include <initializer_list>

#include "platform/os/deterministic_run.h"

namespace avcstandin {

namespace avc = platform::codecs::avc;

// The negated comparison also turns away a NaN rate. Sizes need only be positive here: 321 x 180
// gets defaults, yet SettingsValid refuses it as odd. Rate mode, bit rate and peak are not
// written, so they keep what the caller's memory held; clear the record first.
bool FillDefaults(void* settings, std::int32_t width, std::int32_t height, double frameRate) {
    if (width <= 0 || height <= 0 || !(frameRate > 0.0) || frameRate > 1000.0) return false;
    // MapSettings uses the span only when this field is 3, so these defaults give no B pictures.
    SetField<std::int32_t>(settings, avc::kBFrames, 0);
    SetField<std::int32_t>(settings, avc::kProfile, 100);
    SetField<std::int32_t>(settings, avc::kGopSize, 12);
    SetField<std::int32_t>(settings, avc::kSpan, 1);
    SetField<std::int32_t>(settings, avc::kWidth, width);
    SetField<std::int32_t>(settings, avc::kHeight, height);
    SetField<double>(settings, avc::kFrameRate, frameRate);
    SetField<std::int32_t>(settings, avc::kAspectX, 1);
    SetField<std::int32_t>(settings, avc::kAspectY, 1);
    SetField<std::int32_t>(settings, avc::kVideoFormat, 5);
    // Both blocks get the same values, but MapSettings reads just the first.
    for (std::size_t block : {avc::kColourBlock, avc::kColourBlock2}) {
        // 2: unspecified, as a stream without a colour description says.
        SetField<std::int32_t>(settings, block + avc::kColourPrimaries, 2);
        SetField<std::int32_t>(settings, block + avc::kColourTransfer, 2);
        SetField<std::int32_t>(settings, block + avc::kColourMatrix, 2);
    }
    SetField<std::int32_t>(settings, avc::kPictureKind, 2);
    SetField<std::int32_t>(settings, avc::kIdrInterval, 12);
    SetField<std::int32_t>(settings, avc::kThreads, 0);
    return true;
}

// Bit rate, aspect and thread count are not judged: MapSettings has a fallback for values that are
// not positive. A NaN rate fails because its comparison with 0.0 is false.
bool SettingsValid(const void* settings) {
    const auto w = Field<std::int32_t>(settings, avc::kWidth);
    const auto h = Field<std::int32_t>(settings, avc::kHeight);
    const auto rate = Field<double>(settings, avc::kFrameRate);
    const auto gop = Field<std::int32_t>(settings, avc::kGopSize);
    const auto span = Field<std::int32_t>(settings, avc::kSpan);
    const auto profile = Field<std::int32_t>(settings, avc::kProfile);
    // 4:2:0 needs even sizes; x264 takes at most 16 consecutive B pictures.
    return w >= avc::kSmallestSide && h >= avc::kSmallestSide && w % 2 == 0 && h % 2 == 0 &&
           w <= avc::kLargestSide && h <= avc::kLargestSide && rate > 0.0 && rate <= 1000.0 &&
           gop >= 1 && span >= 1 && span <= 16 &&
           (profile == 66 || profile == 77 || profile == 100);
}

// 30000/1001 scales to 30 and gives 30000/1001 exactly. A rounded 29.97 scales to 29.99997,
// outside the tolerance, and becomes 2997/100 through the decimal path below.
void RateFraction(double rate, std::uint32_t* num, std::uint32_t* den) {
    const double scaled = rate * 1001.0 / 1000.0;
    const double whole = std::round(scaled);
    // The second test keeps whole rates out: 1000 scales to exactly 1001 and would otherwise
    // become 1001000/1001 instead of 1000/1.
    if (std::fabs(scaled - whole) < 1e-6 && std::fabs(rate - std::round(rate)) > 1e-6) {
        *num = static_cast<std::uint32_t>(whole) * 1000;
        *den = 1001;
        return;
    }
    // Rates are kept to a thousandth: 23.976 becomes 23976/1000, then 2997/125.
    const double millis = std::round(rate * 1000.0);
    *num = static_cast<std::uint32_t>(millis);
    *den = 1000;
    // The denominator 1000 has no prime factors but 2 and 5, so dividing by these reduces the
    // fraction fully.
    for (std::uint32_t f : {2u, 5u}) {
        while (*den % f == 0 && *num % f == 0) {
            *num /= f;
            *den /= f;
        }
    }
}

bool MapSettings(const void* settings, x264_param_t* param) {
    // Must come first, since it overwrites the whole structure.
    x264_param_default(param);
    param->i_log_level = X264_LOG_NONE;
    param->i_csp = X264_CSP_I420;
    param->i_width = Field<std::int32_t>(settings, avc::kWidth);
    param->i_height = Field<std::int32_t>(settings, avc::kHeight);
    RateFraction(Field<double>(settings, avc::kFrameRate), &param->i_fps_num, &param->i_fps_den);
    // One tick lasts one picture, so a plain picture counter serves as time stamp: at 25/1, tick
    // 50 is two seconds.
    param->i_timebase_num = param->i_fps_den;
    param->i_timebase_den = param->i_fps_num;
    param->b_vfr_input = 0;
    param->b_annexb = 1;
    param->b_repeat_headers = 1;  // SPS and PPS before every IDR picture

    const auto threads = Field<std::int32_t>(settings, avc::kThreads);
    param->i_threads = threads > 0 ? threads : X264_THREADS_AUTO;
    // The lookahead has its own thread count in x264, so a request for one thread has to set it
    // too.
    if (threads == 1) param->i_lookahead_threads = 1;
    // x264's assembly does not code bit for bit as its C does, and what it uses follows the
    // processor: a deterministic run keeps to the C, so its bytes are the same on any machine.
    if (platform::DeterministicRun()) param->cpu = 0;

    // A key picture every GOP; scene cuts only where the GOP may vary.
    const auto gop = Field<std::int32_t>(settings, avc::kGopSize);
    // A GOP of 1 has nothing to vary, so it takes the fixed path. With the defaults, GOP 12 and
    // interval 12, key pictures fall at 0, 12, 24.
    const bool variable = Field<std::int32_t>(settings, avc::kIdrInterval) == 1 && gop != 1;
    param->i_keyint_max = gop;
    if (!variable) {
        param->i_keyint_min = gop;
        param->i_scenecut_threshold = 0;
    }
    const bool b = Field<std::int32_t>(settings, avc::kBFrames) == 3;
    // The span is the distance between reference pictures: 3 leaves room for two B pictures, 1 for
    // none.
    param->i_bframe = b ? Field<std::int32_t>(settings, avc::kSpan) - 1 : 0;

    // Offset 84 is not a multiple of 8; Field copies the bytes, so the 64-bit read needs no
    // alignment. x264 counts in kilobits, so 4000000 becomes 4000. Zero leaves x264's default rate
    // control in place.
    const auto bitRate = Field<std::int64_t>(settings, avc::kBitRate);
    if (bitRate > 0) {
        param->rc.i_rc_method = X264_RC_ABR;
        param->rc.i_bitrate = static_cast<int>(bitRate / 1000);
        if (Field<std::int32_t>(settings, avc::kRateMode) != 2) {
            // Constant rate: the peak is the mean, over a one-second buffer.
            const auto peak = Field<std::int64_t>(settings, avc::kMaxBitRate);
            // The buffer follows the mean even when a higher peak is given: mean 4000000 and peak
            // 6000000 give a maximum of 6000 and a buffer of 4000.
            param->rc.i_vbv_max_bitrate = static_cast<int>((peak > 0 ? peak : bitRate) / 1000);
            param->rc.i_vbv_buffer_size = static_cast<int>(bitRate / 1000);
        }
    }

    const auto ax = Field<std::int32_t>(settings, avc::kAspectX);
    const auto ay = Field<std::int32_t>(settings, avc::kAspectY);
    if (ax > 0 && ay > 0) {
        param->vui.i_sar_width = ax;
        param->vui.i_sar_height = ay;
    }
    param->vui.i_vidformat = Field<std::int32_t>(settings, avc::kVideoFormat);
    param->vui.i_colorprim =
        Field<std::int32_t>(settings, avc::kColourBlock + avc::kColourPrimaries);
    param->vui.i_transfer = Field<std::int32_t>(settings, avc::kColourBlock + avc::kColourTransfer);
    param->vui.i_colmatrix = Field<std::int32_t>(settings, avc::kColourBlock + avc::kColourMatrix);
    // An alpha matte's samples are alpha values 0..255 (full range); pictures are
    // video range, which the stream states wherever it has a colour description.
    param->vui.b_fullrange = Field<std::int32_t>(settings, avc::kPictureKind) == 1 ? 1 : 0;

    const char* profile = "high";
    switch (Field<std::int32_t>(settings, avc::kProfile)) {
        case 66:
            profile = "baseline";
            break;
        case 77:
            profile = "main";
            break;
        default:
            break;
    }
    // Applied last, because x264 switches off in the finished parameters what the profile does not
    // allow, such as B pictures for baseline.
    return x264_param_apply_profile(param, profile) == 0;
}

}  // namespace avcstandin
