/*
 * Turns the type names of the job text into rows that say which demultiplexer or multiplexer
 * object serves them, together with flags and result codes. The job reader looks up an input when
 * its element ends and an output after the job values are applied, and passes the row's own type
 * text on. The tables are constant, so rows can be held by pointer for the life of the program.
 */
#include "jobengine/mud_job_tables.h"

#include <cstring>

#include "contract/typed_creation.h"
#include "framework/core/result_codes.h"

namespace MUDTABLES {
namespace {

using KelixResult::Code;

// "mov" and "mp4" share one demultiplexer and the same codes. The second column separates main
// sources from WAV and caption ones; the job reader refuses languages for the caption kind.
constexpr InputRow kInputs[] = {
    {"mxf", kMainSource, KelixObjectId::kMxfDemultiplexer, Code(0xB0030046), Code(0xB018001C)},
    {"mxfopatom", kMainSource, KelixObjectId::kMxfOpAtomDemultiplexer, Code(0xB0030046),
     Code(0xB018001C)},
    {"wav", kWavSource, KelixObjectId::kWavDemultiplexer, Code(0xB0030047), Code(0xB018001D)},
    {"scc", kCaptionSource, KelixObjectId::kSccDemultiplexer, Code(0xB003004F), Code(0xB0180020)},
    {"p2", kMainSource, KelixObjectId::kP2Demultiplexer, Code(0xB0030050), Code(0xB0180027)},
    {"c300", kMainSource, KelixObjectId::kC300Demultiplexer, Code(0xB0030052), Code(0xB0180032)},
    {"pfr", kMainSource, KelixObjectId::kPfrDemultiplexer, Code(0xB0030055), Code(0xB0180042)},
    {"hls", kMainSource, KelixObjectId::kHlsDemultiplexer, Code(0xB003006C), Code(0xB0180071)},
    {"mov", kMainSource, KelixObjectId::kMovDemultiplexer, Code(0xB003006E), Code(0xB0180073)},
    {"mp4", kMainSource, KelixObjectId::kMovDemultiplexer, Code(0xB003006E), Code(0xB0180073)},
};

// The second flag is true for just the types that begin with "hls". MUDINPUTCHECK compares "mxf"
// and "hls-fmp4" as text, so renaming either here would silently skip its checks.
constexpr OutputRow kOutputs[] = {
    {"mxf", KelixObjectId::kMxfMultiplexer, true, false, Code(0xB003004A), Code(0xB018001E)},
    {"amt", KelixObjectId::kAmtMultiplexer, false, false, Code(0xB0030053), Code(0xB0180040)},
    {"mov", KelixObjectId::kMovMultiplexer, true, false, Code(0xB0030049), Code(0xB018001F)},
    {"mp4", KelixObjectId::kMp4Multiplexer, true, false, Code(0xB0030058), Code(0xB0180058)},
    {"moof", KelixObjectId::kMoofMultiplexer, true, false, Code(0xB0030059), Code(0xB0180059)},
    {"hls", kHostHlsMultiplexer, false, true, Code(0xB0030069), Code(0xB018006C)},
    {"hls-thumbnails", KelixObjectId::kHlsThumbnailMultiplexer, false, true, Code(0xB003006A),
     Code(0xB018006D)},
    {"hls-closedcaption", KelixObjectId::kHlsClosedCaptionMultiplexer, false, true,
     Code(0xB003006B), Code(0xB018006E)},
    {"hls-metadata", KelixObjectId::kHlsMetadataMultiplexer, false, true, Code(0xB003006D),
     Code(0xB0180072)},
    {"hls-fmp4", KelixObjectId::kHlsFmp4Multiplexer, false, true, Code(0xB0030068),
     Code(0xB018006B)},
    {"hls-ts", KelixObjectId::kHlsTsMultiplexer, false, true, Code(0xB0030067), Code(0xB018006A)},
    {"wav", KelixObjectId::kWavMultiplexer, false, false, Code(0xB0030054), Code(0xB0180041)},
    {"null", KelixObjectId::kNullMultiplexer, true, false, Code(0xB0030051), Code(0xB018002F)},
};

// Compares whole names with case, so "hls" does not match "hls-ts" and the order of the rows does
// not affect the result.
template <class Row, std::size_t N>
const Row* Find(const Row (&rows)[N], const char* type) {
    // strcmp cannot take null, and the job reader passes it for an input without a type.
    if (type == nullptr) return nullptr;
    for (const Row& row : rows)
        if (std::strcmp(row.type, type) == 0) return &row;
    return nullptr;
}

}  // namespace

const InputRow* FindInput(const char* type) {
    return Find(kInputs, type);
}

const OutputRow* FindOutput(const char* type) {
    return Find(kOutputs, type);
}

// Asks only that both characters occur: "out[1].ts" gives true, "out[1.ts" and a null URL give
// false.
bool HasBracketPair(const char* url) {
    return url != nullptr && std::strchr(url, '[') != nullptr && std::strchr(url, ']') != nullptr;
}

}  // namespace MUDTABLES
