#pragma once

#include <cstdint>

#include "contract/decoder.h"
#include "framework/core/result_codes.h"

class ICodecVideoConfig;

namespace KelixResult {
inline constexpr std::int32_t kFactoryH264Decoder =
    Code(0xB0030017);  // "Factory: failed to fabricate 'h264' video decoder"
}  // namespace KelixResult

// A video decoder: configured with the input's video type, frame-rate code
// and configuration, it delivers every picture through its sample callback as
// OnSample(1, index, start of the compressed sample, end, bytes, length) and
// reports the format of what it delivers once that is known. The fabricator
// of a video decoder's object id hands out this interface.
class IKelixVideoDecoder : public virtual IKelixDecoder, public virtual QXLibrary::IUseCount {
public:
    // The input configuration is copied; output names the wanted form (the
    // decoder may ignore it).
    virtual std::int32_t Configure(std::int32_t videoType, std::int32_t frameRate,
                                   const ICodecVideoConfig* input,
                                   const ICodecVideoConfig* output) = 0;
    // The delivered video type (13 for planar YUV 4:2:0 with the planes and
    // rows packed), frame-rate code and configuration (its dimensions are
    // the picture size). The type stays 0 until the first picture is known.
    virtual std::int32_t GetConfig(std::int32_t* videoType, std::int32_t* frameRate,
                                   ICodecVideoConfig* output) = 0;
};
