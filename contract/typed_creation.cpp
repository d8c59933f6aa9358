/*
 * Creates framework objects by numeric id and hands each back under the interface its kind
 * implements. Two paths meet in FabricateObjectById: one returns the new object as it comes, the
 * other goes through FabricateDecoderById, which also sets a stream index. The named creation
 * functions are stamped out by two macros, one for each path, and hold no logic of their own.
 * TypedCreationShapeOf creates nothing; it tells from a separate table which path an id belongs
 * to, and that table has to be kept in step with the macro lines by hand.
 */
#include "contract/typed_creation.h"

using namespace KelixObjectId;

// The id must belong to an object whose fabricator hands out an IKelixDecoder, because
// FabricateObjectById casts from a void pointer and nothing checks the match. With an id of
// another kind, SetIndex would be called on the wrong type.
IKelixDecoder* FabricateDecoderById(std::int32_t id, std::uint32_t index) {
    IKelixDecoder* decoder = FabricateObjectById<IKelixDecoder>(id);
    // The index is set before the pointer leaves, so the caller gets a decoder that has already
    // been told its stream. A failed creation skips this step and the null is passed on.
    if (decoder != nullptr) decoder->SetIndex(index);
    return decoder;
}

// The answer depends on the id alone, not on the current plug-in list, so a shape other than None
// is no promise that creation will succeed.
TypedCreationShape TypedCreationShapeOf(std::int32_t id) {
    struct Range {
        std::int32_t first;
        std::int32_t last;
        TypedCreationShape shape;
    };
    // Both ends of a range are included, and neighbouring ids are split where the shape changes,
    // as between 6 and 7 or 94 and 95. The ranges do not overlap, so their order does not affect
    // the result. An id inside a range gets its shape even when KelixObjectId has no name for it,
    // as with 91.
    static constexpr Range kRanges[] = {
        {0, 1, TypedCreationShape::Decoder},       {3, 4, TypedCreationShape::Decoder},
        {6, 6, TypedCreationShape::Decoder},       {7, 7, TypedCreationShape::Interface},
        {10, 30, TypedCreationShape::Interface},   {32, 48, TypedCreationShape::Interface},
        {52, 83, TypedCreationShape::Interface},   {85, 94, TypedCreationShape::Decoder},
        {95, 96, TypedCreationShape::Interface},   {98, 103, TypedCreationShape::Interface},
        {104, 104, TypedCreationShape::Decoder},   {119, 119, TypedCreationShape::Interface},
        {122, 122, TypedCreationShape::Interface},
    };
    for (const Range& range : kRanges) {
        // Id 86, for example, fails every range up to 52 to 83 and then matches 85 to 94, which
        // gives Decoder.
        if (id >= range.first && id <= range.last) return range.shape;
    }
    // Reached for ids in the gaps, such as 5 or 97, for negative ids and for ids above 122.
    return TypedCreationShape::None;
}

// The id argument is a bare constant name that resolves through the using directive above.
// FabricateFileReader thus asks for id 54 as an IKelixSocket.
#define KELIX_TYPED(Interface, Function, id)       \
    Interface* Function() {                        \
        return FabricateObjectById<Interface>(id); \
    }
// Differs from KELIX_TYPED in taking the stream index from the caller: FabricateH264Decoder(2)
// becomes FabricateDecoderById(86, 2).
#define KELIX_DECODER(Function, id)                \
    IKelixDecoder* Function(std::uint32_t index) { \
        return FabricateDecoderById(id, index);    \
    }

// The compiler cannot tell whether the interface in a line fits its id, so a mismatch builds and
// fails only when the object is used. A new object needs its constant and declaration in the
// header, a line here and a range in TypedCreationShapeOf.
KELIX_TYPED(IKelixSocket, FabricateFileReader, kFileReader)
KELIX_TYPED(IKelixSocket, FabricateFileWriter, kFileWriter)
KELIX_TYPED(IKelixSocket, FabricateFtpReader, kFtpReader)
KELIX_TYPED(IKelixSocket, FabricateFtpWriter, kFtpWriter)
KELIX_TYPED(IKelixSocket, FabricateFtpsReader, kFtpsReader)
KELIX_TYPED(IKelixSocket, FabricateFtpsWriter, kFtpsWriter)
KELIX_TYPED(IKelixSocket, FabricateHttpReader, kHttpReader)
KELIX_TYPED(IKelixSocket, FabricateHttpWriter, kHttpWriter)
KELIX_TYPED(IKelixSocket, FabricateHttpsReader, kHttpsReader)
KELIX_TYPED(IKelixSocket, FabricateHttpsWriter, kHttpsWriter)
KELIX_TYPED(IKelixSocket, FabricateSftpReader, kSftpReader)
KELIX_TYPED(IKelixSocket, FabricateSftpWriter, kSftpWriter)
KELIX_TYPED(IKelixSocket, FabricateServerReader, kServerReader)
KELIX_TYPED(IKelixSocket, FabricateZelServerReader, kZelServerReader)
KELIX_TYPED(IKelixSocket, FabricateServerWriter, kServerWriter)
KELIX_TYPED(IKelixSocket, FabricateZelServerWriter, kZelServerWriter)
KELIX_TYPED(IKelixSocket, FabricatePremiereServerWriter, kPremiereServerWriter)

KELIX_TYPED(IKelixMultiplexer, FabricateAmtMultiplexer, kAmtMultiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateHlsClosedCaptionMultiplexer, kHlsClosedCaptionMultiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateHlsMetadataMultiplexer, kHlsMetadataMultiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateHlsThumbnailMultiplexer, kHlsThumbnailMultiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateMoofMultiplexer, kMoofMultiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateHlsFmp4Multiplexer, kHlsFmp4Multiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateHlsFmp4RenditionMultiplexer, kHlsFmp4RenditionMultiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateMovMultiplexer, kMovMultiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateMp4Multiplexer, kMp4Multiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateHlsTsMultiplexer, kHlsTsMultiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateMxfMultiplexer, kMxfMultiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateNullMultiplexer, kNullMultiplexer)
KELIX_TYPED(IKelixMultiplexer, FabricateWavMultiplexer, kWavMultiplexer)

KELIX_TYPED(IKelixDemultiplexer, FabricateC300Demultiplexer, kC300Demultiplexer)
KELIX_TYPED(IKelixDemultiplexer, FabricateHlsDemultiplexer, kHlsDemultiplexer)
KELIX_TYPED(IKelixDemultiplexer, FabricateMxfDemultiplexer, kMxfDemultiplexer)
KELIX_TYPED(IKelixDemultiplexer, FabricateMxfOpAtomDemultiplexer, kMxfOpAtomDemultiplexer)
KELIX_TYPED(IKelixDemultiplexer, FabricateMovDemultiplexer, kMovDemultiplexer)
KELIX_TYPED(IKelixDemultiplexer, FabricateP2Demultiplexer, kP2Demultiplexer)
KELIX_TYPED(IKelixDemultiplexer, FabricatePfrDemultiplexer, kPfrDemultiplexer)
KELIX_TYPED(IKelixDemultiplexer, FabricateSccDemultiplexer, kSccDemultiplexer)
KELIX_TYPED(IKelixDemultiplexer, FabricateWavDemultiplexer, kWavDemultiplexer)

KELIX_TYPED(IKelixAudioEncoder, FabricateGenericAacEncoder, kGenericAacEncoder)
KELIX_TYPED(IKelixAudioEncoder, FabricateGenericMpegLayer2Encoder, kGenericMpegLayer2Encoder)
KELIX_TYPED(IKelixAudioEncoder, FabricateAudioPassThroughEncoder, kAudioPassThroughEncoder)
KELIX_TYPED(IKelixAudioEncoder, FabricateGenericWmaEncoder, kGenericWmaEncoder)
KELIX_TYPED(IKelixAudioEncoder, FabricateAacEncoder, kAacEncoder)
KELIX_TYPED(IKelixVideoEncoder, FabricateGenericH264Encoder, kGenericH264Encoder)
KELIX_TYPED(IKelixVideoEncoder, FabricateGenericH265Encoder, kGenericH265Encoder)
KELIX_TYPED(IKelixVideoEncoder, FabricateGenericMpeg1Encoder, kGenericMpeg1Encoder)
KELIX_TYPED(IKelixVideoEncoder, FabricateVideoPassThroughEncoder, kVideoPassThroughEncoder)
KELIX_TYPED(IKelixVideoEncoder, FabricateH264Encoder, kH264Encoder)
KELIX_TYPED(IKelixSmpteEncoder, FabricateSmptePassThroughEncoder, kSmptePassThroughEncoder)
KELIX_TYPED(IKelixSmpteEncoder, FabricateSmpteEncoder, kSmpteEncoder)
KELIX_TYPED(IKelixExtraEncoder, FabricateExtraPassThroughEncoder, kExtraPassThroughEncoder)
KELIX_TYPED(IKelixExtraEncoder, FabricateExtraEncoder, kExtraEncoder)

KELIX_DECODER(FabricateAacDecoder, kAacDecoder)
KELIX_DECODER(FabricateAc3Decoder, kAc3Decoder)
KELIX_DECODER(FabricateMpegLayer2Decoder, kMpegLayer2Decoder)
KELIX_DECODER(FabricateMpegLayer3Decoder, kMpegLayer3Decoder)
KELIX_DECODER(FabricateWmaDecoder, kWmaDecoder)
KELIX_DECODER(FabricateDvDecoder, kDvDecoder)
KELIX_DECODER(FabricateH264Decoder, kH264Decoder)
KELIX_DECODER(FabricateH265Decoder, kH265Decoder)
KELIX_DECODER(FabricateJpeg2000Decoder, kJpeg2000Decoder)
KELIX_DECODER(FabricateMotionJpegDecoder, kMotionJpegDecoder)
KELIX_DECODER(FabricateMpeg2Decoder, kMpeg2Decoder)
KELIX_DECODER(FabricateProResDecoder, kProResDecoder)
KELIX_DECODER(FabricateVc3Decoder, kVc3Decoder)
KELIX_DECODER(FabricateWmvDecoder, kWmvDecoder)

#undef KELIX_TYPED
#undef KELIX_DECODER
