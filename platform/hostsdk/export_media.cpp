// The host's export side: the output path, the export loop rendering test
// pictures, the sequence's sound, the timeline's captions and the error
// events.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/hostsdk/export_host.h"
#include "platform/hostsdk/export_suites.h"

namespace hostsdk {

namespace {

ExportSide& Side() {
    return ExportHost::Get().exportSide;
}

// 5x7 digits, one row per byte, the leftmost column in bit 4.
constexpr std::uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};

struct Rgba {
    int r, g, b, a;
};

constexpr Rgba kPatches[8] = {{255, 255, 255, 255}, {255, 0, 0, 255},   {0, 255, 0, 255},
                              {0, 0, 255, 255},     {255, 255, 0, 255}, {0, 255, 255, 255},
                              {255, 0, 255, 255},   {0, 0, 0, 255}};

// Paints the test picture of one frame.
class Painter {
public:
    // A frame below 0 paints the picture without digits.
    Painter(std::int64_t frame, int w, int h) : w_(w), h_(h) {
        text_[0] = 0;
        if (frame >= 0) std::snprintf(text_, sizeof text_, "%" PRId64, frame);
        digits_ = static_cast<int>(std::strlen(text_));
        cell_ = h / 12 > 0 ? h / 12 : 1;
        left_ = w / 16;
        top_ = h / 16;
    }

    // The box the digits may cover, within the picture: x0, y0, x1, y1.
    void DigitBox(int box[4]) const {
        box[0] = left_ < w_ ? left_ : w_;
        box[1] = top_ < h_ ? top_ : h_;
        box[2] = left_ + digits_ * 6 * cell_ < w_ ? left_ + digits_ * 6 * cell_ : w_;
        box[3] = top_ + 7 * cell_ < h_ ? top_ + 7 * cell_ : h_;
    }

    // Top half: red, green and blue gradients across, in three bands; then a
    // row of colour patches; the alpha ramps across the whole picture; the
    // frame number in white cells of h/12 pixels from (w/16, h/16).
    Rgba At(int x, int y) const {
        if (OnDigit(x, y)) return {255, 255, 255, 255};
        const int ramp = w_ > 1 ? x * 255 / (w_ - 1) : 0;
        if (y < h_ / 2) {
            const int band = y * 3 / (h_ / 2 > 0 ? h_ / 2 : 1);
            const int v = ramp;
            const int vertical = h_ > 1 ? y * 255 / (h_ - 1) : 0;
            if (band == 0) return {v, vertical, 0, ramp};
            if (band == 1) return {0, v, vertical, ramp};
            return {vertical, 0, v, ramp};
        }
        const Rgba& p = kPatches[(x * 8 / (w_ > 0 ? w_ : 1)) % 8];
        return {p.r, p.g, p.b, ramp};
    }

private:
    bool OnDigit(int x, int y) const {
        if (y < top_ || y >= top_ + 7 * cell_ || x < left_) return false;
        const int column = (x - left_) / cell_;
        const int digit = column / 6;
        if (digit >= digits_ || column % 6 == 5) return false;
        const int row = (y - top_) / cell_;
        return ((kDigits[text_[digit] - '0'][row] >> (4 - column % 6)) & 1) != 0;
    }

    int w_, h_, cell_, left_, top_, digits_;
    char text_[24];
};

void PaintBgra(const Painter& paint, HostPicture* p, const int box[4]) {
    for (int y = box[1]; y < box[3]; ++y) {
        std::uint8_t* row = &p->bytes[static_cast<std::size_t>(y) * p->stride];
        for (int x = box[0]; x < box[2]; ++x) {
            const Rgba c = paint.At(x, y);
            row[4 * x] = static_cast<std::uint8_t>(c.b);
            row[4 * x + 1] = static_cast<std::uint8_t>(c.g);
            row[4 * x + 2] = static_cast<std::uint8_t>(c.r);
            row[4 * x + 3] = static_cast<std::uint8_t>(c.a);
        }
    }
}

// One pixel's video-range Y'CbCr in the picture's matrix, unrounded.
struct Ycc {
    double y, cb, cr;
};
Ycc YccOf(const Rgba& c, YuvMatrix matrix) {
    const double kr = matrix == YuvMatrix::kBt709 ? 0.2126 : 0.299;
    const double kb = matrix == YuvMatrix::kBt709 ? 0.0722 : 0.114;
    const double luma = kr * c.r + (1.0 - kr - kb) * c.g + kb * c.b;
    return {16.0 + luma * 219.0 / 255.0, 128.0 + (c.b - luma) / (2.0 * (1.0 - kb)) * 224.0 / 255.0,
            128.0 + (c.r - luma) / (2.0 * (1.0 - kr)) * 224.0 / 255.0};
}
std::uint8_t Rounded(double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// YV12 with rows 64 (luma) and 32 (chroma) bytes wider than the picture; the
// padding holds 0xEE, so that a reader taking it shows it. Each chroma sample is
// the mean of its four pixels' (4:2:0 centred between them).
void PaintYv12(const Painter& paint, HostPicture* p, const int box[4]) {
    const YuvMatrix matrix = PictureYuvMatrix(p->width, p->height);
    for (int y = box[1]; y < box[3]; ++y)
        for (int x = box[0]; x < box[2]; ++x)
            p->bytes[static_cast<std::size_t>(y) * p->stride + x] =
                Rounded(YccOf(paint.At(x, y), matrix).y);
    for (int y = box[1] / 2; y < (box[3] + 1) / 2 && y < p->height / 2; ++y)
        for (int x = box[0] / 2; x < (box[2] + 1) / 2 && x < p->width / 2; ++x) {
            double cb = 0.0, cr = 0.0;
            for (int k = 0; k < 4; ++k) {
                const Ycc c = YccOf(paint.At(2 * x + (k & 1), 2 * y + (k >> 1)), matrix);
                cb += c.cb / 4.0;
                cr += c.cr / 4.0;
            }
            const std::size_t at = static_cast<std::size_t>(y) * p->chromaStride + x;
            p->bytes[p->uOffset + at] = Rounded(cb);
            p->bytes[p->vOffset + at] = Rounded(cr);
        }
}

// The picture without digits is painted once per format and size; each frame
// copies it and paints its number.
void Paint(std::int64_t frame, HostPicture* p) {
    static HostPicture base;
    const int w = p->width, h = p->height;
    const std::int32_t padding = p->format == kPixelFormatYv12 ? 0 : Side().bgraRowPadding;
    if (base.format != p->format || base.width != w || base.height != h ||
        (p->format != kPixelFormatYv12 && base.stride != w * 4 + padding) || base.bytes.empty()) {
        base = HostPicture{};
        base.format = p->format;
        base.width = w;
        base.height = h;
        if (p->format == kPixelFormatYv12) {
            base.stride = w + 64;
            base.chromaStride = w / 2 + 32;
            const std::size_t luma = static_cast<std::size_t>(base.stride) * h;
            const std::size_t chroma = static_cast<std::size_t>(base.chromaStride) * (h / 2);
            base.vOffset = luma;
            base.uOffset = luma + chroma;
            base.bytes.assign(luma + 2 * chroma, 0xEE);
        } else {
            base.stride = w * 4 + padding;
            base.bytes.assign(static_cast<std::size_t>(base.stride) * h, 0xEE);
        }
        const int all[4] = {0, 0, w, h};
        if (p->format == kPixelFormatYv12)
            PaintYv12(Painter(-1, w, h), &base, all);
        else
            PaintBgra(Painter(-1, w, h), &base, all);
    }
    *p = base;
    const Painter paint(frame, w, h);
    int box[4];
    paint.DigitBox(box);
    if (p->format == kPixelFormatYv12)
        PaintYv12(paint, p, box);
    else
        PaintBgra(paint, p, box);
}

bool SameLayout(const HostPicture& a, const HostPicture& b) {
    return a.format == b.format && a.width == b.width && a.height == b.height;
}

void Render(std::int64_t frame, HostPicture* p) {
    const std::int32_t period = Side().loopPictures;
    if (period <= 0) {
        Paint(frame, p);
        return;
    }
    static std::vector<HostPicture> painted;
    if (painted.size() != static_cast<std::size_t>(period) ||
        (!painted.front().bytes.empty() && !SameLayout(painted.front(), *p)))
        painted.assign(static_cast<std::size_t>(period), HostPicture{});
    HostPicture& kept = painted[static_cast<std::size_t>(frame % period)];
    if (kept.bytes.empty()) {
        kept = *p;
        Paint(frame % period, &kept);
    }
    *p = kept;
}

// ---- Export File Suite
Result GetOutputPath(std::int32_t, std::int32_t* units, char16_t* path) {
    if (units == nullptr) return -1;
    const std::u16string& out = Side().outputPath;
    const auto needed = static_cast<std::int32_t>(out.size() + 1);
    const std::int32_t room = *units;
    *units = needed;
    if (path == nullptr || room < needed) return -1;
    std::memcpy(path, out.c_str(), sizeof(char16_t) * needed);
    return kSuccess;
}

// ---- Exporter Utility Suite: the export loop.
std::int32_t ParamInt(const char* id, std::int32_t fallback) {
    const HostParam* p = ExportHost::Get().Find(id);
    return p != nullptr && p->value.hasValue != 0 ? p->value.value.intValue : fallback;
}

Ticks FrameTicks() {
    const HostParam* p = ExportHost::Get().Find("ADBEVideoFPS");
    if (p != nullptr && p->value.hasValue != 0 && p->value.value.timeValue > 0)
        return p->value.value.timeValue;
    const Ticks source = ExportHost::Get().source.frameTicks;
    return source > 0 ? source : 1;
}

Result RunExportLoop(std::int32_t, const ExportLoopRecord* params, std::uint32_t passes,
                     FrameCallback callback, void* data) {
    if (params == nullptr || callback == nullptr || passes == 0) return -1;
    if (params->pixelFormat != kPixelFormatBgra && params->pixelFormat != kPixelFormatYv12)
        return -1;
    const ExportHost& host = ExportHost::Get();
    HostPicture picture;
    picture.format = params->pixelFormat;
    picture.width = ParamInt("ADBEVideoWidth", host.source.width);
    picture.height = ParamInt("ADBEVideoHeight", host.source.height);
    const Ticks step = FrameTicks();
    const std::int64_t first = params->startTime / step;
    const std::int64_t count = (params->endTime - params->startTime + step - 1) / step;
    int reported = -1;
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        for (std::int64_t i = 0; i < count; ++i) {
            // A cancelled export renders nothing more.
            if (host.stop.Requested()) return kExportAborted;
            const std::int64_t frame = first + i;
            Render(frame, &picture);
            ++Side().framesRendered;
            const Result r = callback(pass, static_cast<std::uint32_t>(frame), 1, &picture, data);
            const int percent = static_cast<int>((i + 1) * 100 / count);
            if (Side().printProgress && percent / 10 != reported) {
                reported = percent / 10;
                std::printf("progress %d%% (%" PRId64 " of %" PRId64 " frames)\n", percent, i + 1,
                            count);
                std::fflush(stdout);
            }
            if (r != kSuccess) return r;
        }
    }
    return kSuccess;
}

// ---- Sequence Audio Suite
struct Renderer {
    std::int32_t channels = 0;
    std::int64_t position = 0;  // samples of each channel handed out
};
std::map<std::uint32_t, Renderer> renderers;
std::uint32_t nextRenderer = 1;

Result CreateAudioRender(std::int32_t, Ticks start, std::int32_t channels,
                         const std::int32_t* trackTable, std::int32_t tracks,
                         std::int32_t sampleType, float sampleRate, std::uint32_t* id) {
    if (id == nullptr || channels < 1 || channels > 32 || sampleType != 6 ||
        sampleRate != 48000.0f || (tracks > 0 && trackTable == nullptr))
        return -1;
    Renderer r;
    r.channels = channels;
    r.position = start * 48000 / kHostTicksPerSecond;
    *id = nextRenderer++;
    renderers[*id] = r;
    Side().renderChannels = channels;
    Side().renderTracks = tracks;
    ++Side().renderersAlive;
    return kSuccess;
}

Result ReleaseAudioRender(std::int32_t, std::uint32_t id) {
    if (renderers.erase(id) == 0) return -1;
    --Side().renderersAlive;
    return kSuccess;
}

Result FetchAudio(std::uint32_t id, std::uint32_t frames, float** buffers, std::int32_t) {
    const auto it = renderers.find(id);
    if (it == renderers.end() || buffers == nullptr) return -1;
    Renderer& r = it->second;
    const double amplitude = Side().audioAmplitude;
    const std::int64_t click = Side().clickSample;
    for (std::int32_t c = 0; c < r.channels; ++c) {
        if (buffers[c] == nullptr) return -1;
        const double step = 2.0 * M_PI * ChannelFrequency(c) / 48000.0;
        for (std::uint32_t k = 0; k < frames; ++k) {
            const std::int64_t at = r.position + k;
            buffers[c][k] =
                click >= 0
                    ? (at == click ? amplitude : 0.0f)
                    : static_cast<float>(amplitude * std::sin(step * static_cast<double>(at)));
        }
    }
    r.position += frames;
    Side().samplesFetched += frames;
    return kSuccess;
}

// ---- PPix suites
const HostPicture* PictureOf(const void* pixels) {
    return static_cast<const HostPicture*>(pixels);
}

Result PixelData(const void* pixels, std::int32_t, char** data) {
    if (pixels == nullptr || data == nullptr) return -1;
    *data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(PictureOf(pixels)->bytes.data()));
    return kSuccess;
}

Result RowStride(const void* pixels, std::int32_t* rowBytes) {
    if (pixels == nullptr || rowBytes == nullptr) return -1;
    *rowBytes = PictureOf(pixels)->stride;
    return kSuccess;
}

Result ByteSize(const void* pixels, std::size_t* size) {
    if (pixels == nullptr || size == nullptr) return -1;
    *size = PictureOf(pixels)->bytes.size();
    return kSuccess;
}

Result GetYUV420PlanarBuffers(const void* pixels, std::int32_t, char** y, std::int32_t* yStride,
                              char** u, std::int32_t* uStride, char** v, std::int32_t* vStride) {
    if (pixels == nullptr || y == nullptr || yStride == nullptr || u == nullptr ||
        uStride == nullptr || v == nullptr || vStride == nullptr)
        return -1;
    const HostPicture* p = PictureOf(pixels);
    if (p->format != kPixelFormatYv12) return -1;
    char* base = reinterpret_cast<char*>(const_cast<std::uint8_t*>(p->bytes.data()));
    *y = base;
    *u = base + p->uOffset;
    *v = base + p->vOffset;
    *yStride = p->stride;
    *uStride = *vStride = p->chromaStride;
    return kSuccess;
}

// ---- Captioning Suite
Result QueryCaptions(std::int32_t, std::int32_t* present) {
    if (present == nullptr) return -1;
    if (Side().refuseCaptions) return -1;
    *present = Side().captions.empty() ? 0 : 1;
    return kSuccess;
}

Result GetCaptionDataSize(std::int32_t, std::uint32_t* size) {
    if (size == nullptr || Side().captions.empty()) return -1;
    std::size_t largest = 0;
    for (const CaptionEvent& e : Side().captions)
        if (e.packet.size() > largest) largest = e.packet.size();
    *size = static_cast<std::uint32_t>(largest);
    return kSuccess;
}

Result GetCaptionData(std::int32_t, Ticks* time, std::uint8_t* buffer, std::uint32_t* size) {
    if (time == nullptr || buffer == nullptr || size == nullptr) return -1;
    for (const CaptionEvent& e : Side().captions) {
        if (e.time < *time) continue;
        if (e.packet.size() > *size) return -1;
        std::memcpy(buffer, e.packet.data(), e.packet.size());
        *size = static_cast<std::uint32_t>(e.packet.size());
        *time = e.time;
        return kSuccess;
    }
    return -1;
}

// ---- Error Suite: prints every event and keeps it.
Result PostEvent(std::uint32_t type, const char16_t* title, const char16_t* detail) {
    PostedEvent e{type, title != nullptr ? title : u"", detail != nullptr ? detail : u""};
    std::printf("error event %u: [%s] %s\n", type, Narrow(e.title.c_str()).c_str(),
                Narrow(e.text.c_str()).c_str());
    std::fflush(stdout);
    ExportHost::Get().lastErrorTitle = e.title;
    ExportHost::Get().lastErrorText = e.text;
    Side().events.push_back(std::move(e));
    return kSuccess;
}

}  // namespace

void RenderTestPicture(std::int64_t frame, std::int32_t format, std::int32_t width,
                       std::int32_t height, HostPicture* picture) {
    picture->format = format;
    picture->width = width;
    picture->height = height;
    Paint(frame, picture);
}

double ChannelFrequency(std::int32_t channel) {
    return 250.0 + 125.0 * channel;
}

namespace exportside {

const ExportFileSuite kFileSuite = {GetOutputPath};
const ExporterUtilitySuite kUtilitySuite = {RunExportLoop};
const SequenceAudioSuite kAudioSuite = {CreateAudioRender, ReleaseAudioRender, FetchAudio};
const PPixSuite kPPixSuite = {PixelData, RowStride};
const PPix2Suite kPPix2Suite = {ByteSize, GetYUV420PlanarBuffers};
const CaptioningSuite kCaptionSuite = {QueryCaptions, GetCaptionDataSize, GetCaptionData};
const ErrorSuite kErrorSuite = {PostEvent};

std::set<void*> timecodeRecords;

void Forget(void* pointer) {
    if (timecodeRecords.erase(pointer) != 0) --Side().timecodeRecordsAlive;
}

Result TimecodeRecord(SourceProperty* property) {
    if (Side().refuseTimecode) return -1;
    auto* rec = static_cast<SourceTimecodeRecord*>(std::calloc(1, sizeof(SourceTimecodeRecord)));
    if (rec == nullptr) return -1;
    const SourceSequence& s = ExportHost::Get().source;
    rec->startTime = s.timecodeStart;
    rec->ticksPerFrame = s.frameTicks;
    rec->dropFrame = s.dropFrame ? 1 : 0;
    property->memory = rec;
    timecodeRecords.insert(rec);
    ++Side().timecodeRecordsAlive;
    return kSuccess;
}

}  // namespace exportside

}  // namespace hostsdk
