#pragma once
// The decoder nodes: pull compressed samples from upstream, feed them to a
// decoder library and post every decoded picture or PCM block downstream,
// written by the decoder straight into buffers of the output pool.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "formats/mp4/aac_config.h"
#include "importer/base/damaged_pictures.h"
#include "importer/base/pipeline_node.h"
#include "importer/base/sample_meta.h"
#include "platform/codecs/dec_avc/mc_decoder.h"
#include "toolkit/mc_loader.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/tk_lock.h"

namespace DPIPEL {

// The folder the decoder libraries load from: "codecs" beside the module
// holding the nodes unless set. A library name's ".dll" becomes the
// platform's module suffix; the result is always an absolute path.
void SetCodecFolder(const char16_t* folder);
std::u16string CodecModulePath(const char16_t* libraryName);

class PipelineCodec : public PipelineNode {
public:
    enum RunState : int32_t { STOPPED = 0, PAUSED = 1, RUNNING = 2 };

    PipelineCodec();
    ~PipelineCodec() override;

    void OnStart(uint32_t& result) override;
    void OnStop(uint32_t& result) override;
    bool OnIdle() override;
    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override;
    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override;

    // Slots 14 to 18.
    virtual void ProcessSample(uint32_t& result, PipelineSampleHandle& sample) = 0;
    virtual void StampOutput(uint32_t& result, PipelineSampleHandle& sample) = 0;
    virtual void Flush(uint32_t& result) = 0;
    virtual bool QueryA() = 0;
    virtual bool QueryB() = 0;
    // Gives out everything the decoder holds, as the stream's end would, and leaves it
    // ready for more samples (MSG_AWAITING_GROWTH).
    virtual void Drain() {}
    // The same for a source that waits for a late segment, where nothing may be lost:
    // the decoder gives out what it holds and decodes on from what it was fed (its
    // references made again, unseen, from the last key picture). False when it cannot
    // (it then keeps what it holds until the samples come).
    virtual bool DrainKeepingReferences() { return false; }

    int32_t State() const { return state_.load(); }
    size_t PendingCount();

protected:
    // The library's entries, by position in the instance's table.
    uint32_t Feed(const uint8_t* bytes, uint32_t count);
    uint32_t Control(uint32_t value, uint32_t id, void* data = nullptr, uint32_t size = 0);
    // Finishes and releases the instance.
    void EndInstance();
    // Loads the named library from the codec folder and creates an instance.
    bool CreateInstance(MCL::MCLoader<char16_t>& loader, const char16_t* library,
                        const char* entry);

    void AppendPending(const SampleMeta_Env& meta);
    // The oldest pending entry, removed; empty when none is pending.
    SampleMeta_Env TakeOldest();
    void DropNewestPending();
    void ClearPending();
    // Waits for a free output buffer; false when the pool stopped.
    bool NextOutputBuffer(TK::StreamBuffer_Impl::Handle& buffer);
    void PostSample(PipelineSampleHandle& sample);
    // The sample's compressed bytes in one piece: its chunk itself when it has one,
    // else its chunks gathered in order. False when it holds no bytes.
    bool SampleBytes(PipelineSampleHandle& sample, const uint8_t*& bytes, uint32_t& length);
    // A new empty end-of-stream sample.
    static PipelineSampleHandle EndSample(const SampleMeta_I& input, uint32_t flags, int64_t index);

    std::atomic<int32_t> state_{STOPPED};
    std::atomic<bool> endOfInput_{false};
    TK::StreamBufferPool_Impl::Handle pool_;
    TK::CriticalSection pauseLock_;
    bool pauseHeld_ = false;
    // MSG_AWAITING_GROWTH came: drain once every sample stored upstream is decoded.
    bool drainPending_ = false;
    // ... for a late segment: the drain keeps the references.
    bool drainKeeps_ = false;
    platform::codecs::DecoderInstance* instance_ = nullptr;

private:
    std::deque<SampleMeta_Env> pending_;  // under the queue lock
    std::vector<uint8_t> gathered_;       // a multi-chunk sample's bytes
};

class AVC_LLVideoCodec : public MCL::MCLoader<char16_t>, public PipelineCodec {
public:
    AVC_LLVideoCodec();
    ~AVC_LLVideoCodec() override;

    void Prepare(uint32_t& result, StreamProperties_Env& properties,
                 PipelineConfiguration* configuration) override;
    void OnClose(uint32_t& result) override;
    void ProcessSample(uint32_t& result, PipelineSampleHandle& sample) override;
    void StampOutput(uint32_t& result, PipelineSampleHandle& sample) override;
    void Flush(uint32_t& result) override;
    bool QueryA() override { return true; }
    bool QueryB() override { return false; }
    void Drain() override;
    bool DrainKeepingReferences() override;

    // The layout decided at Prepare.
    struct Layout {
        uint32_t fourcc = 0;
        int32_t pixelFormat = 0;
        int32_t stride = 0;
        int32_t evenHeight = 0;
        int64_t frameSize = 0;
        int64_t plane[4] = {};  // offsets from the frame's start; -1 none
        int32_t planeStride[4] = {};
    };
    static bool ComputeLayout(int32_t width, int32_t height, int32_t decodeMode, bool yuv,
                              bool alpha, Layout& layout);

private:
    bool SetUpDescriptor();
    void CollectPictures();
    // Feeds one access unit, paired with `meta` for the picture it gives out.
    void FeedUnit(const uint8_t* bytes, uint32_t length, const SampleMeta_Env& meta);
    // A picture shown again on the index `meta` names: at once when the picture before
    // it has come out, otherwise when it does.
    void Repeat(const SampleMeta_Env& meta);
    void PostRepeats();
    void PostLost(const SampleMeta_I& meta);
    // The frame `meta` names, lost (no picture will show it).
    void PostLostFrame(const SampleMeta_I& meta);
    // Tells the pipeline's owner of a picture shown on `meta`'s frame when it is damaged:
    // called before the picture goes on, so the report is ahead of it.
    void NoteDamage(const SampleMeta_I& meta, bool damaged);
    // Takes every picture the library holds, then ends and resets it: it needs a key
    // picture and its parameters again.
    void ResetLibrary();
    // Keeps a unit fed, with the others since the last key picture.
    void Keep(const uint8_t* bytes, uint32_t length, const SampleMeta_Env& meta);
    // Feeds the units kept again, unseen: the references a keeping drain dropped.
    void Refeed();

    platform::codecs::FrameDescriptor descriptor_{};
    TK::StreamBuffer_Impl::Handle output_;
    int32_t decodeMode_ = 0;
    uint8_t alpha_ = 0;
    uint8_t yuv_ = 0;
    int32_t width_ = 0, height_ = 0;
    Layout layout_;
    bool reinitialise_ = true;
    bool outputSeen_ = false;
    // After a drain the decoder has no reference pictures: it takes nothing before a
    // key picture.
    bool awaitKey_ = false;
    int64_t lastPosted_ = 0;
    // One past the last picture the stream named lost: the stream ends no earlier.
    int64_t lostUntil_ = 0;
    // The last picture given out, and the repeats waiting for the pictures before them.
    TK::StreamBuffer_Impl::Handle lastPicture_;
    uint32_t lastPictureLength_ = 0;
    SampleMeta_Env lastPictureMeta_ = SampleMeta_Env::Empty();
    bool lastPictureDamaged_ = false;
    std::deque<SampleMeta_Env> repeats_;
    // Names of pictures that will not come out: the leading pictures of the open group
    // whose key picture decoding started at.
    uint32_t leadingToSkip_ = 0;
    // Those names are lost frames: the pictures their leading pictures refer to were lost.
    bool leadingLost_ = false;
    // Decoding started afresh after lost pictures: the pictures the library gives out as not
    // whole (a recovery point's before its recovery frame, a key picture's leading ones) are
    // lost frames, until the first whole one. After any other start they are passed over:
    // a frame they name is decoded whole from an earlier start when asked for.
    bool unrecoveredLost_ = false;
    // The frame after the last picture fed (or its repeat); -1 after a start: a key
    // picture named past it follows pictures lost, from wherever the samples came.
    int64_t fedNext_ = -1;
    // The frame after the latest one fed since the start (or its repeat); -1 after a start.
    // A key picture's leading pictures show the frames just before it, so one with L of
    // them follows pictures lost when named more than L past it.
    int64_t fedLatest_ = -1;
    // The units fed since the last key picture, as fed, while `keptWhole_` (none lost
    // to the bound): a drain for a late segment feeds them again so decoding goes on.
    struct KeptUnit {
        std::vector<uint8_t> bytes;
        SampleMeta_Env meta;
    };
    std::vector<KeptUnit> kept_;
    uint64_t keptBytes_ = 0;
    bool keptWhole_ = false;
    // A keeping drain was made: the next sample is decoded after the units kept.
    bool refeed_ = false;
};

class AAC_LLAudioCodec : public PipelineCodec, public MCL::MCLoader<char16_t> {
public:
    AAC_LLAudioCodec();
    ~AAC_LLAudioCodec() override;

    void Prepare(uint32_t& result, StreamProperties_Env& properties,
                 PipelineConfiguration* configuration) override;
    void OnClose(uint32_t& result) override;
    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override;
    void ProcessSample(uint32_t& result, PipelineSampleHandle& sample) override;
    void StampOutput(uint32_t& result, PipelineSampleHandle& sample) override;
    void Flush(uint32_t& result) override;
    bool QueryA() override { return false; }
    bool QueryB() override { return true; }
    void Drain() override;

    // The 7-byte header of an ADTS frame of payloadLength bytes; false when
    // the frame would not fit the header's 13-bit length.
    static bool BuildAdtsHeader(uint8_t c0, uint8_t c1, uint32_t payloadLength, uint8_t out[7]);

private:
    void CollectAudio();
    // The output buffer as written goes out, timed; the library gets the next.
    void PostOutput();
    bool HandOverBuffer(bool zero);
    void TakeConfiguration(uint64_t p1);
    // Silence in place of the frames missing between the last frame and this one.
    void FillGap(const SampleMeta_I& meta);

    HLS::AdtsFramer framer_;
    bool configured_ = false;
    uint8_t adts_ = 0;
    std::vector<uint8_t> framed_;  // a stripped frame behind its header
    bool reinitialise_ = true;
    bool restartTiming_ = true;
    int32_t bitsPerSample_ = 0;
    int32_t frameBytes_ = 0;
    int64_t sampleRate_ = 0;
    uint8_t format_[platform::codecs::kFormatBlockBytes] = {};
    platform::codecs::AudioOutputBuffer outputDesc_{};
    TK::StreamBuffer_Impl::Handle output_;
    int64_t baseTime_ = 0;
    int64_t valuesOut_ = 0;
    // Where the next frame should start (100 ns), once a frame with a duration came.
    int64_t expectedTime_ = 0;
    bool expecting_ = false;
};

}  // namespace DPIPEL
