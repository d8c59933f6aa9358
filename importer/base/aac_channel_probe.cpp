/*
 * Runs a short trial decode and takes the channel count from the decoder itself. ProbeDecoder
 * holds one library instance and calls it through the instance's function table, so Create must
 * succeed before Feed or Control is used. ProbeAacChannels configures it, hands over one output
 * buffer and feeds frame by frame until a count appears.
 */
#include "importer/base/aac_channel_probe.h"

#include <cstring>

#include "importer/base/pipeline_codec.h"
#include "platform/codecs/dec_avc/mc_decoder.h"
#include "toolkit/mc_loader.h"

namespace DPIPEL {

namespace {
using namespace platform::codecs;

// One decoder instance of the library, ended with the probe.
class ProbeDecoder {
public:
    // The table is called in the destructor's body, while loader_ still exists: members are
    // destroyed only after it.
    ~ProbeDecoder() {
        if (instance_ == nullptr) return;
        reinterpret_cast<FinishFn>(instance_->table[DEC_FINISH])(instance_, 0);
        reinterpret_cast<DestroyFn>(instance_->table[DEC_RELEASE])(instance_);
    }
    bool Create() {
        const std::u16string path = CodecModulePath(u"mc_dec_aac.dll");
        if (path.empty() || !loader_.Load(path.c_str())) return false;
        auto create = reinterpret_cast<CreateDecoderFn>(loader_.Entry("createDecoderAAC"));
        instance_ = create ? create(loader_.Callbacks(), 0, 0) : nullptr;
        return instance_ != nullptr;
    }
    uint32_t Feed(const std::vector<uint8_t>& frame) {
        return reinterpret_cast<FeedFn>(instance_->table[DEC_FEED])(
            instance_, frame.data(), static_cast<uint32_t>(frame.size()));
    }
    uint32_t Control(uint32_t id, void* data = nullptr, uint32_t size = 0) {
        return reinterpret_cast<ControlFn>(instance_->table[DEC_CONTROL])(instance_, 0, id, data,
                                                                          size);
    }

private:
    MCL::MCLoader<char16_t> loader_;
    DecoderInstance* instance_ = nullptr;
};

}  // namespace

AacChannelProbe ProbeAacChannels(const std::vector<std::vector<uint8_t>>& frames) {
    AacChannelProbe probe;
    ProbeDecoder decoder;
    if (!decoder.Create()) return probe;
    // The library is there from here on, so an empty list also ends as kUndecodable, not
    // kNoDecoder.
    probe.outcome = AacChannelProbe::kUndecodable;
    if (frames.empty()) return probe;
    // The decoder node's start: the first feed configures, an output buffer starts it.
    decoder.Control(DEC_RESET);
    decoder.Control(DEC_AUDIO_SETUP);
    // This feed only configures; the loop feeds the same frame again, once there is a buffer to
    // decode into.
    decoder.Feed(frames.front());
    uint8_t format[kFormatBlockBytes];
    std::memset(format, 0xFF, sizeof format);
    decoder.Control(DEC_OUTPUT_FORMAT, format, sizeof format);
    // Room for every frame in any layout (24 channels of 2,048 samples each).
    std::vector<uint8_t> pcm(frames.size() * 24 * 2048 * 2);
    AudioOutputBuffer out{pcm.data(), static_cast<uint32_t>(pcm.size())};
    decoder.Control(DEC_OUTPUT_BUFFER, &out, sizeof out);
    for (const std::vector<uint8_t>& frame : frames) {
        decoder.Feed(frame);
        // Zeroed for each frame, so a query that fills in nothing reads as no channels and the
        // next frame is tried.
        int32_t info[16] = {};
        decoder.Control(DEC_AUDIO_INFO, info, sizeof info);
        if (info[1] > 0) {
            probe.outcome = AacChannelProbe::kDecoded;
            probe.channels = info[1];
            return probe;
        }
    }
    return probe;
}

}  // namespace DPIPEL
