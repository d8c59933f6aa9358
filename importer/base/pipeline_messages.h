#pragma once
// The messages that travel between the nodes of a decode pipeline, and the
// pipeline's result codes.

#include <cstdint>

#include "toolkit/memory_shortage.h"

namespace DPIPEL {

enum PipelineMessage : int32_t {
    MSG_QUIT = 1,
    MSG_SET_DOWNSTREAM = 202,
    MSG_SET_UPSTREAM = 203,
    MSG_GET_NODE = 204,
    MSG_NODE_PREPARED = 205,
    MSG_SAMPLE_POOL = 206,
    MSG_PROPERTIES_REQUEST = 207,
    MSG_PROPERTIES = 208,
    MSG_PIPELINE_READY = 209,
    MSG_QUERY_STATUS = 210,
    MSG_OUTPUT_READY = 211,
    MSG_FIRST_TIMECODE = 212,
    MSG_FIRST_TIME = 213,
    MSG_START_TIME = 214,
    MSG_RUN_ON = 215,
    MSG_DURATION = 216,
    MSG_STREAM_GREW = 217,
    MSG_STREAM_COMPLETE = 218,
    MSG_STOP = 219,
    MSG_CLOSE = 220,
    MSG_TEARDOWN = 221,
    MSG_START_REQUEST = 222,
    MSG_START = 223,
    MSG_SERVER_SAMPLE_REQUEST = 224,
    MSG_SAMPLE = 225,
    MSG_DISCONTINUITY = 226,
    MSG_PULL_SAMPLE = 227,
    MSG_DATA_AVAILABLE = 228,
    MSG_ACCELERATE = 229,
    MSG_DECELERATE = 230,
    MSG_PAUSE = 231,
    MSG_RESUME = 232,
    MSG_SEEK = 233,
    MSG_SOURCE_QUERY_234 = 234,
    MSG_SOURCE_QUERY_235 = 235,
    MSG_SOURCE_ACTIVITY = 236,
    MSG_SOURCE_STOPPED = 237,
    MSG_SOURCE_QUERY_238 = 238,
    MSG_SOURCE_QUERY_250 = 250,
    MSG_SEGMENT_ERROR = 251,
    MSG_RAW_CACHE_NOTE = 252,
    MSG_VIDEO_DECODER_CONFIG = 253,
    MSG_AUDIO_DECODER_CONFIG = 254,
    MSG_CREATE_MATTE_END = 255,
    MSG_ATTACH_MATTE = 257,
    // p1: the seconds a growing presentation's source waits for it to grow before
    // it ends the stream (its stall time-out).
    MSG_GROWTH_WAIT = 258,
    // A growing presentation's source has sent everything listed and waits for more:
    // the decoders and the sound normaliser give out what they hold without ending
    // the stream. p1 kAwaitingLateSegment: the source waits for a segment still
    // downloading, and every picture it sent shows before every one it has not; a
    // decoder that can decode on from what it was fed gives out what it holds, the
    // others wait for the samples to come.
    MSG_AWAITING_GROWTH = 259,
    // The growing presentation's source has more after MSG_AWAITING_GROWTH: what was
    // given out before its stream's next samples came is withdrawn.
    MSG_GROWTH_RESUMED = 260,
};

constexpr uint64_t kAwaitingLateSegment = 1;

// The value that MSG_SOURCE_ACTIVITY (p2) and MSG_STREAM_COMPLETE (p1) carry.
constexpr uint64_t kPresentationComplete = 1;
constexpr uint64_t kPresentationGrowing = 2;

// Node types.
enum NodeType : int32_t {
    NODE_SOURCE = 0,
    NODE_MEDIA_CACHE = 1,
    NODE_CODEC = 2,
    NODE_NORMALISER = 3,
    NODE_RAW_CACHE = 4,
    NODE_EXTRUDER = 5,
    NODE_ALPHA_MIX = 7,
};

// Stream kinds given to a source's Open.
enum StreamKind : int32_t {
    KIND_VIDEO = 0,
    KIND_AUDIO = 1,
    KIND_ALPHA_MATTE = 3,
    KIND_WARM_UP = 4,
};

// Importer result codes of the pipeline; the front registers their texts.
namespace Result {
constexpr uint32_t kSuccess = 0x20000000;
constexpr uint32_t kZsuOpenFailed = 0xB2490001;
constexpr uint32_t kZsuLoadFailed = 0xB2490002;
constexpr uint32_t kNoServer = 0xB2490003;
constexpr uint32_t kFileOpenFailed = 0xB2490004;
constexpr uint32_t kSocketFailed = 0xB2490005;
constexpr uint32_t kFormatUnrecognised = 0xB2490006;
constexpr uint32_t kHeadersWrong = 0xB2490007;
constexpr uint32_t kBufferProblem = 0xB2490008;
constexpr uint32_t kWrongState = 0xB2490009;
constexpr uint32_t kMissingInformation = 0xB249000A;
constexpr uint32_t kBadStreamIndex = 0xB249000B;
constexpr uint32_t kBadStreamId = 0xB249000C;
constexpr uint32_t kConfigurationError = 0xB249000D;
constexpr uint32_t kReadPastEos = 0xB249000E;
constexpr uint32_t kUnknownSession = 0xB249000F;
constexpr uint32_t kSamplePending = 0xB2490010;
constexpr uint32_t kSeekPending = 0xB2490011;
constexpr uint32_t kSamplePastEos = 0xB2490012;
constexpr uint32_t kAlreadyOpen = 0xB2490013;
constexpr uint32_t kCodecLoadFailed = 0xB2490014;
constexpr uint32_t kIncompatibleCodec = 0xB2490015;
constexpr uint32_t kBadArgument = 0xB2490016;
constexpr uint32_t kOutOfRange = 0xB2490017;
constexpr uint32_t kUnsupportedImage = 0xB2490019;
constexpr uint32_t kCorruptImage = 0xB249001A;
constexpr uint32_t kVideoCodecLoadFailed = 0xB249001B;
constexpr uint32_t kAudioCodecLoadFailed = 0xB249001C;
constexpr uint32_t kOutOfMemory = TK::kMemoryShortageResult;
// A refusal that names its cause (the facility's codes from 0x30 on).
constexpr uint32_t kIpv6Server = 0xB2490040;

// The pipeline's codes with their texts, for the front's error table.
struct Text {
    uint32_t code;
    const char16_t* text;
};
inline constexpr Text kTexts[] = {
    {kZsuOpenFailed, u"Failed to open ZSU file to load URL"},
    {kZsuLoadFailed, u"Failed to load URL from ZSU"},
    {kNoServer, u"URL is invalid (cannot contact server)"},
    {kFileOpenFailed, u"URL is invalid (file open failed)"},
    {kSocketFailed, u"Failed to create server socket"},
    {kFormatUnrecognised, u"Server media format unrecognised"},
    {kHeadersWrong, u"Media Headers look wrong"},
    {kBufferProblem, u"Internal buffer management problem"},
    {kWrongState, u"Element in wrong state (internal error)"},
    {kMissingInformation, u"Missing Information (internal error - or delayed state)"},
    {kBadStreamIndex, u"Bad stream selection (idx)"},
    {kBadStreamId, u"Bad stream selection (ID)"},
    {kConfigurationError, u"Internal error during configuration"},
    {kReadPastEos, u"Attempt to read at or past EOS"},
    {kUnknownSession, u"Unrecognised Session ID"},
    {kSamplePending, u"Sample is pending"},
    {kSeekPending, u"Seek pending"},
    {kSamplePastEos, u"Sample is past EOS"},
    {kAlreadyOpen, u"Open called on already open stream"},
    {kCodecLoadFailed, u"Unable to load required codec"},
    {kIncompatibleCodec, u"Incompatible Codec DLL"},
    {kBadArgument, u"Unrecognised or illegal API argument"},
    {kOutOfRange, u"Out of range argument to seek or idxconvert call"},
    {kUnsupportedImage, u"Unsupported Image Format"},
    {kCorruptImage, u"Undecipherable Image (corrupt data)"},
    {kVideoCodecLoadFailed, u"Unable to load required video codec"},
    {kAudioCodecLoadFailed, u"Unable to load required audio codec"},
    {kOutOfMemory, u"Memory ran out: an allocation failed"},
    {kIpv6Server,
     u"The media server address is an IPv6 address: the media server is reached over IPv4 "
     u"only (give its IPv4 address or host name)"},
};

// Bit 31 marks a failure.
constexpr bool Failed(uint32_t code) {
    return (code & 0x80000000u) != 0;
}
}  // namespace Result

}  // namespace DPIPEL
