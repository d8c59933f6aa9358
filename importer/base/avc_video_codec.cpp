#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"

#include <algorithm>
#include <cstring>

namespace DPIPEL {

namespace {
using namespace platform::codecs;
constexpr uint32_t kFrameMetaFlags = SAMPLE_END_OF_STREAM | SAMPLE_COUNTED | SAMPLE_DURATION;
// The most bytes kept since a key picture: past it a late segment's last pictures wait in
// the decoder for the samples after them (a group of pictures larger than this is rare).
constexpr uint64_t kMaxKeptBytes = uint64_t(128) << 20;

// A descriptor for one picture in the layout at the buffer's write position.
// A buffer too small for the frame gets no planes: the decoder writes nothing
// rather than past its end.
bool Describe(FrameDescriptor& d, const TK::StreamBuffer_Impl::Handle& buffer,
              const AVC_LLVideoCodec::Layout& layout, int32_t width, int32_t height) {
    d = FrameDescriptor{};
    d.width = uint32_t(width);
    d.height = uint32_t(height);
    d.fourcc = layout.fourcc;
    if (!buffer || buffer->Space() < uint64_t(layout.frameSize)) return false;
    uint8_t* base = buffer->WritePosition();
    for (int i = 0; i < 4; ++i) {
        d.planes[i] = layout.plane[i] >= 0 ? base + layout.plane[i] : nullptr;
        d.strides[i] = layout.planeStride[i];
    }
    return true;
}

// Where each access unit after the first begins in `bytes` (start-code form): at the
// delimiter, SEI or parameter sets that open it, else at its first slice (a slice whose
// first macroblock is 0), once a slice has been seen. At most `most` of them.
std::vector<uint32_t> AccessUnitStarts(const uint8_t* bytes, uint32_t length, uint32_t most) {
    std::vector<uint32_t> starts;
    bool slice_seen = false;  // in the access unit being walked
    for (uint32_t i = 0; i + 3 < length && starts.size() < most; ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        const uint32_t at = i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
        const uint8_t type = bytes[i + 3] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool opening = type == 6 || type == 7 || type == 8 || type == 9;
        const bool first_slice = slice && i + 4 < length && (bytes[i + 4] & 0x80) != 0;
        if (slice_seen && (opening || first_slice)) {
            starts.push_back(at);
            slice_seen = false;
        }
        if (slice) slice_seen = true;
        i += 2;
    }
    return starts;
}
}  // namespace

AVC_LLVideoCodec::AVC_LLVideoCodec() {
    Start();
}

AVC_LLVideoCodec::~AVC_LLVideoCodec() {
    // A wait for an output buffer ends, so the thread can be joined.
    if (pool_) pool_->Stop();
    // The loop calls this object's handlers: it ends before the members go.
    TK::MessageQueueThread::Stop();
    // A node torn down without its close still ends the decoder (and its threads) before
    // the codec module is unloaded.
    EndInstance();
    output_.Destroy();
}

bool AVC_LLVideoCodec::ComputeLayout(int32_t width, int32_t height, int32_t mode, bool yuv,
                                     bool alpha, Layout& l) {
    l = Layout{};
    if (width <= 0 || height <= 0) return false;
    const int32_t w16 = (width + 15) / 16 * 16;
    l.evenHeight = (height + 1) / 2 * 2;
    for (auto& p : l.plane) p = -1;
    if (mode == 0 && yuv) {
        l.fourcc = FourCC("YV12");
        l.pixelFormat = 2;
        l.stride = w16;
        l.frameSize = int64_t(l.evenHeight) * l.stride * (alpha ? 5 : 3) / 2;
        l.plane[0] = 0;
        l.plane[1] = int64_t(l.evenHeight) * l.stride;
        l.plane[2] = l.plane[1] + l.stride / 2;
        l.planeStride[0] = l.planeStride[1] = l.planeStride[2] = l.stride;
    } else if (mode == 0) {
        l.fourcc = FourCC("BGRA");
        l.pixelFormat = 1;
        l.stride = 4 * w16;
        l.frameSize = int64_t(height) * l.stride;
        l.plane[0] = l.frameSize - l.stride;
        l.planeStride[0] = -l.stride;
    } else if (mode == 1) {
        l.fourcc = FourCC("GRAY");
        l.pixelFormat = 3;
        l.stride = w16;
        l.frameSize = int64_t(height) * l.stride;
        l.plane[0] = yuv ? 0 : l.frameSize - l.stride;
        l.planeStride[0] = yuv ? l.stride : -l.stride;
    } else {
        return false;
    }
    return true;
}

void AVC_LLVideoCodec::Prepare(uint32_t& result, StreamProperties_Env& properties,
                               PipelineConfiguration* configuration) {
    result = Result::kSuccess;
    const StreamProperties_I* p = properties.Get();
    decodeMode_ = p && p->Has(PROP_DECODE_MODE) ? p->decodeMode : 0;
    alpha_ = p && p->Has(PROP_ALPHA) ? p->alpha : 0;
    if (!CreateInstance(*this, u"mc_dec_avc.dll", "createDecoderAVC")) {
        EndInstance();
        result = Result::kVideoCodecLoadFailed;
        return;
    }
    yuv_ = configuration && configuration->GetPipelineYUVDecode() != 0;
    // Pictures for the host stay in the decoder's planes, under half the bytes of
    // BGRA, and are converted straight into the host's frame when it takes them.
    // A matte's alpha is mixed into BGRA pictures in the cache, so those keep it.
    const bool planar = yuv_ || (decodeMode_ == 0 && alpha_ == 0);
    if (!p || !p->Has(PROP_WIDTH) || !p->Has(PROP_HEIGHT) || !p->Has(PROP_SAMPLE_DURATION) ||
        !ComputeLayout(p->width, p->height, decodeMode_, planar, alpha_ != 0, layout_) ||
        layout_.frameSize > INT32_MAX) {
        EndInstance();
        result = Result::kConfigurationError;
        return;
    }
    width_ = p->width;
    height_ = p->height;
    properties.SetPixelLayout(layout_.pixelFormat);
    properties.SetDecodedSize(static_cast<int32_t>(layout_.frameSize));
    Control(0, DEC_RESET);
    Control(0x400010, 0x10002);
    Control(1, 0x101B7);
    Control(2, 0x101B5);
    Control(1, 0x10085);
    Control(0, 0x1008A);
    Control(0, 0x10302);
    Control(0, 0x101B3);
}

void AVC_LLVideoCodec::OnClose(uint32_t& result) {
    EndInstance();
    output_.Destroy();
    Unload();
    result = Result::kSuccess;
}

bool AVC_LLVideoCodec::SetUpDescriptor() {
    return Describe(descriptor_, output_, layout_, width_, height_);
}

void AVC_LLVideoCodec::CollectPictures() {
    // Planes hold 8-bit 4:2:0 pictures exactly; any other picture (4:2:2, 4:4:4,
    // more bits) would be reduced in them, so it is converted from the decoder's
    // own frame into BGRA as a clip without planes has it, in a buffer of its own:
    // the pool's buffers are sized for planes, and a buffer grown for one picture
    // would keep the larger size for ever after.
    const bool planesKept = layout_.pixelFormat == 2 && alpha_ == 0;
    Layout packed;
    if (planesKept) ComputeLayout(width_, height_, 0, false, false, packed);
    while (Control(0, DEC_STATUS) & kStatusPictureReady) {
        const bool bgra = planesKept && Control(0, DEC_PICTURE_NOT_420) != 0;
        TK::StreamBuffer_Impl::Handle own;
        TK::StreamBuffer_Impl::Handle& buffer = bgra ? own : output_;
        const Layout& layout = bgra ? packed : layout_;
        // Without the pool's buffer (the pool stopped) no picture is kept.
        if (bgra && output_) TK::StreamBuffer_Impl::Reserve(own, uint64_t(packed.frameSize));
        const bool writable = Describe(descriptor_, buffer, layout, width_, height_);
        Control(0, DEC_GET_PICTURE, &descriptor_, sizeof descriptor_);
        PipelineSampleHandle sample;
        if (writable) {
            buffer->Commit(uint64_t(layout.frameSize));
            sample.Get()->AddChunk(buffer, 0, uint32_t(layout.frameSize));
        }
        uint32_t stamped = Result::kSuccess;
        StampOutput(stamped, sample);
        SampleMeta_I& meta = MetaOf(sample.Get());
        if (descriptor_.reserved[kReservedFullRange] != 0) meta.flags |= SAMPLE_FULL_RANGE;
        meta.flags |= uint32_t(descriptor_.reserved[kReservedMatrix] & 0xF) << SAMPLE_MATRIX_SHIFT;
        if (bgra) meta.flags |= SAMPLE_BGRA;
        const bool unrecovered = descriptor_.reserved[kReservedUnrecovered] != 0;
        if (!unrecovered) {
            unrecoveredLost_ = false;
        } else if (!Result::Failed(stamped) && !(meta.flags & SAMPLE_NO_DISPLAY)) {
            // Not whole: never shown. Lost when what it refers to was lost.
            if (unrecoveredLost_) PostLostFrame(meta);
        }
        if (!Result::Failed(stamped) && !unrecovered && !(meta.flags & SAMPLE_NO_DISPLAY))
            NoteDamage(meta, descriptor_.reserved[kReservedDamaged] != 0);
        if (!Result::Failed(stamped) && writable && !unrecovered &&
            !(meta.flags & SAMPLE_NO_DISPLAY)) {
            outputSeen_ = true;
            lastPictureDamaged_ = descriptor_.reserved[kReservedDamaged] != 0;
            lastPosted_ = meta.index;
            lastPicture_ = buffer;
            lastPictureLength_ = uint32_t(layout.frameSize);
            lastPictureMeta_ = sample.Get()->Extra();
            PostSample(sample);
            PostRepeats();
        }
        // The pool's buffer went unused when the picture had its own.
        if (!bgra && !NextOutputBuffer(output_)) {
            output_.Destroy();
            // Without buffers (the pool stopped) the pictures still go, unused.
        }
        Control(0, DEC_OUTPUT_BUFFER);
    }
}

void AVC_LLVideoCodec::ProcessSample(uint32_t& result, PipelineSampleHandle& sample) {
    result = Result::kSuccess;
    if (instance_ == nullptr) return;
    SampleMeta_Env meta = sample.Get()->Extra();
    if (!meta) meta = SampleMeta_Env();
    if (meta->flags & SAMPLE_END_OF_STREAM) {
        while (Feed(nullptr, 0) != 0) CollectPictures();
        // Repeats of pictures that never came out are lost.
        for (const SampleMeta_Env& repeat : repeats_) PostLost(*repeat);
        repeats_.clear();
        // Lost pictures at the end (a segment cut short) are the stream's too.
        const int64_t after = std::max(outputSeen_ ? lastPosted_ + 1 : meta->index, lostUntil_);
        PipelineSampleHandle end = EndSample(*meta, kFrameMetaFlags, after);
        PostSample(end);
        return;
    }
    if (meta->flags & SAMPLE_REPEAT) {
        // The picture before it shown again; without that picture (decoding awaits a
        // key picture) it is lost.
        if (awaitKey_) {
            PostLost(*meta);
        } else {
            Repeat(meta);
        }
        fedNext_ = std::max(fedNext_, meta->index + 1);
        fedLatest_ = std::max(fedLatest_, meta->index + 1);
        return;
    }
    // After a keeping drain the library has no references: made again from what it was
    // fed, unseen, before anything new is decoded.
    if (refeed_) Refeed();
    if (meta->flags & SAMPLE_FILLER) {
        // A picture the stream lost: nothing to decode, but the pictures' cache hears of
        // it, so a reader asking for it is told at once and moves on.
        lostUntil_ = std::max(lostUntil_, meta->index + 1);
        PostSample(sample);
        return;
    }
    // A key picture after lost pictures: decoding starts afresh at it (its leading
    // pictures would come out damaged, and the library fed on across the hole would give
    // it out among the pictures before it), after every picture decoded before it has
    // come out.
    const bool leading_lost = (meta->flags & SAMPLE_SYNC) && (meta->flags & SAMPLE_LEADING_LOST);
    // A key picture named past the frames fed (samples a cache kept from another reading,
    // fed on across a hole): the same, its flags notwithstanding (a reading that started at
    // it set them). Its leading pictures show the frames just before it.
    const int64_t leading = (meta->flags & SAMPLE_LEADING_MASK) >> SAMPLE_LEADING_SHIFT;
    const bool after_hole = (meta->flags & SAMPLE_SYNC) && fedNext_ >= 0 &&
                            (leading == 0 ? meta->index > fedNext_
                                          : meta->index - leading > fedLatest_);
    if ((leading_lost || after_hole) && !reinitialise_ && !awaitKey_) ResetLibrary();
    // Decoding starts here: the start, after a seek or after a drain.
    const bool starts = reinitialise_ || awaitKey_;
    if (awaitKey_) {
        // Decoded without its references it would come out wrong, or not at all and
        // leave the next pictures named after it: it is left out, so the host hears
        // that it is missing.
        if (!(meta->flags & SAMPLE_SYNC)) return;
        awaitKey_ = false;
    }
    // Starting at an open group's key picture, the library gives out none of its leading
    // pictures (they refer to the group before): the frames they show, the first ones
    // named from the key picture on, are not given out from here.
    if (starts) {
        leadingToSkip_ = (meta->flags & SAMPLE_LEADING_MASK) >> SAMPLE_LEADING_SHIFT;
        leadingLost_ = leading_lost || after_hole;
        unrecoveredLost_ = leading_lost || after_hole;
    }
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!SampleBytes(sample, bytes, length)) return;
    // Pictures decoded before the sample's own but shown on no frame: each fed as its
    // own access unit, its picture given out unseen (the decoder takes one at a time).
    const uint32_t hidden = (meta->flags & SAMPLE_HIDDEN_MASK) >> SAMPLE_HIDDEN_SHIFT;
    if (hidden > 0) {
        const std::vector<uint32_t> starts = AccessUnitStarts(bytes, length, hidden);
        uint32_t from = 0;
        for (const uint32_t start : starts) {
            SampleMeta_Env unseen(TK::Ptr<SampleMeta_I>(new SampleMeta_I(*meta)));
            unseen->flags |= SAMPLE_NO_DISPLAY;
            FeedUnit(bytes + from, start - from, unseen);
            Keep(bytes + from, start - from, unseen);
            from = start;
        }
        bytes += from;
        length -= from;
    }
    if (meta->flags & SAMPLE_SYNC) {
        // Decoding may start again here: what came before is not needed.
        kept_.clear();
        keptBytes_ = 0;
        keptWhole_ = true;
    }
    FeedUnit(bytes, length, meta);
    Keep(bytes, length, meta);
    fedNext_ = meta->index + 1;
    // Counted from the start, and from a key picture after lost pictures on.
    fedLatest_ = starts ? fedNext_ : std::max(fedLatest_, fedNext_);
}

void AVC_LLVideoCodec::FeedUnit(const uint8_t* bytes, uint32_t length, const SampleMeta_Env& meta) {
    if (length == 0) return;
    AppendPending(meta);
    uint32_t consumed = 0;
    while (consumed < length) {
        uint32_t n = 0;
        if (reinitialise_) {
            reinitialise_ = false;
            n = Feed(bytes, length);
            NextOutputBuffer(output_);
            SetUpDescriptor();
            std::memset(descriptor_.reserved, 0, sizeof descriptor_.reserved);
            Control(0, DEC_OUTPUT_FORMAT);
            Control(0, DEC_OUTPUT_BUFFER);
        } else {
            n = Feed(bytes + consumed, length - consumed);
        }
        CollectPictures();
        if (n == 0) {
            // A decoder that takes nothing would be fed the same bytes for
            // ever: the sample is dropped, and so is its metadata when nothing
            // of it went in.
            if (consumed == 0) DropNewestPending();
            break;
        }
        consumed += n;
    }
}

void AVC_LLVideoCodec::Repeat(const SampleMeta_Env& meta) {
    repeats_.push_back(meta);
    PostRepeats();
}

void AVC_LLVideoCodec::PostRepeats() {
    while (!repeats_.empty() && outputSeen_ && lastPicture_) {
        const SampleMeta_Env meta = repeats_.front();
        // Awaiting a picture still in the decoder (pictures come out in their order).
        if (meta->index > lastPosted_ + 1) return;
        repeats_.pop_front();
        if (meta->index <= lastPosted_) continue;  // a frame given out already
        PipelineSampleHandle copy;
        copy.Get()->AddChunk(lastPicture_, 0, lastPictureLength_);
        SampleMeta_Env shown(TK::Ptr<SampleMeta_I>(new SampleMeta_I(*meta)));
        const uint32_t kept = SAMPLE_FULL_RANGE | SAMPLE_MATRIX_MASK | SAMPLE_BGRA;
        shown->flags = (meta->flags & ~(SAMPLE_FILLER | SAMPLE_REPEAT)) |
                       (lastPictureMeta_ ? lastPictureMeta_->flags & kept : 0);
        copy.Get()->Extra() = shown;
        lastPosted_ = meta->index;
        // The damaged picture shown again shows its damage again.
        if (lastPictureMeta_) {
            shown->origin = lastPictureMeta_->origin;
            NoteDamage(*shown, lastPictureDamaged_);
        }
        PostSample(copy);
    }
}

void AVC_LLVideoCodec::PostLostFrame(const SampleMeta_I& meta) {
    PipelineSampleHandle lost;
    SampleMeta_I& copy = MetaOf(lost.Get());
    copy.index = meta.index;
    copy.time = meta.time;
    copy.duration = meta.duration;
    copy.flags = SAMPLE_COUNTED | SAMPLE_DURATION | SAMPLE_FILLER;
    lostUntil_ = std::max(lostUntil_, meta.index + 1);
    PostSample(lost);
}

void AVC_LLVideoCodec::NoteDamage(const SampleMeta_I& meta, bool damaged) {
    DamagedPictures::Report report;
    if (!DamagedPictures::Picture(meta.origin, meta.index, damaged, report)) return;
    // Down the pipeline to its owner, passed on by each node at once as the pictures are, so
    // it reaches the owner before the picture reaches the pictures' cache.
    if (!PostDownstream(MSG_SEGMENT_ERROR, report.p1, report.p2))
        report.origin->DropReport(report.p1);
}

void AVC_LLVideoCodec::PostLost(const SampleMeta_I& meta) {
    PipelineSampleHandle lost;
    SampleMeta_I& copy = MetaOf(lost.Get());
    copy = meta;
    copy.flags &= ~SAMPLE_REPEAT;
    lostUntil_ = std::max(lostUntil_, meta.index + 1);
    PostSample(lost);
}

void AVC_LLVideoCodec::StampOutput(uint32_t& result, PipelineSampleHandle& sample) {
    SampleMeta_Env oldest = TakeOldest();
    // Leading pictures the library gives out (marked not whole) take their own names.
    if (descriptor_.reserved[kReservedUnrecovered] != 0) leadingToSkip_ = 0;
    for (; leadingToSkip_ > 0 && oldest && PendingCount() > 0; --leadingToSkip_) {
        // Frames no picture will show: the caches hear of them as the stream's lost ones.
        if (leadingLost_) PostLostFrame(*oldest);
        oldest = TakeOldest();
    }
    leadingToSkip_ = 0;
    leadingLost_ = false;
    if (!oldest) {
        // A picture with nothing to pair with would carry a made-up index.
        result = Result::kWrongState;
        return;
    }
    // A record of its own with every field, sharing the timecode.
    SampleMeta_Env copy(TK::Ptr<SampleMeta_I>(new SampleMeta_I(*oldest)));
    sample.Get()->Extra() = copy;
    result = Result::kSuccess;
}

void AVC_LLVideoCodec::Flush(uint32_t& result) {
    result = Result::kSuccess;
    // Decoding stopped inside a reordered group: the pictures still in the decoder are not
    // the oldest pending inputs, so they are dropped rather than named after them.
    ClearPending();
    repeats_.clear();
    leadingToSkip_ = 0;
    leadingLost_ = false;
    unrecoveredLost_ = false;
    lastPicture_ = nullptr;
    lastPictureMeta_ = SampleMeta_Env::Empty();
    lastPictureDamaged_ = false;
    if (instance_ != nullptr) ResetLibrary();
    reinitialise_ = true;
    awaitKey_ = false;  // a seek starts at a key picture
    fedNext_ = -1;
    fedLatest_ = -1;
    kept_.clear();
    keptBytes_ = 0;
    keptWhole_ = false;
    refeed_ = false;
}

void AVC_LLVideoCodec::ResetLibrary() {
    while (Feed(nullptr, 0) != 0) CollectPictures();
    ClearPending();
    repeats_.clear();
    Control(0, DEC_END_OUTPUT);
    output_.Destroy();
    Control(0, DEC_RESET);
    Control(0, 0x101B3);
    reinitialise_ = true;
}

void AVC_LLVideoCodec::Drain() {
    if (instance_ == nullptr || reinitialise_) return;  // nothing fed since the last start
    // Every picture comes out, each named after its own input (none is cut short). The
    // library takes nothing more after its end until reset, which drops its references:
    // decoding goes on from the next key picture (a segment's first).
    ResetLibrary();
    awaitKey_ = true;
}

bool AVC_LLVideoCodec::DrainKeepingReferences() {
    if (instance_ == nullptr || reinitialise_) return true;  // nothing held
    if (refeed_) return true;                                // drained already
    if (!keptWhole_ || kept_.empty()) return false;
    // Every picture fed comes out, each named after its own input: the source sent only
    // pictures shown before all it has yet to send.
    ResetLibrary();
    keptWhole_ = true;
    refeed_ = true;
    return true;
}

void AVC_LLVideoCodec::Keep(const uint8_t* bytes, uint32_t length, const SampleMeta_Env& meta) {
    if (!keptWhole_ || length == 0) return;
    if (keptBytes_ + length > kMaxKeptBytes) {
        kept_.clear();
        keptBytes_ = 0;
        keptWhole_ = false;
        return;
    }
    SampleMeta_Env unseen(TK::Ptr<SampleMeta_I>(new SampleMeta_I(*meta)));
    unseen->flags = (unseen->flags | SAMPLE_NO_DISPLAY) & ~SAMPLE_LEADING_LOST;
    kept_.push_back({std::vector<uint8_t>(bytes, bytes + length), unseen});
    keptBytes_ += length;
}

void AVC_LLVideoCodec::Refeed() {
    refeed_ = false;
    if (kept_.empty()) return;
    std::vector<KeptUnit> kept = std::move(kept_);
    kept_.clear();
    // Decoding starts at the key picture: its leading pictures (fed after it, shown
    // before it) do not come out, and their names are passed over.
    leadingToSkip_ = (kept.front().meta->flags & SAMPLE_LEADING_MASK) >> SAMPLE_LEADING_SHIFT;
    leadingLost_ = false;
    for (const KeptUnit& unit : kept)
        FeedUnit(unit.bytes.data(), uint32_t(unit.bytes.size()), unit.meta);
    kept_ = std::move(kept);  // still the units since the key picture
}

}  // namespace DPIPEL
