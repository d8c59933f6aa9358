#include "importer/base/normaliser.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "importer/base/pipeline_configuration.h"

namespace DPIPEL {

namespace {
constexpr int64_t kSecond = 10000000;  // 100 ns units

// Rounds toward minus infinity: frames before the start time count as those after it.
int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void PostSample(PipelineNode& node, PipelineSampleHandle& sample) {
    const uint64_t p1 = SampleToMessage(sample);
    if (!node.PostDownstream(MSG_SAMPLE, p1, 0)) SampleFromMessage(p1);
}
}  // namespace

Normaliser::Normaliser() : PipelineNode(NODE_NORMALISER) {
    pool_ = TK::StreamBufferPool_Impl::Create();
}

Normaliser::~Normaliser() = default;

void Normaliser::Prepare(uint32_t& result, StreamProperties_Env&, PipelineConfiguration*) {
    // The base message handler has stored the properties and configuration.
    result = Result::kSuccess;
}

void Normaliser::WaitForStart() {
    {
        std::lock_guard<TK::CriticalSection> guard(QueueLock());
        if (startKnown_) return;
        waiter_ = true;
    }
    startEvent_.Wait();
}

bool Normaliser::InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                                  uint32_t* result) {
    uint32_t r = Result::kSuccess;
    switch (type) {
        case MSG_SAMPLE_POOL: {
            auto* pool = reinterpret_cast<TK::StreamBufferPool_Impl*>(p1);
            pool_ = TK::StreamBufferPool_Impl::Handle(pool);
            // The message's own reference travels on to the decoder.
            if (!SendUpstream(MSG_SAMPLE_POOL, p1, p2, nullptr)) {
                TK::StreamBufferPool_Impl::Handle::Adopt(pool);
            }
            break;
        }
        case MSG_START_TIME: {
            startTime_ = static_cast<int64_t>(p2);
            startKnown_ = true;
            std::lock_guard<TK::CriticalSection> guard(QueueLock());
            if (waiter_) {
                waiter_ = false;
                startEvent_.Set();
            }
            break;
        }
        case MSG_SAMPLE: {
            PipelineSampleHandle sample = SampleFromMessage(p1);
            ProcessSample(r, sample);
            break;
        }
        case MSG_DISCONTINUITY:
            Flush(r);
            r = Result::kSuccess;
            PostDownstream(MSG_DISCONTINUITY, 0, 0);
            break;
        case MSG_AWAITING_GROWTH:
            OnAwaitingGrowth();
            PostDownstream(MSG_AWAITING_GROWTH, 0, 0);
            break;
        case MSG_SEEK:
            OnSeek(int64_t(p2));
            PostUpstream(MSG_SEEK, 0, static_cast<uint64_t>(ToStreamPosition(int64_t(p2))));
            break;
        case TK::MSG_QUIT:
            return false;
        default:
            if (PipelineNode::InterceptMessage(posted, type, p1, p2, result)) return true;
            HandleMessage(r, type, p1, p2);
            break;
    }
    if (result) *result = r;
    return true;
}

// --- video -------------------------------------------------------------------

void VideoNormaliser::ProcessSample(uint32_t& result, PipelineSampleHandle& sample) {
    result = Result::kSuccess;
    SampleMeta_I& meta = MetaOf(sample.Get());
    if (!started_) {
        if (meta.flags & SAMPLE_NO_DISPLAY) return;
        baseIndex_ = meta.index;
        // A source that says where its time line starts (MSG_START_TIME) has its first
        // picture keep its place on it: one that comes later (gaps at the start) is not
        // frame 0.
        if (StartKnown() && (meta.flags & SAMPLE_DURATION) && meta.duration > 0)
            baseIndex_ =
                meta.index - FloorDiv(meta.time - StartTime() + meta.duration / 2, meta.duration);
        started_ = true;
        if (meta.flags & SAMPLE_TIMECODE) {
            // The message carries one reference on the timecode record.
            TK::Timecode timecode = meta.timecode;
            auto* record = timecode.Handle().Detach();
            if (record &&
                !PostUpstream(MSG_FIRST_TIMECODE, reinterpret_cast<uint64_t>(record), 0)) {
                TK::Ptr<TK::AllocTimecode_Impl>::Adopt(record);
            }
        }
        PostUpstream(MSG_FIRST_TIME, 0, static_cast<uint64_t>(meta.time));
    }
    meta.index -= baseIndex_;
    PostSample(*this, sample);
}

int64_t VideoNormaliser::ToStreamPosition(int64_t position) {
    return started_ ? position + baseIndex_ : position;
}

// --- audio -------------------------------------------------------------------

void AudioNormaliser::Prepare(uint32_t& result, StreamProperties_Env& properties,
                              PipelineConfiguration* configuration) {
    result = Result::kSuccess;
    if (configuration) blockValues_ = configuration->GetPipelineAudioBlockSamples();
    const StreamProperties_I* p = properties.Get();
    if (p == nullptr) {
        result = Result::kConfigurationError;
        return;
    }
    if (p->Has(PROP_CHANNELS) && p->Has(PROP_SAMPLE_RATE)) sampleRate_ = p->sampleRate;
    // Without a channel count, rate or whole bytes per value no frame size or
    // grid exists: refuse rather than divide by zero later.
    if (!p->Has(PROP_CHANNELS) || !p->Has(PROP_SAMPLE_RATE) || !p->Has(PROP_BITS_PER_SAMPLE) ||
        p->channels < 1 || p->sampleRate < 1 || p->bitsPerSample < 8 || blockValues_ == 0) {
        result = Result::kConfigurationError;
        return;
    }
    channels_ = p->channels;
    frameBytes_ = p->channels * (p->bitsPerSample / 8);
    halfPeriod_ = kSecond / (2 * sampleRate_);
}

void AudioNormaliser::OnStop(uint32_t& result) {
    block_.Destroy();
    result = Result::kSuccess;
}

void AudioNormaliser::OnSeek(int64_t position) {
    floorBlock_ = position < 0 ? 0 : position;
    floorKnown_ = true;
    ++seeksPending_;
}

void AudioNormaliser::Flush(uint32_t& result) {
    // The discontinuity of a seek keeps its block; any other says nothing of where
    // the sound that follows was asked from.
    if (seeksPending_ > 0) {
        --seeksPending_;
    } else {
        floorKnown_ = false;
    }
    positioned_ = false;
    skip_ = 0;
    block_.Destroy();
    result = Result::kSuccess;
}

bool AudioNormaliser::OpenBlock() {
    if (block_) return true;
    if (!pool_ || !pool_->GetBuffer(block_)) return false;
    block_->ResetPositions();
    return true;
}

void AudioNormaliser::LayOnGrid(int64_t t, int64_t& gap) {
    const int64_t s = startTime_, r = sampleRate_, c = channels_, b = blockValues_;
    const int64_t k = FloorDiv((t - s + halfPeriod_) * r, kSecond);
    // The first block is the one the sound was asked from: sound that starts after it is
    // preceded by silence from there, sound from before it (the frame that holds a sought
    // block's start, or sound from before the start) is dropped up to it, so no block
    // before it is laid again half silent. Without one (a discontinuity no seek brought)
    // the first block is the one the sound starts in.
    const int64_t m = floorKnown_ ? int64_t(floorBlock_) : (k < 0 ? 0 : k * c / b);
    // Counted in values, not frames: a block of six channels may start within a frame,
    // and whole frames from there would shift the sound to other channels.
    gap = k * c - m * b;
    position_ = m * b;
    positioned_ = true;
}

void AudioNormaliser::Stamp(PipelineSampleHandle& sample, int64_t values, uint32_t flags) {
    SampleMeta_I& meta = MetaOf(sample.Get());
    const int64_t perSecond = sampleRate_ * channels_;
    meta.index = position_ / blockValues_;
    meta.time = startTime_ + position_ * kSecond / perSecond;
    meta.flags |= flags | SAMPLE_DURATION;
    meta.duration = values * kSecond / perSecond;
}

void AudioNormaliser::EmitSample(PipelineSampleHandle& sample, bool withGap) {
    const int64_t values = sample.Get()->TotalLength() / (frameBytes_ / channels_);
    Stamp(sample, values, withGap ? 0x482u : 0x82u);
    position_ += values;
    PostSample(*this, sample);
}

void AudioNormaliser::EmitBlock(bool withGap) {
    PipelineSampleHandle out;
    out.Get()->AddChunk(block_, 0, static_cast<uint32_t>(block_->Length()));
    block_.Destroy();
    EmitSample(out, withGap);
}

void AudioNormaliser::OnAwaitingGrowth() {
    // The sound so far in the open block would wait for the stream's end, which for a
    // presentation that stopped growing is its stall time-out: a silence-padded copy
    // goes out now, and the block stays open for what may still come.
    if (!positioned_ || !block_ || block_->Length() == 0) return;
    const uint64_t used = block_->Length();
    const uint64_t whole = std::max<uint64_t>(
        used, std::min<uint64_t>(uint64_t(blockValues_) * 2, block_->Capacity()));
    TK::StreamBuffer_Impl::Handle copy = TK::StreamBuffer_Impl::Construct();
    if (!copy || !copy->Allocate(whole, 16, 0)) return;
    std::memcpy(copy->WritePosition(), block_->Data(), used);
    std::memset(copy->WritePosition() + used, 0, whole - used);
    copy->Commit(whole);
    PipelineSampleHandle out;
    out.Get()->AddChunk(copy, 0, static_cast<uint32_t>(whole));
    // Its duration is that of the sound it holds, not of the silence after it.
    Stamp(out, int64_t(used) / (frameBytes_ / channels_), 0x82u | SAMPLE_PROVISIONAL);
    PostSample(*this, out);
}

void AudioNormaliser::ProcessSample(uint32_t& result, PipelineSampleHandle& sample) {
    result = Result::kSuccess;
    if (frameBytes_ <= 0 || sampleRate_ <= 0) return;  // never prepared
    auto* s = sample.Get();
    SampleMeta_I& meta = MetaOf(s);
    const uint64_t blockBytes = uint64_t(blockValues_) * 2;
    auto room = [&] {
        const uint64_t used = block_->Length();
        const uint64_t limit = std::min<uint64_t>(blockBytes, block_->Capacity());
        return used < limit ? limit - used : 0;
    };

    if (meta.flags & SAMPLE_END_OF_STREAM) {
        if (positioned_ && block_ && block_->Length() > 0 && room() > 0) {
            const uint64_t rest = room();
            std::memset(block_->WritePosition(), 0, rest);
            block_->Commit(rest);
            EmitBlock(false);
        } else if (!positioned_) {
            int64_t unused = 0;
            LayOnGrid(meta.time, unused);
        }
        EmitSample(sample, false);
        return;
    }

    const int64_t t = meta.time;
    int64_t n = 0, d = 0;
    const bool silence = s->TotalLength() == 0;
    if (!silence) {
        n = s->TotalLength();
        d = (n / frameBytes_) * kSecond / sampleRate_;
    } else {
        d = meta.duration;
        n = int64_t(frameBytes_) * sampleRate_ * d / kSecond;
    }
    if (t + d <= startTime_) return;  // wholly before the start

    int64_t g = 0;
    if (!positioned_) {
        LayOnGrid(t, g);
        g *= frameBytes_ / channels_;  // values to bytes
    }

    while (g != 0 || n > 0) {
        if (!OpenBlock()) return;  // pool stopped: the pipeline is ending
        if (g > 0) {
            // Silence up to the sample's place on the grid, counted in bytes: the block
            // boundaries still hold and need not fall between frames.
            const uint64_t want = uint64_t(g);
            const uint64_t c = std::min<uint64_t>(want, room());
            std::memset(block_->WritePosition(), 0, c);
            block_->Commit(c);
            if (!silence) gap_ = true;
            g -= int64_t(c);
            if (c < want && room() == 0) {
                EmitBlock(gap_);
                gap_ = false;
                continue;
            }
            g = 0;
        } else if (g < 0) {
            // The sound starts before its grid position: its first |g| bytes lie before
            // it, in this sample and, when it is shorter, in those that follow.
            skip_ = -g;
            g = 0;
        }
        if (skip_ > 0) {
            const int64_t skip = std::min<int64_t>(skip_, n);
            if (!silence) {
                uint8_t sink[256];
                for (int64_t left = skip; left > 0;) {
                    const uint32_t take = uint32_t(std::min<int64_t>(left, sizeof sink));
                    s->Read(sink, take);
                    left -= take;
                }
            }
            n -= skip;
            skip_ -= skip;
            if (n <= 0) break;
        }
        const uint64_t c = std::min<uint64_t>(uint64_t(std::max<int64_t>(n, 0)), room());
        if (silence) {
            std::memset(block_->WritePosition(), 0, c);
        } else {
            s->Read(block_->WritePosition(), static_cast<uint32_t>(c));
        }
        block_->Commit(c);
        if (room() == 0) {
            EmitBlock(gap_);
            gap_ = false;
        }
        n -= int64_t(c);
    }
}

int64_t AudioNormaliser::ToStreamPosition(int64_t position) {
    WaitForStart();
    if (channels_ <= 0 || sampleRate_ <= 0) return startTime_;
    return position * int64_t(blockValues_) * kSecond / (int64_t(channels_) * sampleRate_) +
           startTime_;
}

}  // namespace DPIPEL
