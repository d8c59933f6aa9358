/*
 * Builds the per-stream track records and passes configuration and media on to their encoders. A
 * track copies the producer's configuration when it is constructed, and Configure later gives the
 * encoder that copy once the type has been accepted. Video goes through unchanged, while audio
 * tracks first pull their own channels out of the producer's interleaved blocks into a buffer they
 * own. The mono and stereo classes differ only in the channel numbers they supply to the shared
 * extraction.
 */
#include "contract/tracks.h"

#include <cstring>

namespace TRACKSUPPORT {

VIDEOTRACK::VIDEOTRACK(IKelixVideoEncoder* encoderIn, std::int32_t coded,
                       std::int32_t frameRateCode, const ICodecVideoConfig* source)
    : ENCODEDTRACK(encoderIn, coded, kVideoSourceType), frameRate(frameRateCode) {
    // Without a source the configuration stays as constructed, with nothing defined.
    if (source != nullptr) config.CopyFrom(source);
}

std::int32_t VIDEOTRACK::Configure(std::int32_t type) {
    if (encoder == nullptr) return KelixResult::kEncoderInternal;
    // The type must equal the coded or the source type. Checking here means the encoder is not
    // called with any other type.
    if (!Accepts(type)) return KelixResult::kEncoderBadVideoFormat;
    return encoder->Configure(type, frameRate, &config);
}

std::int32_t VIDEOTRACK::Encode(std::int64_t start, std::int64_t end, const void* picture,
                                std::uint64_t length, ICodecSampleConfig* sideData) {
    if (encoder == nullptr) return KelixResult::kEncoderInternal;
    return encoder->Encode(start, end, picture, length, sideData);
}

// The channel count is the track's own and sourceChannelCount is the producer's. A stereo track
// fed from six channels has 4 bytes per frame here, although the frames it reads are 12 bytes
// wide.
AUDIOTRACK::AUDIOTRACK(IKelixAudioEncoder* encoderIn, std::int32_t coded,
                       const ICodecAudioConfig* source, std::int32_t channelCount,
                       std::int32_t mode, std::uint8_t flag, std::int32_t sourceChannelCount)
    : ENCODEDTRACK(encoderIn, coded, kAudioSourceType),
      bytesPerFrame(2 * channelCount),
      trackMode(mode),
      trackFlag(flag),
      sourceChannels(sourceChannelCount) {
    if (source != nullptr) config.CopyFrom(source, nullptr);
}

std::int32_t AUDIOTRACK::Configure(std::int32_t type) {
    if (encoder == nullptr) return KelixResult::kEncoderInternal;
    if (!Accepts(type)) return KelixResult::kEncoderBadAudioFormat;
    return encoder->Configure(type, &config);
}

// Example: with 6 source channels, channels {2, 3} and 100 bytes, a frame is 12 bytes, so 8 whole
// frames are read and 4 bytes dropped. Bytes 4 to 7 of each frame are copied, which gives 32 bytes
// of output.
std::int32_t AUDIOTRACK::PutChannels(std::int64_t start, std::int64_t end, const void* data,
                                     std::uint64_t length, const std::int32_t* channels,
                                     std::int32_t count) {
    if (encoder == nullptr) return KelixResult::kEncoderInternal;
    // Frames are as wide as the producer's, not as the track: the track's
    // channels are numbers within the producer's frame.
    for (std::int32_t i = 0; i < count; ++i)
        if (channels[i] < 0 || channels[i] >= sourceChannels)
            return KelixResult::kEncoderBadAudioFormat;
    // Cannot be zero when at least one channel is asked for, because the loop above rejects every
    // channel number if sourceChannels is zero or less. The mono and stereo callers pass 1 and 2.
    const std::uint64_t frameBytes = 2u * static_cast<std::uint64_t>(sourceChannels);
    // Null data counts as zero frames, so the copy loop does not touch the pointer. The division
    // also drops a trailing partial frame.
    const std::uint64_t frames = data != nullptr ? length / frameBytes : 0;
    const std::uint64_t outBytes = frames * 2u * static_cast<std::uint64_t>(count);
    // The buffer belongs to the track and is refilled by the next call, so the pointer given to
    // the encoder is good only until then.
    char* out = buffer.SetCount(static_cast<std::size_t>(outBytes));
    if (out == nullptr) return KelixResult::kEncoderOutOfMemory;
    cursor = out;
    const char* in = static_cast<const char*>(data);
    for (std::uint64_t f = 0; f < frames; ++f, in += frameBytes) {
        for (std::int32_t i = 0; i < count; ++i) {
            // Copies one 16-bit sample as bytes, so the producer's block need not be aligned.
            std::memcpy(cursor, in + 2 * channels[i], 2);
            cursor += 2;
        }
    }
    return encoder->PutSample(start, end, out, outBytes);
}

AUDIOTRACK_MONO::AUDIOTRACK_MONO(IKelixAudioEncoder* encoderIn, std::int32_t coded,
                                 const ICodecAudioConfig* source, std::int32_t mode,
                                 std::uint8_t flag, std::int32_t sourceChannelCount,
                                 std::int32_t channelIn)
    : AUDIOTRACK(encoderIn, coded, source, 1, mode, flag, sourceChannelCount), channel(channelIn) {}

std::int32_t AUDIOTRACK_MONO::PutInterleaved(std::int64_t start, std::int64_t end, const void* data,
                                             std::uint64_t length) {
    // The single member serves as a channel list of length one.
    return PutChannels(start, end, data, length, &channel, 1);
}

AUDIOTRACK_STEREO::AUDIOTRACK_STEREO(IKelixAudioEncoder* encoderIn, std::int32_t coded,
                                     const ICodecAudioConfig* source, std::int32_t mode,
                                     std::uint8_t flag, std::int32_t sourceChannelCount,
                                     std::int32_t first, std::int32_t second)
    : AUDIOTRACK(encoderIn, coded, source, 2, mode, flag, sourceChannelCount),
      firstChannel(first),
      secondChannel(second) {}

std::int32_t AUDIOTRACK_STEREO::PutInterleaved(std::int64_t start, std::int64_t end,
                                               const void* data, std::uint64_t length) {
    // The order here is the order in the output frame. The two numbers need not be adjacent, as
    // each is looked up separately within the source frame.
    const std::int32_t channels[2] = {firstChannel, secondChannel};
    return PutChannels(start, end, data, length, channels, 2);
}

SMPTETRACK::SMPTETRACK(IKelixSmpteEncoder* encoderIn, const ICodecSmpteConfig* source)
    : ENCODEDTRACK(encoderIn, kSmpteType, kSmpteType) {
    // Starts from an undefined configuration, so members other than the frame rate do not reach
    // the encoder as defined.
    config.Reset();
    CODEC::VIDEOFRAMERATE rate;
    // The rate is read only when the source defines it; otherwise it stays undefined in the track
    // too.
    if (source != nullptr && source->GetFrameRate(rate)) config.SetFrameRate(rate);
}

std::int32_t SMPTETRACK::Configure(std::int32_t type) {
    if (encoder == nullptr) return KelixResult::kEncoderInternal;
    // Coded and source type are the same constant for this kind, so a single value is accepted.
    if (!Accepts(type)) return KelixResult::kEncoderBadSmpteFormat;
    return encoder->Configure(type, &config);
}

EXTRATRACK::EXTRATRACK(IKelixExtraEncoder* encoderIn)
    : ENCODEDTRACK(encoderIn, kExtraType, kExtraType) {}

std::int32_t EXTRATRACK::Configure(std::int32_t type) {
    if (encoder == nullptr) return KelixResult::kEncoderInternal;
    if (!Accepts(type)) return KelixResult::kEncoderBadExtraFormat;
    // This kind of track has no configuration, so the type is all the encoder receives.
    return encoder->Configure(type);
}

}  // namespace TRACKSUPPORT
