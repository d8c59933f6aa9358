#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "contract/audio_config.h"
#include "contract/encoder_interface.h"
#include "contract/smpte_config.h"
#include "contract/video_config.h"
#include "framework/core/usecount.h"
#include "platform/os/thread.h"

namespace testplugins {

// A test encoder for every medium: it echoes each block unchanged to its
// output callback as a sample of its media type and index, passes side data
// on, and ends its stream on Flush.
//
// With a thread of its own it works like an encoder with one block of delay:
// each block delivers the one held before it, and Flush hands the last block
// and the end of stream to a thread that calls back while the caller waits.
class PASSTHROUGHENCODER : public KELIXENCODERFACE<IKelixVideoEncoder>,
                           public KELIXENCODERFACE<IKelixAudioEncoder>,
                           public KELIXENCODERFACE<IKelixSmpteEncoder>,
                           public KELIXENCODERFACE<IKelixExtraEncoder>,
                           public QXLibrary::USECOUNT {
public:
    PASSTHROUGHENCODER(std::uint32_t mediaType, bool ownThread);
    ~PASSTHROUGHENCODER() override;

    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output) override;
    std::int32_t Uninitialise() override;
    std::int32_t PutSideData(std::int64_t start, std::int64_t end,
                             ICodecSampleConfig* sideData) override;
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length) override;
    void Flush() override;
    void SetIndex(std::int32_t index) override { index_ = index; }
    std::int32_t GetIndex() override { return index_; }

    std::int32_t Encode(std::int64_t start, std::int64_t end, const void* picture,
                        std::uint64_t length, ICodecSampleConfig* sideData) override;
    std::int32_t Configure(std::int32_t format, std::int32_t frameRate,
                           ICodecVideoConfig* config) override;
    std::int32_t GetConfig(std::int32_t* format, std::int32_t* frameRate,
                           ICodecVideoConfig* config) override;
    std::int32_t Configure(std::int32_t format, ICodecAudioConfig* config) override;
    std::int32_t GetConfig(std::int32_t* format, ICodecAudioConfig* config) override;
    std::int32_t Configure(std::int32_t format, ICodecSmpteConfig* config) override;
    std::int32_t GetConfig(std::int32_t* format, ICodecSmpteConfig* config) override;
    std::int32_t Configure(std::int32_t format) override;
    std::int32_t GetValue(std::int32_t* format) override;

    std::uint32_t MediaType() const { return mediaType_; }
    std::int32_t Format() const { return format_; }

    // The interface pointer for a media type (1 to 4), as a fabricator hands it out.
    void* InterfaceFor(std::uint32_t mediaType);

private:
    std::int32_t Deliver(std::int64_t start, std::int64_t end, const void* data,
                         std::uint64_t length);
    // In delayed mode: delivers the held block, then holds this one.
    std::int32_t Pass(std::int64_t start, std::int64_t end, const void* data, std::uint64_t length);
    static void FlushThread(void* self);
    void EndStream();

    const std::uint32_t mediaType_;
    const bool ownThread_;
    std::int32_t index_ = 0;
    std::int32_t format_ = 0;
    std::int32_t frameRate_ = 0;
    IKelixAttributeSet* parameters_ = nullptr;
    ICodecSampleCallback* output_ = nullptr;
    VIDEOCONFIG video_;
    AUDIOCONFIG audio_;
    SMPTECONFIG::SMPTECONFIG smpte_;
    bool holding_ = false;
    std::int64_t heldStart_ = 0;
    std::int64_t heldEnd_ = 0;
    std::vector<char> held_;
    platform::Thread flushThread_;
};

}  // namespace testplugins
