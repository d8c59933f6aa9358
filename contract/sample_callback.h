#pragma once

#include <cstdint>

#include "framework/core/usecount.h"

class ICodecSampleConfig;

// The kind of track a sample, its side data or its end of stream belongs to:
// the first argument of the calls below (the CODEC::MEDIATYPE values 1 to 4).
// A multiplexer's own bytes going back up carry an output request instead
// (KelixOutputRequest).
namespace KelixTrackKind {
enum : std::uint32_t {
    kVideo = 1,
    kAudio = 2,
    kTimecode = 3,  // SMPTE timecode
    kExtra = 4,     // extra data: captions and other blip lists
};
}  // namespace KelixTrackKind

// How every stage hands samples, side data, the end of a track and failures to
// the next one: encoders to the sinks, sinks to the multiplexers, multiplexers
// their output bytes back to the sink. Types are CODEC::MEDIATYPE values,
// indexes count tracks within their kind, times are 100 ns units, results are
// framework result codes (negative for failure). Reference counted.
class ICodecSampleCallback : public virtual QXLibrary::IUseCount {
public:
    virtual ~ICodecSampleCallback() = default;

    virtual std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                  std::int64_t end, const void* data, std::uint64_t length) = 0;
    // The track of that kind and number has delivered its last sample.
    virtual void OnEndOfStream(std::uint32_t type, std::uint32_t index) = 0;
    // Side data for the samples of that track and span; the receiver copies
    // what it keeps.
    virtual std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                    std::int64_t end, ICodecSampleConfig* sideData) = 0;
    virtual void OnError(std::int32_t code) = 0;
    // An uncompressed sample passed along to a multiplexer. The seventh
    // argument is a 64-bit value; producers that send the sample's side data
    // pass its address (RawSampleArgument). Ignored unless overridden.
    virtual std::int32_t OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                     std::int64_t end, const void* data, std::uint64_t length,
                                     std::uint64_t argument) {
        return 0;
    }
};

// The seventh OnRawSample argument for a sample configuration, and back.
inline std::uint64_t RawSampleArgument(const ICodecSampleConfig* sideData) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(sideData));
}
inline ICodecSampleConfig* RawSampleSideData(std::uint64_t argument) {
    return reinterpret_cast<ICodecSampleConfig*>(static_cast<std::uintptr_t>(argument));
}
