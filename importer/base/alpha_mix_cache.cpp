/*
 * Joins a picture source and a separate matte source into pictures with alpha. Prepare takes the
 * main picture's geometry, and MSG_ATTACH_MATTE brings the matte's source and geometry and looks
 * up the main source upstream. Until both sources are known, reads and requests end in
 * kWrongState. Each read then goes through ReadBoth, Combine and Mix, which writes the alpha into
 * the main sample's own buffer.
 */
#include <algorithm>
#include <cstring>

#include "importer/base/cache_nodes.h"

namespace DPIPEL {

AlphaMixCache::AlphaMixCache() : PipelineNode(NODE_ALPHA_MIX) {
    mainProperties_.Instantiate();
    matteProperties_.Instantiate();
}

AlphaMixCache::~AlphaMixCache() {
    TK::MessageQueueThread::Stop();
}

void AlphaMixCache::Prepare(uint32_t& result, StreamProperties_Env& properties,
                            PipelineConfiguration*) {
    mainProperties_ = properties;
    const StreamProperties_I* p = properties.Get();
    if (p && p->Has(PROP_WIDTH)) width_ = p->width;
    if (p && p->Has(PROP_HEIGHT)) height_ = p->height;
    if (p && p->Has(PROP_PIXEL_LAYOUT)) layout_ = p->pixelLayout;
    // Rows are padded to 16 pixels: a width of 1918 gives 7680 bytes at four bytes a pixel here,
    // and 1920 in the planar layout below.
    if (layout_ == 1) rowBytes_ = (width_ + 15) / 16 * 64;
    if (layout_ == 2) rowBytes_ = (width_ + 15) / 16 * 16;
    result = Result::kSuccess;
}

void AlphaMixCache::HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) {
    if (type != MSG_ATTACH_MATTE) {
        PipelineNode::HandleMessage(result, type, p1, p2);
        return;
    }
    matte_ = reinterpret_cast<RawSampleInterface*>(p1);
    matteProperties_ = StreamProperties_Env::FromMessage(p2);
    PipelineNode* up = nullptr;
    // The answer is written through the pointer to the local `up`, so it has to be there when the
    // call returns. If it stays null, main_ does too and reads are refused.
    SendUpstream(MSG_GET_NODE, reinterpret_cast<uint64_t>(&up), 0, nullptr);
    main_ = up ? RawInterfaceOf(up) : nullptr;
    const StreamProperties_I* m = matteProperties_.Get();
    if (m && m->Has(PROP_WIDTH)) matteWidth_ = m->width;
    if (m && m->Has(PROP_HEIGHT)) matteHeight_ = m->height;
    matteRowBytes_ = (matteWidth_ + 15) / 16 * 16;
    // Widened before multiplying, so a large matte cannot overflow 32 bits.
    mattePlaneBytes_ = int64_t(matteRowBytes_) * matteHeight_;
    result = Result::kSuccess;
}

void AlphaMixCache::Mix(PipelineSampleHandle& main, PipelineSampleHandle& matte) {
    TK::SampleChunk* mc = main.Get()->FirstChunk();
    TK::SampleChunk* ac = matte.Get()->FirstChunk();
    // Without a buffer on either side the main picture stays as it was, and Combine still reports
    // the main result.
    if (mc == nullptr || ac == nullptr || !mc->buffer || !ac->buffer) return;
    uint8_t* dst = mc->buffer->Data() + mc->offset;
    const uint8_t* src = ac->buffer->Data() + ac->offset;
    const int64_t dstBytes = mc->length, srcBytes = ac->length;
    if (layout_ == 1) {
        // The fourth byte of each pixel is its alpha; rows and columns the
        // two frames share, within both buffers.
        const int32_t rows = std::min(height_, matteHeight_);
        const int32_t cols = std::min(width_, matteWidth_);
        for (int32_t y = 0; y < rows; ++y) {
            const int64_t d = int64_t(y) * rowBytes_, s = int64_t(y) * matteRowBytes_;
            // Checked per row, since a chunk may be shorter than its geometry says: the first row
            // that would pass either end stops the copy, and the rows above keep their new alpha.
            if (s + cols > srcBytes || d + int64_t(cols) * 4 > dstBytes) break;
            for (int32_t x = 0; x < cols; ++x) dst[d + 4 * x + 3] = src[s + x];
        }
    } else if (layout_ == 2) {
        // The alpha plane follows the luma and the two chroma planes: 1920 bytes by 1080 rows puts
        // it at 3,110,400.
        const int64_t at = int64_t(rowBytes_) * height_ * 3 / 2;
        // A main chunk that ends before the alpha plane gives 0 here, and nothing is copied.
        const int64_t n =
            std::min({mattePlaneBytes_, srcBytes, std::max<int64_t>(dstBytes - at, 0)});
        if (n > 0) std::memcpy(dst + at, src, size_t(n));
    }
}

void AlphaMixCache::Combine(uint32_t& result, PipelineSampleHandle& sample,
                            PipelineSampleHandle& matte, uint32_t mainResult,
                            uint32_t matteResult) {
    // The main source's failure is reported ahead of the matte's, and nothing is mixed unless both
    // reads succeeded.
    if (Result::Failed(mainResult)) {
        result = mainResult;
        return;
    }
    if (Result::Failed(matteResult)) {
        result = matteResult;
        return;
    }
    Mix(sample, matte);
    result = mainResult;
}

// Reads the same position from both sources in one way, then mixes them.
template <typename Read>
void AlphaMixCache::ReadBoth(uint32_t& result, PipelineSampleHandle& sample, Read read) {
    if (main_ == nullptr || matte_ == nullptr) {
        result = Result::kWrongState;
        return;
    }
    // Both sources are read even when the first read fails; Combine judges the two results
    // afterwards. The matte handle is local, so only the main sample reaches the caller.
    uint32_t a = 0, b = 0;
    PipelineSampleHandle matte;
    read(*main_, a, sample);
    read(*matte_, b, matte);
    Combine(result, sample, matte, a, b);
}

void AlphaMixCache::GetSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                              bool wait) {
    ReadBoth(result, sample, [&](RawSampleInterface& from, uint32_t& r, PipelineSampleHandle& s) {
        from.GetSample(r, position, s, wait);
    });
}

void AlphaMixCache::WaitSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample) {
    ReadBoth(result, sample, [&](RawSampleInterface& from, uint32_t& r, PipelineSampleHandle& s) {
        from.WaitSample(r, position, s);
    });
}

void AlphaMixCache::WaitSampleUntil(uint32_t& result, int64_t position,
                                    PipelineSampleHandle& sample,
                                    std::chrono::steady_clock::time_point deadline) {
    // The deadline is a point in time, not a span, so the matte's wait after the main one does not
    // extend the total.
    ReadBoth(result, sample, [&](RawSampleInterface& from, uint32_t& r, PipelineSampleHandle& s) {
        from.WaitSampleUntil(r, position, s, deadline);
    });
}

void AlphaMixCache::Request(uint32_t& result, int64_t position) {
    if (main_ == nullptr || matte_ == nullptr) {
        result = Result::kWrongState;
        return;
    }
    // The caller hears only the main source's answer to a request; a matte that fails shows up
    // when it is read.
    uint32_t ignored = 0;
    main_->Request(result, position);
    matte_->Request(ignored, position);
}

}  // namespace DPIPEL
