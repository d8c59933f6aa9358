#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/core/condition.h"
#include "contract/sample_config.h"
#include "contract/video_config.h"
#include "plugins/encoders/aspect_ratio.h"
#include "plugins/encoders/kelix_encoder.h"
#include "plugins/encoders/user_data_buffer.h"

// A picture's side values and times carried through the encoder library, so
// that they can be attached again to the access unit that comes out.
struct USERDATASAMPLE : public QXLibrary::QUEUENODE, public SAMPLECONFIG::SAMPLECONFIG {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// The base of the video encoders: the video configuration with normalised
// aspect ratios, and a fixed pool of frame descriptors. The concrete encoder
// takes a descriptor for every picture it hands to its library and queues it
// as pending; the side-data step of each access unit that comes out finds the
// picture's descriptor by its time, passes its values on and gives the
// descriptor back.
class VIDEOENCODER : public virtual IKelixVideoEncoder,
                     public AspectRatioSupport,
                     public KELIXENCODER {
public:
    static constexpr int kDescriptors = 250;
    // Only the encoding thread's own output gives descriptors back, so a
    // library that withholds its output would hold a take forever.
    static constexpr std::uint64_t kDefaultDescriptorWaitMilliseconds = 2000;
    // How far (100 ns units) a side-data time may lie from a descriptor's.
    static constexpr std::int64_t kMatchWindow = 10;

    VIDEOENCODER();
    ~VIDEOENCODER() override;

    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output) override;
    std::int32_t Uninitialise() override;
    std::int32_t Configure(std::int32_t format, std::int32_t frameRate,
                           ICodecVideoConfig* config) override;
    std::int32_t GetConfig(std::int32_t* format, std::int32_t* frameRate,
                           ICodecVideoConfig* config) override;
    std::int32_t PutSideData(std::int64_t start, std::int64_t end,
                             ICodecSampleConfig* sideData) override;

    // The longest a take waits for a free descriptor (0: no limit).
    void SetDescriptorWaitLimit(std::uint64_t milliseconds);
    std::uint64_t DescriptorWaitLimit() const { return waitLimit_; }
    // Whether a take gave up because its limit ran out (since Initialise or
    // the last new limit).
    bool DescriptorWaitTimedOut() { return free_.IsTimedOut(); }

    bool IsConfigured() const { return configured_.load(); }
    std::int32_t InputWidth() const { return inputWidth_; }
    std::int32_t InputHeight() const { return inputHeight_; }
    std::int32_t InputFormat() const { return inputFormat_; }
    std::int32_t OutputFrameRate() const { return outputFrameRate_; }
    // "OUTPUTINTERLACEMODE" and "OUTPUTFIELDORDER" as Initialise read them.
    std::int32_t InterlaceMode() const { return interlaceMode_; }
    std::int32_t FieldOrder() const { return fieldOrder_; }

protected:
    // A free descriptor, waiting for one; 0xB00D0008 when none comes (the
    // queue was stopped or the wait limit ran out).
    std::int32_t TakeDescriptor(USERDATASAMPLE** descriptor);
    // Fills the descriptor with the picture's side values (none: empty) and
    // times and queues it as pending; 0xB00D0008 (descriptor given back)
    // when the values cannot be copied.
    std::int32_t QueuePicture(USERDATASAMPLE* descriptor, ICodecSampleConfig* sideData,
                              std::int64_t start, std::int64_t end);
    // The user data the last side-data step left for the next access unit.
    std::string PendingUserData();
    void SetOutputFormat(std::int32_t format) { outputFormat_ = format; }
    const VIDEOCONFIG& OwnConfig() const { return own_; }

private:
    std::int32_t ApplyConfiguration(ICodecVideoConfig* config);
    // The first pending descriptor within the match window of start (the
    // others met on the way go back to the free queue), or null.
    USERDATASAMPLE* MatchPending(std::int64_t start);

    std::int32_t inputFormat_ = 0;
    std::int32_t inputFrameRate_ = 0;
    std::int32_t inputWidth_ = 0;
    std::int32_t inputHeight_ = 0;
    std::int32_t outputFormat_ = 0;
    std::int32_t outputFrameRate_ = 0;
    std::int32_t outputWidth_ = 0;
    std::int32_t outputHeight_ = 0;
    std::int32_t interlaceMode_ = 4;
    std::int32_t fieldOrder_ = 3;
    VIDEOCONFIG own_;
    std::unique_ptr<USERDATASAMPLE[]> descriptors_;
    QXLibrary::CONDITION pending_{QXLibrary::CONDITION::Form::Queue};
    QXLibrary::CONDITION free_{QXLibrary::CONDITION::Form::Queue};
    std::uint64_t waitLimit_ = kDefaultDescriptorWaitMilliseconds;
    // The side-data step may run on another thread than Encode.
    std::mutex sideLock_;
    USERDATABUFFER userData_;
    std::int64_t timeOffset_ = 0;
    std::atomic<bool> videoInitialised_{false};
    std::atomic<bool> configured_{false};
};
