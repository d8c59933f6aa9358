#include "importer/base/host_adapters.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "importer/base/planar_converter.h"

namespace PRIM {

using namespace DPIPEL;

namespace {

// The source pixel at (row, column), or null outside the sample.
const uint8_t* SourcePixel(const PixelSource& s, int32_t row, int32_t column) {
    if (row < 0 || column < 0 || row >= s.height || column >= s.width) return nullptr;
    const uint64_t at = uint64_t(row) * uint64_t(s.stride) + uint64_t(column) * 4;
    return at + 4 <= s.length ? s.data + at : nullptr;
}

template <class Map>
void Transform(const PixelSource& s, uint8_t* pixels, int32_t rowBytes, int32_t outW, int32_t outH,
               Map map) {
    for (int32_t r = 0; r < outH; ++r) {
        uint8_t* row = pixels + int64_t(r) * rowBytes;
        for (int32_t c = 0; c < outW; ++c) {
            int32_t sr = 0, sc = 0;
            map(r, c, sr, sc);
            if (const uint8_t* p = SourcePixel(s, sr, sc)) std::memcpy(row + 4 * c, p, 4);
        }
    }
}

}  // namespace

void CopyPixels(const PixelSource& s, uint8_t* pixels, int32_t rowBytes, int32_t outW,
                int32_t outH) {
    // Row by row: the source's stride and the host's row bytes both hold.
    const int32_t rows = std::min(s.height, outH);
    const uint64_t bytes = uint64_t(std::min(s.width, outW)) * 4;
    for (int32_t r = 0; r < rows; ++r) {
        const uint64_t at = uint64_t(r) * uint64_t(s.stride);
        if (at >= s.length) break;
        std::memcpy(pixels + int64_t(r) * rowBytes, s.data + at, std::min(bytes, s.length - at));
    }
}

void RotatePixels1(const PixelSource& s, uint8_t* pixels, int32_t rowBytes, int32_t outW,
                   int32_t outH) {
    Transform(s, pixels, rowBytes, outW, outH, [&](int32_t r, int32_t c, int32_t& sr, int32_t& sc) {
        sr = s.height - 1 - c;
        sc = s.width - 1 - r;
    });
}

void FlipPixels(const PixelSource& s, uint8_t* pixels, int32_t rowBytes, int32_t outW,
                int32_t outH) {
    Transform(s, pixels, rowBytes, outW, outH, [&](int32_t r, int32_t c, int32_t& sr, int32_t& sc) {
        sr = s.height - 1 - r;
        sc = c;
    });
}

void RotatePixels3(const PixelSource& s, uint8_t* pixels, int32_t rowBytes, int32_t outW,
                   int32_t outH) {
    Transform(s, pixels, rowBytes, outW, outH, [&](int32_t r, int32_t c, int32_t& sr, int32_t& sc) {
        sr = s.height - 1 - c;
        sc = r;
    });
}

VideoAdapter::VideoAdapter() : converter_(std::make_unique<PlanarConverter>()) {
    properties_.Instantiate();
}

VideoAdapter::~VideoAdapter() = default;

void VideoAdapter::Configure(uint32_t& result, PipelineConfiguration*, RawSampleInterface* source,
                             int32_t valueA, int32_t valueB, int64_t frameDuration,
                             const StreamProperties_Env& properties, FrameCallback callback,
                             void* context, const PixelSuite* suite) {
    source_ = source;
    valueA_ = valueA;
    valueB_ = valueB;
    frameDuration_ = frameDuration;
    callback_ = callback;
    context_ = context;
    suite_ = suite;
    properties_ = properties;
    const StreamProperties_I* p = properties_.Get();
    orientation_ = p && p->Has(PROP_ORIENTATION) ? p->orientation : 0;
    planar_ = p && p->Has(PROP_PIXEL_LAYOUT) && p->pixelLayout == 2;
    result = Result::kSuccess;
    if (!p || !p->Has(PROP_WIDTH) || !p->Has(PROP_HEIGHT)) {
        routine_ = &CopyPixels;
        return;
    }
    width_ = p->width;
    height_ = p->height;
    stride_ = 4 * ((width_ + 15) / 16 * 16);  // the decoder's packed rows
    const bool turned = orientation_ == 1 || orientation_ == 3;
    routine_ = orientation_ == 1   ? &RotatePixels1
               : orientation_ == 2 ? &FlipPixels
               : orientation_ == 3 ? &RotatePixels3
                                   : &CopyPixels;
    outWidth_ = turned ? height_ : width_;
    outHeight_ = turned ? width_ : height_;
}

void VideoAdapter::FetchFrame(uint32_t& result, int64_t index, void* hostFrame,
                              uint32_t timeoutMs) {
    result = 3;
    if (source_ == nullptr || suite_ == nullptr) return;
    // Woken by the picture's arrival: no polling, and no wait past the host's time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    PipelineSampleHandle sample;
    uint32_t read = 0;
    source_->WaitSampleUntil(read, index, sample, deadline);
    if (Result::Failed(read)) {
        // A frame past the end of a stream that has ended will never come: say so.
        if (read == Result::kReadPastEos) result = read;
        return;
    }
    uint8_t* pixels = nullptr;
    int32_t rowBytes = 0;
    suite_->GetPixels(hostFrame, 1, &pixels);
    suite_->GetRowBytes(hostFrame, &rowBytes);
    Deliver(sample, pixels, rowBytes, outWidth_, outHeight_);
    result = 0;
}

bool VideoAdapter::Deliver(PipelineSampleHandle& sample, uint8_t* pixels, int32_t rowBytes,
                           int32_t outW, int32_t outH) {
    TK::SampleChunk* chunk = sample.Get() ? sample.Get()->FirstChunk() : nullptr;
    if (pixels == nullptr || chunk == nullptr || !chunk->buffer) return false;
    const PixelSource s{chunk->buffer->Data() + chunk->offset, chunk->length, width_, height_,
                        stride_};
    const uint32_t flags = MetaOf(sample.Get()).flags;
    // A picture the decoder could not keep in planes is in its packed rows.
    if (!planar_ || (flags & SAMPLE_BGRA) != 0) {
        routine_(s, pixels, rowBytes, outW, outH);
        return true;
    }
    const bool fullRange = (flags & SAMPLE_FULL_RANGE) != 0;
    const auto matrix = uint8_t((flags & SAMPLE_MATRIX_MASK) >> SAMPLE_MATRIX_SHIFT);
    return converter_->Write(s, fullRange, matrix, routine_, pixels, rowBytes, outW, outH);
}

bool AudioAdapter::Holds(PipelineSampleHandle& block, int64_t index, uint32_t n,
                         int64_t known) {
    const SampleMeta_I& meta = MetaOf(block.Get());
    if (!(meta.flags & SAMPLE_PROVISIONAL)) return true;
    // A block given out while the stream waited to grow holds the sound up to where the
    // stream then ended. The length told rounds the last unit's end up to the millisecond
    // (10 ms allowed for it); a stream that grew since holds at least a unit more.
    const int64_t channels = properties_->channels;
    const int64_t rate = properties_->sampleRate;
    if (channels < 1 || rate < 1) return true;
    const int64_t first = index * int64_t(n) / channels;
    const int64_t end = std::min<int64_t>(known, (index + 1) * int64_t(n) / channels);
    const int64_t held = first + meta.duration * rate / 10000000;
    return held + rate / 100 >= end;
}

AudioAdapter::AudioAdapter(RawSampleInterface* source, const StreamProperties_Env& properties)
    : source_(source), properties_(properties) {}

AudioAdapter::~AudioAdapter() = default;

void AudioAdapter::GetAudio(uint32_t& result, int64_t position, uint32_t n, float** buffers,
                            int64_t known, bool* pastEnd) {
    result = Result::kSuccess;
    const StreamProperties_I* p = properties_.Get();
    if (!p || !p->Has(PROP_CHANNELS)) return;
    if (n == 0) {
        result = Result::kBadArgument;  // no block index exists for it
        return;
    }
    const int32_t channels = p->channels;
    if (channels < 1 || source_ == nullptr) return;
    const int64_t k = position < 0 ? next_ : int64_t(channels) * int64_t(uint64_t(position) / n);
    constexpr float kScale = 1.0f / 32768.0f;
    int64_t read = 0;
    uint64_t written = 0;  // per buffer
    uint64_t at = 0;       // values taken, with more than two channels
    for (int32_t b = 0; b < channels; ++b) {
        PipelineSampleHandle block;
        uint32_t r = 0;
        if (known >= 0 && (k + b) * int64_t(n) / channels >= known && source_->AwaitsGrowth()) {
            // Past the sound's end while the stream waits to grow: a wait would hold the
            // call until it grows or its stall time-out ends it.
            source_->GetSample(r, k + b, block, false);
            if (Result::Failed(r)) r = Result::kReadPastEos;
        } else {
            source_->WaitSample(r, k + b, block);
            if (!Result::Failed(r) && known >= 0 && !Holds(block, k + b, n, known))
                source_->WaitWholeSample(r, k + b, block);
        }
        if (r == Result::kReadPastEos) {
            if (pastEnd != nullptr) *pastEnd = true;
            const uint64_t zeros = channels == 1 ? n : (n + 1) / 2;
            if (channels <= 2) {
                for (int32_t c = 0; c < channels; ++c) {
                    std::fill(buffers[c] + written, buffers[c] + written + zeros, 0.0f);
                }
            } else {
                for (uint64_t i = at; i < uint64_t(n) * uint64_t(channels); ++i)
                    buffers[i % uint64_t(channels)][i / uint64_t(channels)] = 0.0f;
            }
            result = Result::kSuccess;
            break;
        }
        if (Result::Failed(r)) {
            result = r;
            return;
        }
        ++read;
        TK::SampleChunk* chunk = block.Get()->FirstChunk();
        if (chunk == nullptr || !chunk->buffer) continue;
        const auto* v = reinterpret_cast<const int16_t*>(chunk->buffer->Data() + chunk->offset);
        if (channels > 2) {
            // A frame of many channels may straddle two blocks: the values run on from
            // block to block, the request's blocks holding n frames together.
            const uint64_t most = uint64_t(n) * uint64_t(channels);
            const uint64_t values = std::min<uint64_t>(chunk->length / 2, most - at);
            for (uint64_t j = 0; j < values; ++j, ++at)
                buffers[at % uint64_t(channels)][at / uint64_t(channels)] = v[j] * kScale;
            continue;
        }
        // A request larger than a block takes the block's values only.
        const uint32_t values = std::min<uint32_t>(n, chunk->length / 2);
        if (channels == 1) {
            for (uint32_t j = 0; j < values; ++j) buffers[0][written + j] = v[j] * kScale;
            written += values;
        } else {
            uint64_t w = written;
            for (uint32_t j = 0; j < values; j += 2, ++w) {
                buffers[0][w] = v[j] * kScale;
                buffers[1][w] = (j + 1 < values ? v[j + 1] : 0) * kScale;
            }
            written = w;
        }
    }
    next_ = k + read;
}

StreamSlot::StreamSlot() {
    properties.Instantiate();
}

StreamSlot::~StreamSlot() = default;

}  // namespace PRIM
