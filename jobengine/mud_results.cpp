/*
 * Turns a numeric result code into fixed English text by looking it up in one constant table. Each
 * row pairs an unsigned code with a string literal, and the lookup compares the rows one by one
 * with the signed code it is given. The table is built at compile time and nothing writes to it
 * afterwards, so a lookup needs no set-up and no lock. The returned text lives as long as the
 * program, and the caller must not free it.
 */
#include "jobengine/mud_results.h"

namespace KelixResult {
namespace {

struct Text {
    // Unsigned because the codes have their top bit set: 0xB0180001 is 2954362881, too large for
    // std::int32_t, and brace initialisation would reject the narrowing. The same 32 bits read as
    // signed are -1340604415, which is why results below 0 are failures.
    std::uint32_t code;
    const char* text;
};

// The rows are not sorted by code (0xB003004A stands before 0xB0030049), so a binary search would
// miss entries. Each code appears once; if one were repeated, the earlier row would win. A
// constant added to the header without a row here still compiles, but its lookup gives null. The
// wording is also quoted beside the header's constants, so a changed text has to be changed in
// both places.
constexpr Text kTexts[] = {
    {0xB0180001, "Remultiplexer: internal error"},
    {0xB0180002, "Remultiplexer: not initialised"},
    {0xB0180003, "Remultiplexer: out of memory"},
    {0xB0180004, "Remultiplexer: bad or missing 'attributeset' value"},
    {0xB0180006, "Remultiplexer: bad or missing 'xmlstring' value"},
    {0xB0180007, "Remultiplexer: input source not defined"},
    {0xB0180008, "Remultiplexer: input source already defined"},
    {0xB0180009, "Remultiplexer: output sink not defined"},
    {0xB018000B, "Remultiplexer: bad or unknown main video format"},
    {0xB018000C, "Remultiplexer: bad or unknown main audio format"},
    {0xB018000D, "Remultiplexer: bad or unknown WAV audio format"},
    {0xB0180010, "Remultiplexer: bad input 'type' value"},
    {0xB0180011, "Remultiplexer: bad input 'url' value"},
    {0xB0180012, "Remultiplexer: bad input 'language' value"},
    {0xB0180013, "Remultiplexer: bad output 'type' value"},
    {0xB0180014, "Remultiplexer: bad output 'url' value"},
    {0xB0180015, "Remultiplexer: bad XML syntax"},
    {0xB018001A, "Remultiplexer: output section not defined"},
    {0xB018001C, "Remultiplexer: failed to open 'mxf' input URL"},
    {0xB018001D, "Remultiplexer: failed to open 'wav' input URL"},
    {0xB018001E, "Remultiplexer: failed to open 'mxf' output URL"},
    {0xB018001F, "Remultiplexer: failed to open 'mov' output URL"},
    {0xB0180020, "Remultiplexer: failed to open 'scc' input URL"},
    {0xB0180021, "Remultiplexer: spurious 'language' value"},
    {0xB0180027, "Remultiplexer: failed to open 'p2' input URL"},
    {0xB018002A, "Remultiplexer: bad input 'aspectratio' value"},
    {0xB018002F, "Remultiplexer: failed to open NULL output URL"},
    {0xB0180030, "Remultiplexer: bad 'framecount' value"},
    {0xB0180032, "Remultiplexer: failed to open 'c300' input URL"},
    {0xB0180034, "Remultiplexer: bad input 'dimensions' value"},
    {0xB0180038, "Remultiplexer: bad 'videotype' value"},
    {0xB0180039, "Remultiplexer: bad 'audiotype' value"},
    {0xB018003A, "Remultiplexer: bad 'frameorigin' value"},
    {0xB018003B, "Remultiplexer: bad 'frameduration' value"},
    {0xB018003C, "Remultiplexer: bad or unknown main 'smpte' format"},
    {0xB018003D, "Remultiplexer: bad or unknown main 'extra' format"},
    {0xB018003E, "Remultiplexer: bad 'audiobitrate' value"},
    {0xB018003F, "Remultiplexer: bad 'audiotrackmode' value"},
    {0xB0180040, "Remultiplexer: failed to open 'amt' output URL"},
    {0xB0180041, "Remultiplexer: failed to open 'wav' output URL"},
    {0xB0180042, "Remultiplexer: failed to open 'pfr' input URL"},
    {0xB0180043, "Remultiplexer: bad input 'timeout' value"},
    {0xB0180044, "Remultiplexer: input pipeline timeout (bad media?)"},
    {0xB0180058, "Remultiplexer: failed to open 'mp4' output URL"},
    {0xB0180059, "Remultiplexer: failed to open 'moof' output URL"},
    {0xB018005C, "Remultiplexer: bad 'h264processing' value"},
    {0xB018006A, "Remultiplexer: failed to open 'hls-ts' output URL"},
    {0xB018006B, "Remultiplexer: failed to open 'hls-fmp4' output URL"},
    {0xB018006C, "Remultiplexer: failed to open 'hls' output URL"},
    {0xB018006D, "Remultiplexer: failed to open 'hlsthumbnails' output URL"},
    {0xB018006E, "Remultiplexer: failed to open 'hlsclosedcaption' output URL"},
    {0xB018006F, "Remultiplexer: bad 'muxprofile' value"},
    {0xB0180071, "Remultiplexer: failed to open 'hls' input URL"},
    {0xB0180072, "Remultiplexer: failed to open 'hlsmetadata' output URL"},
    {0xB0180073, "Remultiplexer: failed to open 'mov' input URL"},
    {0xB0030046, "Factory: failed to fabricate 'mxf' demultiplexer"},
    {0xB0030047, "Factory: failed to fabricate 'wav' demultiplexer"},
    {0xB003004F, "Factory: failed to fabricate 'scc' demultiplexer"},
    {0xB0030050, "Factory: failed to fabricate 'p2' demultiplexer"},
    {0xB0030052, "Factory: failed to fabricate 'c300' demultiplexer"},
    {0xB0030055, "Factory: failed to fabricate 'pfr' demultiplexer"},
    {0xB003006C, "Factory: failed to fabricate 'hls' demultiplexer"},
    {0xB003006E, "Factory: failed to fabricate 'mov' demultiplexer"},
    {0xB003004A, "Factory: failed to fabricate 'mxf' multiplexer"},
    {0xB0030049, "Factory: failed to fabricate 'mov' multiplexer"},
    {0xB0030058, "Factory: failed to fabricate 'mp4' multiplexer"},
    {0xB0030051, "Factory: failed to fabricate 'null' multiplexer"},
    {0xB0030053, "Factory: failed to fabricate 'amt' multiplexer"},
    {0xB0030054, "Factory: failed to fabricate 'wav' multiplexer"},
    {0xB0030069, "Factory: failed to fabricate 'hls' multiplexer"},
    {0xB0030068, "Factory: failed to fabricate 'hls-fmp4' multiplexer"},
    {0xB0030067, "Factory: failed to fabricate 'hls-ts' multiplexer"},
    {0xB003006A, "Factory: failed to fabricate 'hlsthumbnails' multiplexer"},
    {0xB003006B, "Factory: failed to fabricate 'hlsclosedcaption' multiplexer"},
    {0xB003006D, "Factory: failed to fabricate 'hlsmetadata' multiplexer"},
    {0xB003005E, "Factory: failed to translate codec type"},
    {0xB010000A, "XML: end of file"},
    {0xB0100003, "XML: failed to parse XML"},
    {0xB0010001, "Socket: open failed"},
};

}  // namespace

// The whole code has to match, with no masking or fallback to a family text: the code
// CheckDimensions returns for a zero width, 0xB0180034, finds the 'dimensions' text and no other.
const char* MudResultText(std::int32_t code) {
    for (const Text& entry : kTexts)
        if (static_cast<std::int32_t>(entry.code) == code) return entry.text;
    // Reached for 0, which has no row, as well as for an unlisted failure, so null does not mean
    // success. Callers have to test for it before printing or copying the text.
    return nullptr;
}

}  // namespace KelixResult
