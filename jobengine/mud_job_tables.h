#pragma once

#include <cstdint>

// The job text's input and output types: which object each opens and the
// codes its failures are reported with.
namespace MUDTABLES {

enum SourceKind : std::int32_t { kMainSource = 0, kWavSource = 1, kCaptionSource = 2 };

struct InputRow {
    const char* type;
    SourceKind kind;
    std::int32_t objectId;  // "mxf" takes 17 instead when its URL holds "[" and "]"
    std::int32_t fabricateCode;
    std::int32_t openCode;
};

// Object id 0 stands for the host's own HLS multiplexer.
struct OutputRow {
    const char* type;
    std::int32_t objectId;
    bool sinkOpensSocket;
    bool hlsFamily;
    std::int32_t fabricateCode;
    std::int32_t openCode;
};

inline constexpr std::int32_t kHostHlsMultiplexer = 0;

// Exact, case-sensitive matches; null for an unknown type.
const InputRow* FindInput(const char* type);
const OutputRow* FindOutput(const char* type);

// Both a '[' and a ']' somewhere in the text: a numbered OP-Atom clip set.
bool HasBracketPair(const char* url);

}  // namespace MUDTABLES
