#pragma once

#include <cstdint>

#include "framework/core/result_codes.h"
#include "framework/core/usecount.h"

class IKelixAttributeSet;
class ICodecSampleCallback;
class ICodecSampleConfig;
class ICodecVideoConfig;
class ICodecAudioConfig;
class ICodecSmpteConfig;

// Encoder facility codes, with their catalogue texts.
namespace KelixResult {
inline constexpr std::int32_t kEncoderNotInitialised =
    Code(0xB00D0001);  // "Encoder: not initialised"
inline constexpr std::int32_t kEncoderAlreadyInitialised =
    Code(0xB00D0002);  // "Encoder: already initialised"
inline constexpr std::int32_t kEncoderBadParameterSet =
    Code(0xB00D0003);  // "Encoder: bad or missing parameterset"
inline constexpr std::int32_t kEncoderBadSampleCallback =
    Code(0xB00D0006);  // "Encoder: bad or missing samplecallback"
inline constexpr std::int32_t kEncoderOutOfMemory = Code(0xB00D0008);  // "Encoder: out of memory"
inline constexpr std::int32_t kEncoderBadVideoFormat =
    Code(0xB00D000B);  // "Encoder: bad or missing video format"
inline constexpr std::int32_t kEncoderBadAudioFormat =
    Code(0xB00D0015);  // "Encoder: bad or missing audio format"
inline constexpr std::int32_t kEncoderBadVideoFrameRate =
    Code(0xB00D0022);  // "Encoder: bad or missing video framerate"
inline constexpr std::int32_t kEncoderBadSmpteFormat =
    Code(0xB00D0023);  // "Encoder: bad or missing smpte format"
inline constexpr std::int32_t kEncoderBadExtraFormat =
    Code(0xB00D0025);  // "Encoder: bad or missing extra format"
inline constexpr std::int32_t kEncoderInternal = Code(0xB00D002B);  // "Encoder: internal error"
}  // namespace KelixResult

// What every encoder object offers, whatever its media. It is the virtual
// base of the four media interfaces, so an object that implements several of
// them keeps one use count and one index. The slot order is shared by every
// module: plug-in encoders and the host's users are built from this header.
// Times are 100 ns units; results are framework result codes (0 or positive
// for success, negative for failure).
class IKelixEncoder : public virtual QXLibrary::IUseCount {
public:
    virtual ~IKelixEncoder() = default;

    // Keeps a reference on both until Uninitialise; every output goes to the
    // callback with the encoder's media type and index.
    virtual std::int32_t Initialise(IKelixAttributeSet* parameters,
                                    ICodecSampleCallback* output) = 0;
    // Lets go of what Initialise took; always 0, harmless when not initialised.
    virtual std::int32_t Uninitialise() = 0;
    virtual std::int32_t PutSideData(std::int64_t start, std::int64_t end,
                                     ICodecSampleConfig* sideData) = 0;
    // One block of input (audio, timecode or extra data).
    virtual std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                                   std::uint64_t length) = 0;
    // Delivers whatever is still held, then OnEndOfStream(type, index) on the
    // output callback; an encoder may do so from a thread of its own.
    virtual void Flush() = 0;
    // Stores the stream index; no result, no failure.
    virtual void SetIndex(std::int32_t index) = 0;
    virtual std::int32_t GetIndex() = 0;
};

class IKelixVideoEncoder : public virtual IKelixEncoder {
public:
    // The object's own IKelixVideoEncoder pointer, no reference added.
    virtual IKelixVideoEncoder* GetInterface() = 0;
    // One picture; the side data (per-frame values) may be null.
    virtual std::int32_t Encode(std::int64_t start, std::int64_t end, const void* picture,
                                std::uint64_t length, ICodecSampleConfig* sideData) = 0;
    virtual std::int32_t Configure(std::int32_t format, std::int32_t frameRate,
                                   ICodecVideoConfig* config) = 0;
    // The output format and frame-rate code, and the output configuration
    // copied into config.
    virtual std::int32_t GetConfig(std::int32_t* format, std::int32_t* frameRate,
                                   ICodecVideoConfig* config) = 0;
};

class IKelixAudioEncoder : public virtual IKelixEncoder {
public:
    virtual IKelixAudioEncoder* GetInterface() = 0;
    virtual std::int32_t Configure(std::int32_t format, ICodecAudioConfig* config) = 0;
    virtual std::int32_t GetConfig(std::int32_t* format, ICodecAudioConfig* config) = 0;
};

class IKelixSmpteEncoder : public virtual IKelixEncoder {
public:
    virtual IKelixSmpteEncoder* GetInterface() = 0;
    virtual std::int32_t Configure(std::int32_t format, ICodecSmpteConfig* config) = 0;
    virtual std::int32_t GetConfig(std::int32_t* format, ICodecSmpteConfig* config) = 0;
};

class IKelixExtraEncoder : public virtual IKelixEncoder {
public:
    virtual IKelixExtraEncoder* GetInterface() = 0;
    virtual std::int32_t Configure(std::int32_t format) = 0;
    virtual std::int32_t GetValue(std::int32_t* format) = 0;
};

// A media interface with its GetInterface answered. The four GetInterface
// slots share one signature, so an object serving several media derives from
// one of these per medium instead of from the interfaces themselves.
template <class MediaInterface>
class KELIXENCODERFACE : public MediaInterface {
public:
    MediaInterface* GetInterface() override { return this; }
};
