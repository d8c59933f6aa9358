#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "contract/last_error.h"
#include "contract/sample_callback.h"
#include "contract/sample_record.h"
#include "contract/video_config.h"
#include "formats/anc/blip_list.h"
#include "formats/anc/cdp_builder.h"
#include "formats/anc/smpte436_parser.h"
#include "formats/avc/h264_support.h"
#include "framework/core/condition.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"
#include "jobengine/shotchange/shot_change_support.h"
#include "toolkit/timecode.h"

class IKelixAttributeSet;
class IKelixVideoDecoder;
class MUDSOURCE;
class SCCSOURCE;
class METADATASAMPLE;

namespace KelixResult {
inline constexpr std::int32_t kRemuxCaptionFrameRate =
    Code(0xB0180022);  // "Remultiplexer: frame rate does not support closed caption insertion"
}  // namespace KelixResult

// Every video sample of a job's main source passes through here on its way
// to the sinks: it gets a timecode (from the timecode track, from its own
// metadata or counted), H.264 video keeps or gains its per-frame metadata
// SEI (frame number, timecode and, when decoded, the picture statistics),
// captions become CDPs, and each frame goes out as four samples: side data,
// video, a 4-byte timecode and the extra data. Samples handed in belong to
// the handler, which gives each back to the pool once it is done with it.
class MUDVIDEOHANDLER : public ICodecSampleCallback,
                        public QXLibrary::USECOUNT,
                        public QXLibrary::QXLOGX,
                        public SHOTCHANGESUPPORT,
                        public ZEL::LASTERROR,
                        public MXF::SMPTE436Parser,
                        public MXF::SMPTE436Callbacks,
                        public SMPTE::SMPTE291Parser,
                        public H264SUPPORT {
public:
    // The numeric parameter bounding the waits for the decoder (seconds);
    // when it is not set or not positive the limit is kDefaultWaitSeconds.
    static constexpr const char* kWaitParameter = "TRANSCODETIMEOUT";
    static constexpr std::int32_t kDefaultWaitSeconds = 60;
    // Extra-data item tag of a caption packet.
    static constexpr std::uint16_t kCaptionTag = 258;
    static constexpr std::int32_t kH264 = 16;
    static constexpr std::int32_t kYuv420 = 13;
    static constexpr std::int32_t kModeDisabled = 2;

    // One row of the rate table.
    struct Rate {
        bool fractional;
        std::uint8_t cdpRate;
        std::uint32_t timecodeRate;
        std::uint32_t bytes608;
        std::uint32_t bytes708;
    };
    // The row of a video frame-rate code; null outside the table.
    static const Rate* RateOf(std::int32_t frameRate);

    // A new closed handler with a count of 0; null without memory.
    static MUDVIDEOHANDLER* Create();
    ~MUDVIDEOHANDLER() override;

    // captions may be null; processingMode 1 enabled, 2 disabled, 3 default.
    std::int32_t Open(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                      std::int32_t codecType, std::int32_t frameRate,
                      const ICodecVideoConfig* input, MUDSOURCE* pool, SCCSOURCE* captions,
                      std::int32_t processingMode, bool deliverDecoded);
    // Each takes the sample over, except when the handler is not open (the
    // caller keeps it then).
    std::int32_t PutVideo(KELIX::TYPEDSAMPLE* sample);
    std::int32_t PutTimecode(KELIX::TYPEDSAMPLE* sample);
    std::int32_t PutAnc(KELIX::TYPEDSAMPLE* sample);
    void Flush();
    // Waits (bounded) for the decoder's end of stream, then resets; a wait
    // that runs out leaves 0xB0180001 in the latch. After Drop it waits for
    // nothing.
    std::int32_t Close();
    // The job was stopped: the pictures still queued for decoding (for their
    // statistics) are not wanted. From any thread: a wait for the decoder
    // gives up at once, pictures it still delivers are let go, and Close ends
    // it without decoding what it holds. Until the next Open.
    void Drop();
    void Reset();

    // For a run loop that queues timecode samples itself: under HandlerLock,
    // the sample goes to the timecode queue.
    QXLibrary::CriticalSection& HandlerLock() { return lock_; }
    void AppendTimecodeLocked(KELIX::TYPEDSAMPLE* sample) { timecodes_.Push(sample); }

    // The common path of decoded pictures and undecoded frames.
    std::int32_t ProcessFrame(std::uint32_t type, std::uint32_t index, std::int64_t start,
                              std::int64_t end, const void* picture, std::uint64_t length);

    bool IsOpen() const { return open_; }
    bool Decodes() const { return decode_; }
    bool Generates() const { return generate_; }
    std::uint32_t FramesEmitted() const { return frameCounter_; }
    std::uint16_t CdpSequence() const { return cdp_.Sequence(); }

    // ICodecSampleCallback: what the decoder calls.
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override;
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override;
    void OnError(std::int32_t code) override;
    std::int32_t OnRawSample(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t, const void*,
                             std::uint64_t, std::uint64_t) override {
        return 0;
    }

protected:
    MUDVIDEOHANDLER();

    // ST 436 and SMPTE 291 listeners.
    void OnLine(std::uint64_t, std::uint16_t line, std::uint8_t, std::uint8_t coding, std::uint16_t,
                std::uint32_t, std::uint32_t) override;
    void OnCaptionData(std::uint64_t, std::uint8_t, std::uint8_t, const std::uint8_t* data,
                       std::uint32_t length) override;
    void OnPayload(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length) override;
    void OnPacketData(std::uint64_t, const std::uint8_t* data, std::uint32_t length) override;

private:
    // A queue of sample records: its own mutex, a pulse on every change.
    class SampleQueue {
    public:
        void Push(KELIX::TYPEDSAMPLE* sample);
        void PushFront(KELIX::TYPEDSAMPLE* sample);
        KELIX::TYPEDSAMPLE* Pop();
        bool Contains(std::int64_t start);

    private:
        QXLibrary::CONDITION condition_{QXLibrary::CONDITION::Form::State};
        QXLibrary::QUEUENODE* head_ = nullptr;
        QXLibrary::QUEUENODE** tail_ = &head_;
    };

    std::int32_t OpenLocked(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                            std::int32_t codecType, std::int32_t frameRate,
                            const ICodecVideoConfig* input, MUDSOURCE* pool, SCCSOURCE* captions,
                            std::int32_t processingMode, bool deliverDecoded);
    std::int32_t CreateDecoder(std::int32_t codecType, std::int32_t frameRate);
    std::int32_t NormaliseVideo(KELIX::TYPEDSAMPLE* sample);
    // The sample of that start from the queue; earlier ones go back.
    KELIX::TYPEDSAMPLE* TakeQueued(SampleQueue& queue, std::int64_t start);
    std::int32_t EmitFrame(KELIX::TYPEDSAMPLE* video, std::int64_t start, std::int64_t end,
                           const void* picture, std::uint64_t length);
    // Metadata, captions and the SEI of one H.264 frame; the video to emit.
    void ProcessH264(KELIX::TYPEDSAMPLE* video, METADATASAMPLE& metadata, BLIPLIST*& extras,
                     const std::uint8_t*& timecode, const void* picture, std::uint64_t length,
                     bool carried, const std::uint8_t*& videoBytes, std::uint64_t& videoLength,
                     std::int32_t& result);
    // Generate mode: the decoder's picture format known (bounded wait).
    bool AwaitFormat(bool carried);
    KELIX::TYPEDSAMPLE* PopPending();
    bool IsPending(std::int64_t start);
    // Emits the pending samples up to the one of that start (all of them
    // when `all`), the picture going with that one.
    std::int32_t EmitPending(std::int64_t start, std::int64_t end, const void* picture,
                             std::uint64_t length, bool all);
    void TakeCaptions(METADATASAMPLE& metadata, BLIPLIST*& extras);
    bool Statistics(const void* picture, std::uint64_t length, METADATASAMPLE& metadata);
    // Latching, recording and giving back after a frame loop.
    std::int32_t Finish(std::int32_t result);
    void GiveBack(KELIX::TYPEDSAMPLE* sample);
    void DrainQueues();
    // Waits until the condition holds value; false when the limit ran out
    // or the handler is being reset.
    bool WaitFor(QXLibrary::CONDITION& condition, std::int32_t value);
    std::int32_t ReadDecoderFormat();
    void ResetLocked();

    QXLibrary::CriticalSection lock_;
    // Holds PutVideo's queueing and feeding of a sample together against
    // the decoder thread taking it off the queue.
    QXLibrary::CriticalSection feedLock_;
    QXLibrary::CriticalSection formatLock_;
    // Held references.
    IKelixAttributeSet* parameters_ = nullptr;
    ICodecSampleCallback* output_ = nullptr;
    MUDSOURCE* pool_ = nullptr;
    SCCSOURCE* captions_ = nullptr;
    IKelixVideoDecoder* decoder_ = nullptr;
    // Modes.
    std::int32_t codecType_ = 0;
    std::int32_t frameRate_ = 0;
    bool passThrough_ = false;
    bool deliver_ = false;
    std::chrono::milliseconds waitLimit_{kDefaultWaitSeconds * 1000};
    // Queues.
    SampleQueue pending_;
    SampleQueue timecodes_;
    SampleQueue ancs_;
    // Formats.
    VIDEOCONFIG input_;
    std::int32_t outputType_ = 0;
    VIDEOCONFIG outputConfig_;
    std::uint32_t lumaWidth_ = 0, lumaHeight_ = 0, chromaWidth_ = 0, chromaHeight_ = 0;
    std::uint64_t offsets_[3] = {};
    // Timecode and counting.
    TK::Timecode timecode_;
    bool timecodeValid_ = false;
    std::uint8_t scratch_[4] = {};
    bool fractional_ = false;
    std::uint32_t timecodeRate_ = 0;
    std::uint32_t frameCounter_ = 0;
    // Captions.
    bool captionsEnabled_ = false;
    std::uint8_t cdpRate_ = 0;
    std::uint32_t bytes608_ = 0, bytes708_ = 0;
    BYTEFIFO fifo_;
    CDPBUILDER cdp_;
    std::vector<std::uint8_t> captionBytes_;
    // Rewritten video.
    std::vector<std::uint8_t> outputBuffer_;
    std::vector<std::uint8_t> seiBuffer_;
    std::vector<std::uint8_t> normalised_;
    // ANC.
    std::vector<std::uint8_t> ancBytes_;
    bool ancLine_ = false;
    // Flags.
    bool open_ = false;
    bool errorLatched_ = false;
    bool generate_ = false;
    bool firstSample_ = true;
    bool decode_ = false;
    std::int32_t latchedCode_ = 0;
    std::atomic<bool> resetting_{false};
    std::atomic<bool> dropping_{false};
    QXLibrary::CONDITION endOfStream_{QXLibrary::CONDITION::Form::Counter};
    QXLibrary::CONDITION configured_{QXLibrary::CONDITION::Form::Flag};
};
