/*
 * Helpers for a stream's error reports and timing. One builds a counted error record with a
 * message and a detail line, two turn a declared frame rate into an exact fraction, and two carry
 * a double in a 64-bit integer and back. When the rate helpers return false, the grid stays as the
 * caller left it.
 */
#include "importer/sources/stream_manager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "importer/front/status_texts.h"
#include "importer/sources/session_manager.h"

namespace HLS {

namespace {

const char* KindName(std::int32_t kind) {
    switch (kind) {
        case 1:
            return "Audio";
        case 2:
            return "Video";
        case 3:
            return "Subtitle";
        case 4:
            return "Caption";
        default:
            return "Unknown";
    }
}

}  // namespace

// The AddRef here is made on the caller's behalf, so the caller owes one Release.
StreamSegmentError* MakeSegmentError(std::uint32_t result, std::int32_t kind, std::int32_t index,
                                     double start) {
    ErrorMessages::RegisterImporterTables();
    auto* record = new StreamSegmentError();
    record->AddRef();
    record->result = result;
    record->message = ErrorMessages::Lookup(result).CStr();
    char text[160];
    std::snprintf(text, sizeof text, "%s Stream %d. Segment PTS: %lf", KindName(kind),
                  static_cast<int>(index), start);
    // Widening one char at a time is enough because the formatted text is plain ASCII.
    for (const char* c = text; *c != '\0'; ++c) record->detail.push_back(char16_t(*c));
    return record;
}

// The negated comparison also rejects NaN, which could not be cast to an integer below. For
// example, 59.94 ends as 59 and selects 60000/1001.
bool FrameGridFromDeclaredRate(double frame_rate, FrameGrid& grid) {
    // Hundredths, truncated, then whole frames: 29.97 is 29 and 23.976 is 23.
    if (!(frame_rate > 0.0) || frame_rate > 1000.0) return false;
    const auto whole = static_cast<std::int64_t>(frame_rate * 100.0) / 100;
    switch (whole) {
        case 23:
        case 24:
        case 25:
            // The decoders have no film rate: film material is timed as 25.
            grid = {25, 1};
            return true;
        case 29:
            grid = {30000, 1001};
            return true;
        case 30:
            grid = {30, 1};
            return true;
        case 50:
            grid = {50, 1};
            return true;
        case 59:
            grid = {60000, 1001};
            return true;
        case 60:
            grid = {60, 1};
            return true;
        default:
            return false;
    }
}

bool FrameGridOfSession(const SessionManager_Impl* session, FrameGrid& grid) {
    if (session == nullptr || session->Variant() == nullptr) return false;
    return FrameGridFromDeclaredRate(session->Variant()->frame_rate, grid);
}

// Copying the bytes keeps the exact bit pattern without breaking the aliasing rules; BitsDouble
// reverses it.
std::uint64_t DoubleBits(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double BitsDouble(std::uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace HLS
