#pragma once

#include "framework/core/result_codes.h"

// Result codes of the media model (Decoder and Attribute facilities), with
// their catalogue texts.
namespace KelixResult {

inline constexpr std::int32_t kFactoryParameterSet =
    Code(0xB0030004);  // "Factory: failed to fabricate parameterset"

inline constexpr std::int32_t kDecoderNotInitialised =
    Code(0xB0050001);  // "Decoder: not initialised"
inline constexpr std::int32_t kDecoderAlreadyInitialised =
    Code(0xB0050002);  // "Decoder: already initialised"
inline constexpr std::int32_t kDecoderBadParameterSet =
    Code(0xB005000A);  // "Decoder: bad or missing parameterset"
inline constexpr std::int32_t kDecoderBadSampleCallback =
    Code(0xB005000C);  // "Decoder: bad or missing samplecallback"

inline constexpr std::int32_t kAttributeNullPointer =
    Code(0xB0060003);  // "Attribute: null pointer"
inline constexpr std::int32_t kAttributeBadName =
    Code(0xB0060004);  // "Attribute: bad or missing name"
inline constexpr std::int32_t kAttributeBadValue =
    Code(0xB0060005);  // "Attribute: bad or missing value"
inline constexpr std::int32_t kAttributeNotDefined = Code(0xB0060006);  // "Attribute: not defined"

}  // namespace KelixResult
