#pragma once

#include <cstdint>

#include "contract/decoder.h"
#include "contract/encoder_interface.h"
#include "contract/kelix_socket.h"
#include "framework/core/plugin_clients.h"

// The multiplexer interface is declared by the job engine; creation only
// hands the pointer on.
class IKelixMultiplexer;
class IKelixAttributeSet;
class ICodecVideoConfig;
class ICodecAudioConfig;
class ICodecSmpteConfig;
template <typename T>
class IKelixSampleQueuePairGeneric;
namespace KELIX {
struct TYPEDSAMPLE;
}
namespace ZEL {
class ILastError;
}

// A demultiplexer: the reader of one job input. Open takes empty records from
// the pair's second queue, fills them (media type, stream index, start and
// end in 100 ns units, payload) and pushes them onto the first queue in
// presentation order from threads of its own; when its input is exhausted it
// stops the pair, so that a waiting pop gives none. The Get operations
// report the input's formats right after Open (type 0: none of that kind).
// A caption input carries each caption's timecode in the low 32 bits of the
// record's start, as four BCD bytes hours, minutes, seconds, frames. Failures
// met while reading are latched in its last-error latch. Created with a count
// of 0.
class IKelixDemultiplexer : public virtual QXLibrary::IUseCount {
public:
    virtual ~IKelixDemultiplexer() = default;

    virtual std::int32_t Open(const char* url, IKelixAttributeSet* parameters,
                              IKelixSampleQueuePairGeneric<KELIX::TYPEDSAMPLE>* pair) = 0;
    // Stops the reading threads and lets go of the pair; a second Close does no harm.
    virtual void Close() = 0;
    virtual std::int32_t GetVideo(std::int32_t* type, std::int32_t* frameRate,
                                  ICodecVideoConfig* config) = 0;
    virtual std::int32_t GetAudio(std::int32_t* type, std::int32_t* sampleRate,
                                  ICodecAudioConfig* config) = 0;
    virtual std::int32_t GetSmpte(std::int32_t* type, ICodecSmpteConfig* config) = 0;
    virtual std::int32_t GetExtra(std::int32_t* type) = 0;
    // The object's latch (never null), no reference added.
    virtual ZEL::ILastError* LastError() = 0;
};

// Creating framework objects by object id through the current plug-in list.
// Every function returns the new object's main interface without a reference
// (count 0: the caller adds the references it keeps), or null when there is
// no current list or no module serves the id. The decoder functions, and the
// encoders created by id with an index, are also given their stream index.

// Any object, as the interface its fabricator hands out.
template <typename Interface>
Interface* FabricateObjectById(std::int32_t id) {
    void* object = nullptr;
    if (!KelixDLL::FabricateObject(id, &object)) return nullptr;
    return static_cast<Interface*>(object);
}

IKelixDecoder* FabricateDecoderById(std::int32_t id, std::uint32_t index);

// Encoder is one of IKelixVideoEncoder, IKelixAudioEncoder, IKelixSmpteEncoder
// and IKelixExtraEncoder.
template <typename Encoder>
Encoder* FabricateEncoderById(std::int32_t id, std::int32_t index) {
    Encoder* encoder = FabricateObjectById<Encoder>(id);
    if (encoder != nullptr) encoder->SetIndex(index);
    return encoder;
}

// The object ids named by the functions below and what creation does with them.
namespace KelixObjectId {
enum : std::int32_t {
    kAacDecoder = 0,
    kAc3Decoder = 1,
    kMpegLayer2Decoder = 3,
    kMpegLayer3Decoder = 4,
    kWmaDecoder = 6,
    kGenericAacEncoder = 7,
    kGenericMpegLayer2Encoder = 10,
    kAudioPassThroughEncoder = 11,
    kGenericWmaEncoder = 12,
    kC300Demultiplexer = 14,
    kHlsDemultiplexer = 15,
    kMxfDemultiplexer = 16,
    kMxfOpAtomDemultiplexer = 17,
    kMovDemultiplexer = 18,
    kP2Demultiplexer = 19,
    kPfrDemultiplexer = 20,
    kSccDemultiplexer = 21,
    kWavDemultiplexer = 22,
    kExtraPassThroughEncoder = 23,
    kExtraEncoder = 24,
    kAmtMultiplexer = 29,
    kHlsClosedCaptionMultiplexer = 32,
    kHlsMetadataMultiplexer = 33,
    kHlsThumbnailMultiplexer = 34,
    kMoofMultiplexer = 35,
    kHlsFmp4Multiplexer = 36,
    kHlsFmp4RenditionMultiplexer = 37,
    kMovMultiplexer = 38,
    kMp4Multiplexer = 40,
    kHlsTsMultiplexer = 45,
    kMxfMultiplexer = 46,
    kNullMultiplexer = 47,
    kWavMultiplexer = 48,
    kSmptePassThroughEncoder = 52,
    kSmpteEncoder = 53,
    kFileReader = 54,
    kFileWriter = 55,
    kFtpReader = 56,
    kFtpWriter = 57,
    kFtpsReader = 58,
    kFtpsWriter = 59,
    kHttpReader = 60,
    kHttpWriter = 61,
    kHttpsReader = 62,
    kHttpsWriter = 63,
    kSftpReader = 64,
    kSftpWriter = 65,
    kServerReader = 66,
    kZelServerReader = 67,
    kServerWriter = 68,
    kZelServerWriter = 69,
    kPremiereServerWriter = 70,
    kDvDecoder = 85,
    kH264Decoder = 86,
    kH265Decoder = 87,
    kJpeg2000Decoder = 88,
    kMotionJpegDecoder = 89,
    kMpeg2Decoder = 90,
    kProResDecoder = 92,
    kVc3Decoder = 93,
    kWmvDecoder = 94,
    kGenericH264Encoder = 96,
    kGenericH265Encoder = 98,
    kGenericMpeg1Encoder = 99,
    kVideoPassThroughEncoder = 101,
    kAacEncoder = 119,
    kH264Encoder = 122,
};
}  // namespace KelixObjectId

// How the typed creation of an id behaves.
enum class TypedCreationShape {
    None,       // no typed function creates this id
    Interface,  // returns the interface
    Decoder,    // returns the interface after IKelixDecoder::SetIndex
};
TypedCreationShape TypedCreationShapeOf(std::int32_t id);

// Sockets.
IKelixSocket* FabricateFileReader();
IKelixSocket* FabricateFileWriter();
IKelixSocket* FabricateFtpReader();
IKelixSocket* FabricateFtpWriter();
IKelixSocket* FabricateFtpsReader();
IKelixSocket* FabricateFtpsWriter();
IKelixSocket* FabricateHttpReader();
IKelixSocket* FabricateHttpWriter();
IKelixSocket* FabricateHttpsReader();
IKelixSocket* FabricateHttpsWriter();
IKelixSocket* FabricateSftpReader();
IKelixSocket* FabricateSftpWriter();
IKelixSocket* FabricateServerReader();
IKelixSocket* FabricateZelServerReader();
IKelixSocket* FabricateServerWriter();
IKelixSocket* FabricateZelServerWriter();
IKelixSocket* FabricatePremiereServerWriter();

// Multiplexers.
IKelixMultiplexer* FabricateAmtMultiplexer();
IKelixMultiplexer* FabricateHlsClosedCaptionMultiplexer();
IKelixMultiplexer* FabricateHlsMetadataMultiplexer();
IKelixMultiplexer* FabricateHlsThumbnailMultiplexer();
IKelixMultiplexer* FabricateMoofMultiplexer();
IKelixMultiplexer* FabricateHlsFmp4Multiplexer();
IKelixMultiplexer* FabricateHlsFmp4RenditionMultiplexer();
IKelixMultiplexer* FabricateMovMultiplexer();
IKelixMultiplexer* FabricateMp4Multiplexer();
IKelixMultiplexer* FabricateHlsTsMultiplexer();
IKelixMultiplexer* FabricateMxfMultiplexer();
IKelixMultiplexer* FabricateNullMultiplexer();
IKelixMultiplexer* FabricateWavMultiplexer();

// Demultiplexers of the job engine's sources.
IKelixDemultiplexer* FabricateC300Demultiplexer();
IKelixDemultiplexer* FabricateHlsDemultiplexer();
IKelixDemultiplexer* FabricateMxfDemultiplexer();
IKelixDemultiplexer* FabricateMxfOpAtomDemultiplexer();
IKelixDemultiplexer* FabricateMovDemultiplexer();
IKelixDemultiplexer* FabricateP2Demultiplexer();
IKelixDemultiplexer* FabricatePfrDemultiplexer();
IKelixDemultiplexer* FabricateSccDemultiplexer();
IKelixDemultiplexer* FabricateWavDemultiplexer();

// Encoders; the user sets the stream index.
IKelixAudioEncoder* FabricateGenericAacEncoder();
IKelixAudioEncoder* FabricateGenericMpegLayer2Encoder();
IKelixAudioEncoder* FabricateAudioPassThroughEncoder();
IKelixAudioEncoder* FabricateGenericWmaEncoder();
IKelixAudioEncoder* FabricateAacEncoder();
IKelixVideoEncoder* FabricateGenericH264Encoder();
IKelixVideoEncoder* FabricateGenericH265Encoder();
IKelixVideoEncoder* FabricateGenericMpeg1Encoder();
IKelixVideoEncoder* FabricateVideoPassThroughEncoder();
IKelixVideoEncoder* FabricateH264Encoder();
IKelixSmpteEncoder* FabricateSmptePassThroughEncoder();
IKelixSmpteEncoder* FabricateSmpteEncoder();
IKelixExtraEncoder* FabricateExtraPassThroughEncoder();
IKelixExtraEncoder* FabricateExtraEncoder();

// Decoders, given the caller's stream index.
IKelixDecoder* FabricateAacDecoder(std::uint32_t index);
IKelixDecoder* FabricateAc3Decoder(std::uint32_t index);
IKelixDecoder* FabricateMpegLayer2Decoder(std::uint32_t index);
IKelixDecoder* FabricateMpegLayer3Decoder(std::uint32_t index);
IKelixDecoder* FabricateWmaDecoder(std::uint32_t index);
IKelixDecoder* FabricateDvDecoder(std::uint32_t index);
IKelixDecoder* FabricateH264Decoder(std::uint32_t index);
IKelixDecoder* FabricateH265Decoder(std::uint32_t index);
IKelixDecoder* FabricateJpeg2000Decoder(std::uint32_t index);
IKelixDecoder* FabricateMotionJpegDecoder(std::uint32_t index);
IKelixDecoder* FabricateMpeg2Decoder(std::uint32_t index);
IKelixDecoder* FabricateProResDecoder(std::uint32_t index);
IKelixDecoder* FabricateVc3Decoder(std::uint32_t index);
IKelixDecoder* FabricateWmvDecoder(std::uint32_t index);
