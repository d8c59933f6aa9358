#pragma once
// The importer's status texts: the tables of its own result-code facilities (HLS client
// and caches, libcurl transfers, HTTP status codes, importer and pipeline) and the
// lookup that turns any result code into a readable text.

#include <cstdint>
#include <string>

#include "toolkit/alloc_string.h"

namespace ErrorMessages {

// Facilities of the importer's tables.
constexpr std::uint16_t kFacilityHls = 0x12E7;
constexpr std::uint16_t kFacilityCurl = 0x12E8;
constexpr std::uint16_t kFacilityHttp = 0x12E9;
constexpr std::uint16_t kFacilityImporter = 0x1249;

// Adds the four tables to the module's registry; done at importer initialisation, a
// second call adds nothing.
void RegisterImporterTables();

// The unanswered revalidation's text naming the file whose copy was asked about (its URL,
// the first 1,024 characters).
std::u16string RevalidationUnanswered(const std::string& url);

// The text for the result code, or "Unknown category %d error %d" with the facility
// and the code.
TK::String_Env<char16_t> Lookup(std::uint32_t result);

// The size-limit refusal of one download: the limit it met (a playlist's or a segment's,
// with its setting) and its size, `bytes` as its answer announced them (`whole`) or
// the bytes that came before it was stopped.
std::u16string SizeLimitMet(bool playlist, std::uint64_t bytes, bool whole);

// The notice of a reader that has waited `waited` seconds for a segment still downloading:
// it waits on, and until when (the download limits in effect, with their settings).
std::u16string SegmentLate(double waited);
// The same notice while the segment's worker waits for the cache server's answer: the
// bound it is given, that the segment then comes from its server, and the socket.
std::u16string SegmentLateOnCacheServer(double waited);


}  // namespace ErrorMessages
