#include <cstdlib>
#include <cstring>

#include "formats/mp4/aac_config.h"
#include "importer/base/counted_bytes.h"
#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"
#include "platform/codecs/dec_aac/aac_controls.h"

namespace DPIPEL {

namespace {
using namespace platform::codecs;
constexpr int64_t kSecond = 10000000;
}  // namespace

AAC_LLAudioCodec::AAC_LLAudioCodec() {
    Start();
}

AAC_LLAudioCodec::~AAC_LLAudioCodec() {
    // A wait for an output buffer ends, so the thread can be joined.
    if (pool_) pool_->Stop();
    TK::MessageQueueThread::Stop();
    // A node torn down without its close still ends the decoder (and its threads) before
    // the codec module is unloaded.
    EndInstance();
    output_.Destroy();
}

bool AAC_LLAudioCodec::BuildAdtsHeader(uint8_t c0, uint8_t c1, uint32_t payloadLength,
                                       uint8_t out[7]) {
    return HLS::BuildAdtsHeader(c0, c1, payloadLength, out);
}

void AAC_LLAudioCodec::Prepare(uint32_t& result, StreamProperties_Env& properties,
                               PipelineConfiguration* configuration) {
    result = Result::kSuccess;
    if (!CreateInstance(*this, u"mc_dec_aac.dll", "createDecoderAAC")) {
        EndInstance();
        result = Result::kAudioCodecLoadFailed;
        return;
    }
    const StreamProperties_I* p = properties.Get();
    // Whole bytes per value, a channel and a rate are needed to time and
    // size the output.
    if (!p || !p->Has(PROP_CHANNELS) || !p->Has(PROP_SAMPLE_RATE) ||
        !p->Has(PROP_BITS_PER_SAMPLE) || p->channels < 1 || p->sampleRate < 1 ||
        p->bitsPerSample < 8) {
        EndInstance();
        result = Result::kConfigurationError;
        return;
    }
    sampleRate_ = p->sampleRate;
    adts_ = p->Has(PROP_CODEC) && p->codec == 6;
    bitsPerSample_ = p->bitsPerSample;
    frameBytes_ = (bitsPerSample_ / 8) * p->channels;
    const uint32_t blockValues =
        configuration ? configuration->GetPipelineAudioBlockSamples() : 65536;
    properties.SetDecodedSize(static_cast<int32_t>(2 * blockValues));
    std::memset(format_, 0xFF, sizeof format_);
    const int32_t delay = configuration ? configuration->GetAudioCodecDecodePrimeDelay() : -1;
    if (delay != -1) std::memcpy(format_ + kFormatPrimeDelay, &delay, 4);
    Control(0, DEC_RESET);
    Control(0, DEC_AUDIO_SETUP);
}

void AAC_LLAudioCodec::OnClose(uint32_t& result) {
    EndInstance();
    Unload();
    framed_ = {};
    result = Result::kSuccess;
}

void AAC_LLAudioCodec::HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) {
    if (type != MSG_AUDIO_DECODER_CONFIG) {
        PipelineCodec::HandleMessage(result, type, p1, p2);
        return;
    }
    TakeConfiguration(p1);
    result = Result::kSuccess;
}

void AAC_LLAudioCodec::TakeConfiguration(uint64_t p1) {
    auto* block = reinterpret_cast<CountedBytes*>(p1);
    // The whole configuration: a layout without a channelConfiguration lies in its
    // program config element, which each frame then carries.
    if (block != nullptr && block->length >= 2 && block->length <= UINT32_MAX &&
        framer_.Configure(block->bytes, static_cast<uint32_t>(block->length))) {
        configured_ = true;
    }
    CountedBytes::Release(block);
}

bool AAC_LLAudioCodec::HandOverBuffer(bool zero) {
    if (!NextOutputBuffer(output_)) {
        output_.Destroy();
        outputDesc_ = {};
        return false;
    }
    if (zero) std::memset(output_->WritePosition(), 0, output_->Space());
    outputDesc_.data = output_->WritePosition();
    outputDesc_.size = static_cast<uint32_t>(std::min<uint64_t>(output_->Space(), UINT32_MAX));
    Control(0, DEC_OUTPUT_BUFFER, &outputDesc_, sizeof outputDesc_);
    return true;
}

void AAC_LLAudioCodec::CollectAudio() {
    if (!(Control(0, DEC_STATUS) & kStatusAudioReady) || !output_ || output_->Space() == 0) return;
    uint8_t info[64];
    Control(0, DEC_AUDIO_INFO, info, sizeof info);
    output_->Commit(output_->Space());
    PostOutput();
}

void AAC_LLAudioCodec::PostOutput() {
    PipelineSampleHandle sample;
    sample.Get()->AddChunk(output_, 0, static_cast<uint32_t>(output_->Length()));
    uint32_t stamped = Result::kSuccess;
    StampOutput(stamped, sample);
    if (!Result::Failed(stamped)) PostSample(sample);
    HandOverBuffer(false);
}

void AAC_LLAudioCodec::Drain() {
    // The library gives out a buffer when it is full: the sound decoded into this one
    // goes out as it is, and the library goes on in the next buffer. Nothing is reset,
    // so the next frame overlaps this one's end as it would have.
    if (instance_ == nullptr || !output_ || reinitialise_) return;
    const uint64_t written = Control(0, platform::codecs::DEC_AUDIO_WRITTEN);
    if (written == 0 || written >= output_->Space()) return;
    output_->Commit(written);
    PostOutput();
}

void AAC_LLAudioCodec::ProcessSample(uint32_t& result, PipelineSampleHandle& sample) {
    result = Result::kSuccess;
    if (instance_ == nullptr) return;
    SampleMeta_Env meta = sample.Get()->Extra();
    if (!meta) meta = SampleMeta_Env();
    if (meta->flags & SAMPLE_END_OF_STREAM) {
        while (int32_t(Feed(nullptr, 0)) > 0) {
            const uint64_t before = output_ ? output_->Space() : 0;
            CollectAudio();
            if (!output_ || before == 0) break;  // nowhere to write: stop
        }
        PipelineSampleHandle end =
            EndSample(*meta, SAMPLE_END_OF_STREAM | SAMPLE_DURATION, meta->index);
        PostSample(end);
        return;
    }
    if (meta->flags & SAMPLE_FILLER) {
        // Within the stream a filler is silence among the decoded sound, in its order;
        // before any sound it goes on as it is.
        if (expecting_ && (meta->flags & SAMPLE_DURATION) && meta->duration > 0) {
            int64_t frames = meta->duration * sampleRate_ / kSecond;
            if (Control(0, DEC_AUDIO_SILENCE, &frames, sizeof frames) == 0) {
                for (int i = 0; i < 4096 && (Control(0, DEC_STATUS) & kStatusAudioReady); ++i)
                    CollectAudio();
                expectedTime_ = meta->time + meta->duration;
                return;
            }
        }
        PostSample(sample);
        return;
    }
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!SampleBytes(sample, bytes, length)) return;
    if (adts_) {
        // The configuration travels in its own message, which may still wait
        // in this node's queue behind the pull that brought the frame.
        TK::MessageRecord record;
        while (!configured_ && FindMessage(MSG_AUDIO_DECODER_CONFIG, record, true)) {
            TakeConfiguration(record.p1);
            if (record.result) *record.result = Result::kSuccess;
            if (record.completion) record.completion->event.Set();
        }
        if (!configured_) return;  // no header can be built for it
        // One frame behind a header of its own.
        if (!framer_.Frame(bytes, length, framed_)) return;
        bytes = framed_.data();
        length = static_cast<uint32_t>(framed_.size());
    }
    FillGap(*meta);
    AppendPending(meta);
    uint32_t consumed = 0;
    while (consumed < length) {
        if (reinitialise_) {
            reinitialise_ = false;
            Feed(bytes, length);  // only configures the decoder
            Control(0, DEC_END_OUTPUT);
            uint32_t values[3] = {0, 2, 1};
            std::memcpy(format_ + 0, &values[0], 4);
            std::memcpy(format_ + 0x44, &values[1], 4);
            std::memcpy(format_ + 0x48, &values[2], 4);
            Control(0, DEC_OUTPUT_FORMAT, format_, sizeof format_);
            if (!HandOverBuffer(true)) return;
            continue;
        }
        const uint32_t n = Feed(bytes + consumed, length - consumed);
        if (n == 0) {
            // Nothing taken: the frame is dropped rather than fed for ever.
            if (consumed == 0) DropNewestPending();
            break;
        }
        consumed += n;
        CollectAudio();
    }
}

void AAC_LLAudioCodec::FillGap(const SampleMeta_I& meta) {
    const bool timed = (meta.flags & SAMPLE_DURATION) != 0 && meta.duration > 0;
    if (timed && expecting_ && !reinitialise_ && meta.time > expectedTime_ + meta.duration / 2) {
        // A frame later than its predecessor's end (a segment that could not be loaded):
        // the sound after the gap keeps its place on the time line.
        int64_t frames = (meta.time - expectedTime_) * sampleRate_ / kSecond;
        if (Control(0, DEC_AUDIO_SILENCE, &frames, sizeof frames) == 0) {
            // Every buffer the silence fills goes out before the frame is fed.
            for (int i = 0; i < 4096 && (Control(0, DEC_STATUS) & kStatusAudioReady); ++i)
                CollectAudio();
        }
    }
    expecting_ = timed;
    expectedTime_ = meta.time + meta.duration;
}

void AAC_LLAudioCodec::StampOutput(uint32_t& result, PipelineSampleHandle& sample) {
    result = Result::kSuccess;
    if (restartTiming_) {
        SampleMeta_Env oldest = TakeOldest();
        if (!oldest) {
            // No input to time the block by: it is dropped.
            result = Result::kWrongState;
            return;
        }
        restartTiming_ = false;
        baseTime_ = oldest->time;
        valuesOut_ = 0;
    }
    // Counted in values: a block need not end on a frame when a frame is six channels.
    const int64_t valueBytes = bitsPerSample_ / 8;
    const int64_t channels = frameBytes_ / valueBytes;
    const int64_t t = valuesOut_ * kSecond / (sampleRate_ * channels) + baseTime_;
    SampleMeta_I& meta = MetaOf(sample.Get());
    meta.index = t;
    meta.time = t;
    valuesOut_ += sample.Get()->TotalLength() / valueBytes;
    ClearPending();
}

void AAC_LLAudioCodec::Flush(uint32_t& result) {
    result = Result::kSuccess;
    if (instance_ != nullptr) {
        Control(0, DEC_RESET);
        Control(0, DEC_AUDIO_SETUP);
    }
    output_.Destroy();
    outputDesc_ = {};
    ClearPending();
    reinitialise_ = true;
    restartTiming_ = true;
    expecting_ = false;
}

}  // namespace DPIPEL
