/*
 * Reads the header partition of an MXF file held in memory and replays it as calls on the parser
 * callback interfaces. ParseHeaderPartition walks the file KLV by KLV through Reader: the
 * partition pack first, then the primer, whose map from tags to labels it keeps, and the sets.
 * ReportSet translates each local tag through that map, finds the label in kProperties and lets
 * the row's function decode the value and call its MetaSetCallbacks operation. The primer has to
 * come before the sets, because a tag without an entry is skipped.
 */
#include "formats/mxf/tests/header_parser.h"

#include <cstring>
#include <map>

using namespace MXF;

namespace mxf_test {
namespace {

// Like the other small decoders here, it reads from a bare pointer and checks no bounds, so the
// caller must already know that the bytes are there. MXF stores its numbers big-endian, hence
// GetBE rather than a copy of the bytes.
uint16_t U16(const uint8_t* v) {
    return static_cast<uint16_t>(GetBE(v, 2));
}
// Needs 4 readable bytes. Signed properties go through this too, and their rows cast the result to
// int32_t, so 0xffffffff arrives as -1.
uint32_t U32(const uint8_t* v) {
    return static_cast<uint32_t>(GetBE(v, 4));
}
// Needs 16 readable bytes. It serves labels and instance UIDs alike, since both are 16 bytes that
// are kept in file order.
UL Label(const uint8_t* v) {
    UL label;
    std::memcpy(label.bytes, v, 16);
    return label;
}
// Decodes an 8-byte MXF timestamp: a 2-byte year, then one byte each for month, day, hour, minute
// and second. The last byte counts units of 4 ms, so a stored 125 becomes 500. The product can
// exceed a byte, which is why it is cast to uint16_t.
DateTime Date(const uint8_t* v) {
    return DateTime{U16(v), v[2], v[3], v[4], v[5], v[6], static_cast<uint16_t>(v[7] * 4)};
}
// Decodes a UMID of n bytes, basic (32) or extended (64). The record starts zeroed, so whatever a
// shorter value does not supply stays 0. The first 52 bytes are kept as they are, and the three
// 4-byte numbers after them are decoded into tail.
UMIDRecord Umid(const uint8_t* v, uint32_t n) {
    UMIDRecord umid{};
    // The copy is capped at 52, where the numbers of the tail begin, and at n, so that a 32-byte
    // UMID does not read into the property that follows it.
    std::memcpy(umid.bytes, v, n < 52 ? n : 52);
    // Each tail number is taken only if all its 4 bytes lie within n. They start at 52, 56 and 60,
    // so they need n of at least 56, 60 and 64; a basic UMID gets none of them.
    for (uint32_t i = 0; i < 3; ++i)
        if (n >= 56 + 4 * i) umid.tail[i] = U32(v + 52 + 4 * i);
    return umid;
}

// Decides how ReportSet checks a property and what its row receives. A value gets its bytes and
// their number, a batch gets its elements without the 8-byte batch header together with their
// count and size, and a string gets its 2-byte units and their count.
enum class Kind { kValue, kBatch, kString };

// One row of kProperties: how to recognise a property and how to report it. Being declared in the
// inner namespace, this type hides a Property that the using directive at the top would otherwise
// bring in.
struct Property {
    // The full label, as the primer gives it. Rows are not found by local tag, so a file may
    // assign its tags as it likes.
    UL label;
    // The operation that is called for the property, or called first for a batch or a string. It
    // is more than a caption: it is passed to afterProperty, and ReportSet picks the element size
    // of a batch by it. Two rows with different labels share the name SetPackageUID.
    const char* name;
    Kind kind;
    // Decodes the property and makes its calls. The rows use lambdas without captures, which
    // convert to a plain function pointer. They do not check bounds themselves and rely on the
    // checks ReportSet makes before calling them. Each passes 0 as the first argument of the
    // callback.
    void (*report)(MetaSetCallbacks& cb, const uint8_t* value, uint32_t count, uint32_t size);
    // The fewest bytes a kValue property must have, matching what its function reads: 8 for an
    // edit rate of two 4-byte numbers, 10 for a product version of five 2-byte ones. Batch and
    // string rows leave it out, so it is 0 there, and it is not consulted for them.
    uint32_t size;
};

// clang-format off
const Property kProperties[] = {
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x04, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00}}, "SetDropFrame", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetDropFrame(0, v[0]); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x04, 0x02, 0x03, 0x01, 0x04, 0x00, 0x00, 0x00}}, "SetLocked", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetLocked(0, v[0]); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x03, 0x01, 0x02, 0x01, 0x0a, 0x00, 0x00, 0x00}}, "SetReversedByteOrder", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetReversedByteOrder(0, v[0]); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x05, 0x00, 0x00}}, "SetLowDelay", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetLowDelay(0, v[0]); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x01, 0x03, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00}}, "SetBodySID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetBodySID(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x01, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00}}, "SetIndexSID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetIndexSID(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x01, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}}, "SetTrackID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetTrackID(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01, 0x03, 0x05, 0x00, 0x00, 0x00}}, "SetLinkedTrackID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetLinkedTrackID(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x03, 0x02, 0x00, 0x00, 0x00}}, "SetSourceTrackID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetSourceTrackID(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x01, 0x04, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00}}, "SetTrackNumber", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetTrackNumber(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x04, 0x01, 0x01, 0x02, 0x06, 0x00, 0x00}}, "SetRoundedTimecodeBase", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetRoundedTimecodeBase(0, U16(v)); }, 2},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x01, 0x05, 0x00, 0x00, 0x00}}, "SetHorizontalSubsampling", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetHorizontalSubsampling(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x05, 0x01, 0x10, 0x00, 0x00, 0x00}}, "SetVerticalSubsampling", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetVerticalSubsampling(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x01, 0x07, 0x00, 0x00, 0x00}}, "SetSampledHeight", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetSampledHeight(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x01, 0x08, 0x00, 0x00, 0x00}}, "SetSampledWidth", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetSampledWidth(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x01, 0x09, 0x00, 0x00, 0x00}}, "SetSampledXOffset", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetSampledXOffset(0, static_cast<int32_t>(U32(v))); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x01, 0x0a, 0x00, 0x00, 0x00}}, "SetSampledYOffset", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetSampledYOffset(0, static_cast<int32_t>(U32(v))); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x01, 0x0b, 0x00, 0x00, 0x00}}, "SetDisplayHeight", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetDisplayHeight(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x01, 0x0c, 0x00, 0x00, 0x00}}, "SetDisplayWidth", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetDisplayWidth(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x01, 0x0d, 0x00, 0x00, 0x00}}, "SetDisplayXOffset", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetDisplayXOffset(0, static_cast<int32_t>(U32(v))); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x01, 0x0e, 0x00, 0x00, 0x00}}, "SetDisplayYOffset", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetDisplayYOffset(0, static_cast<int32_t>(U32(v))); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x02, 0x01, 0x00, 0x00, 0x00}}, "SetStoredHeight", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetStoredHeight(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x02, 0x02, 0x00, 0x00, 0x00}}, "SetStoredWidth", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetStoredWidth(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x03, 0x03, 0x00, 0x00, 0x00}}, "SetBlackRefLevel", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetBlackRefLevel(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x03, 0x04, 0x00, 0x00, 0x00}}, "SetWhiteReflevel", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetWhiteReflevel(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x02, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00}}, "SetAudioRefLevel", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetAudioRefLevel(0, static_cast<int8_t>(v[0])); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x03, 0x01, 0x06, 0x00, 0x00, 0x00}}, "SetFieldDominance", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetFieldDominance(0, v[0]); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x05, 0x03, 0x05, 0x00, 0x00, 0x00}}, "SetColorRange", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetColorRange(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x05, 0x03, 0x0a, 0x00, 0x00, 0x00}}, "SetComponentDepth", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetComponentDepth(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x18, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}}, "SetImageAlignmentOffset", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetImageAlignmentOffset(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x18, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00}}, "SetImageStartOffset", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetImageStartOffset(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x18, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00}}, "SetImageEndOffset", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetImageEndOffset(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x18, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00}}, "SetPaddingBits", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetPaddingBits(0, static_cast<int16_t>(U16(v))); }, 2},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x04, 0x02, 0x03, 0x03, 0x04, 0x00, 0x00, 0x00}}, "SetQuantizationBits", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetQuantizationBits(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x03, 0x02, 0x07, 0x00, 0x00, 0x00}}, "SetDisplayF2Offset", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetDisplayF2Offset(0, static_cast<int32_t>(U32(v))); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x03, 0x02, 0x08, 0x00, 0x00, 0x00}}, "SetStoredF2Offset", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetStoredF2Offset(0, static_cast<int32_t>(U32(v))); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00}}, "SetChannelCount", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetChannelCount(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x0a, 0x00, 0x00}}, "SetProfileAndLevel", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetProfileAndLevel(0, v[0]); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00}}, "SetBlockAlign", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetBlockAlign(0, U16(v)); }, 2},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x0b, 0x00, 0x00}}, "SetBitRate", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetBitRate(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x09, 0x00, 0x00}}, "SetBPictureCount", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetBPictureCount(0, U16(v)); }, 2},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x03, 0x03, 0x05, 0x00, 0x00, 0x00}}, "SetAvgBps", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetAvgBps(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x01, 0x04, 0x00, 0x00, 0x00}}, "SetObjectModelVersion", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetObjectModelVersion(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00}}, "SetAlphaTransparency", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetAlphaTransparency(0, v[0]); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x08, 0x00, 0x00}}, "SetMaxGOP", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetMaxGOP(0, U16(v)); }, 2},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x0a, 0x04, 0x02, 0x04, 0x03, 0x01, 0x02, 0x00, 0x00}}, "SetMPEGAudioBitRate", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetMPEGAudioBitRate(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x03, 0x01, 0x03, 0x00, 0x00}}, "SetOrigin", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetOrigin(0, static_cast<int64_t>(GetBE(v, 8))); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x02, 0x01, 0x01, 0x03, 0x00, 0x00}}, "SetDuration", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetDuration(0, static_cast<int64_t>(GetBE(v, 8))); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x03, 0x01, 0x04, 0x00, 0x00}}, "SetStartPosition", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetStartPosition(0, static_cast<int64_t>(GetBE(v, 8))); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x03, 0x01, 0x05, 0x00, 0x00}}, "SetStartTimecode", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetStartTimecode(0, static_cast<int64_t>(GetBE(v, 8))); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x07, 0x02, 0x01, 0x03, 0x01, 0x0a, 0x00, 0x00}}, "SetIndexStartPosition", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetIndexStartPosition(0, static_cast<int64_t>(GetBE(v, 8))); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15, 0x02, 0x00, 0x00, 0x00, 0x00}}, "SetInstanceUID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetInstanceUID(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x02, 0x03, 0x00, 0x00}}, "SetDescriptorRef", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetDescriptorRef(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x02, 0x04, 0x00, 0x00}}, "SetSequenceRef", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetSequenceRef(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}}, "SetDataDefinition", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetDataDefinition(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x01, 0x02, 0x00, 0x00}}, "SetEssenceContainer", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetEssenceContainer(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x02, 0x01, 0x00, 0x00}}, "SetContentStorageRef", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetContentStorageRef(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00}}, "SetThisGenerationUID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetThisGenerationUID(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00}}, "SetOperationalPattern", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetOperationalPattern(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x07, 0x00, 0x00, 0x00}}, "SetProductUID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetProductUID(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x02, 0x01, 0x01, 0x01, 0x02, 0x00}}, "SetTransferCharacteristic", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetTransferCharacteristic(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00}}, "SetPictureEssenceCoding", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetPictureEssenceCoding(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x02, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}}, "SetSoundEssenceCompression", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetSoundEssenceCompression(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01, 0x04, 0x02, 0x0c, 0x00, 0x00}}, "SetDMFrameworkRef", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetDMFrameworkRef(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x06, 0x01, 0x01, 0x04, 0x01, 0x08, 0x00, 0x00}}, "SetPrimaryPackageRef", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetPrimaryPackageRef(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x08, 0x00, 0x00, 0x00}}, "SetGenerationUID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetGenerationUID(0, Label(v)); }, 16},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15, 0x10, 0x00, 0x00, 0x00, 0x00}}, "SetPackageUID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t n, uint32_t) { cb.SetPackageUID(0, Umid(v, n)); }, 32},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00}}, "SetPackageUID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t n, uint32_t) { cb.SetPackageUID(0, Umid(v, n)); }, 32},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x03, 0x01, 0x00, 0x00, 0x00}}, "SetSourcePackageID", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t n, uint32_t) { cb.SetSourcePackageID(0, Umid(v, n)); }, 32},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x30, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00}}, "SetEditRate", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetEditRate(0, static_cast<int32_t>(U32(v)), static_cast<int32_t>(U32(v + 4))); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}}, "SetSampleRate", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetSampleRate(0, static_cast<int32_t>(U32(v)), static_cast<int32_t>(U32(v + 4))); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00}}, "SetAspectRatio", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetAspectRatio(0, static_cast<int32_t>(U32(v)), static_cast<int32_t>(U32(v + 4))); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x03, 0x01, 0x01, 0x01, 0x00, 0x00}}, "SetAudioSamplingRate", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetAudioSamplingRate(0, static_cast<int32_t>(U32(v)), static_cast<int32_t>(U32(v + 4))); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x05, 0x01, 0x13, 0x00, 0x00, 0x00, 0x00}}, "SetSignalStandard", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetSignalStandard(0, v[0]); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x03, 0x01, 0x04, 0x00, 0x00, 0x00}}, "SetFrameLayout", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetFrameLayout(0, v[0]); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x01, 0x06, 0x00, 0x00, 0x00}}, "SetColorSiting", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetColorSiting(0, v[0]); }, 1},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x06, 0x09, 0x00, 0x00}}, "BeginStructuralComponents", Kind::kBatch, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t size) { cb.BeginStructuralComponents(0, n); for (uint32_t i = 0; i < n; ++i) { const uint8_t* v = e + i * size; cb.AddStructuralComponentRef(0, Label(v)); } cb.EndStructuralComponents(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x06, 0x01, 0x01, 0x04, 0x06, 0x0b, 0x00, 0x00}}, "BeginSubDescriptors", Kind::kBatch, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t size) { cb.BeginSubDescriptors(0, n); for (uint32_t i = 0; i < n; ++i) { const uint8_t* v = e + i * size; cb.AddSubDescriptorRef(0, Label(v)); } cb.EndSubDescriptors(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x06, 0x05, 0x00, 0x00}}, "BeginTracks", Kind::kBatch, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t size) { cb.BeginTracks(0, n); for (uint32_t i = 0; i < n; ++i) { const uint8_t* v = e + i * size; cb.AddTrackRef(0, Label(v)); } cb.EndTracks(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x02, 0x01, 0x00, 0x00}}, "BeginCompanyName", Kind::kString, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t) { cb.BeginCompanyName(0, n * 2); for (uint32_t i = 0; i < n; ++i) cb.AppendTextUnit(0, static_cast<char16_t>(U16(e + 2 * i))); cb.EndCompanyName(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x03, 0x01, 0x00, 0x00}}, "BeginProductName", Kind::kString, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t) { cb.BeginProductName(0, n * 2); for (uint32_t i = 0; i < n; ++i) cb.AppendTextUnit(0, static_cast<char16_t>(U16(e + 2 * i))); cb.EndProductName(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x05, 0x01, 0x00, 0x00}}, "BeginVersionString", Kind::kString, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t) { cb.BeginVersionString(0, n * 2); for (uint32_t i = 0; i < n; ++i) cb.AppendTextUnit(0, static_cast<char16_t>(U16(e + 2 * i))); cb.EndVersionString(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x02, 0x02, 0x10, 0x02, 0x01, 0x00, 0x00}}, "BeginEssenceContainers", Kind::kBatch, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t size) { cb.BeginEssenceContainers(0, n); for (uint32_t i = 0; i < n; ++i) { const uint8_t* v = e + i * size; cb.AddEssenceContainerLabel(0, Label(v)); } cb.EndEssenceContainers(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x02, 0x02, 0x10, 0x02, 0x02, 0x00, 0x00}}, "BeginDMSchemes", Kind::kBatch, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t size) { cb.BeginDMSchemes(0, n); for (uint32_t i = 0; i < n; ++i) { const uint8_t* v = e + i * size; cb.AddDMScheme(0, Label(v)); } cb.EndDMSchemes(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x05, 0x01, 0x00, 0x00}}, "BeginPackages", Kind::kBatch, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t size) { cb.BeginPackages(0, n); for (uint32_t i = 0; i < n; ++i) { const uint8_t* v = e + i * size; cb.AddPackageRef(0, Label(v)); } cb.EndPackages(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x05, 0x02, 0x00, 0x00}}, "BeginEssenceContainerData", Kind::kBatch, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t size) { cb.BeginEssenceContainerData(0, n); for (uint32_t i = 0; i < n; ++i) { const uint8_t* v = e + i * size; cb.AddEssenceContainerDataRef(0, Label(v)); } cb.EndEssenceContainerData(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x06, 0x04, 0x00, 0x00}}, "BeginIdentifications", Kind::kBatch, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t size) { cb.BeginIdentifications(0, n); for (uint32_t i = 0; i < n; ++i) { const uint8_t* v = e + i * size; cb.AddIdentificationRef(0, Label(v)); } cb.EndIdentifications(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x03, 0x02, 0x05, 0x00, 0x00, 0x00}}, "BeginVideoLineMap", Kind::kBatch, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t size) { cb.BeginVideoLineMap(0, n); for (uint32_t i = 0; i < n; ++i) { const uint8_t* v = e + i * size; cb.AddVideoLineMapEntry(0, static_cast<int32_t>(U32(v))); } cb.EndVideoLineMap(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x06, 0x01, 0x00, 0x00}}, "BeginPlatform", Kind::kString, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t) { cb.BeginPlatform(0, n * 2); for (uint32_t i = 0; i < n; ++i) cb.AppendTextUnit(0, static_cast<char16_t>(U16(e + 2 * i))); cb.EndPlatform(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x01, 0x07, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00}}, "BeginTrackName", Kind::kString, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t) { cb.BeginTrackName(0, n * 2); for (uint32_t i = 0; i < n; ++i) cb.AppendTextUnit(0, static_cast<char16_t>(U16(e + 2 * i))); cb.EndTrackName(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00}}, "BeginPackageName", Kind::kString, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t) { cb.BeginPackageName(0, n * 2); for (uint32_t i = 0; i < n; ++i) cb.AppendTextUnit(0, static_cast<char16_t>(U16(e + 2 * i))); cb.EndPackageName(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x05, 0x01, 0x02, 0x00, 0x00, 0x00}}, "BeginChannelStatusMode", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.BeginChannelStatusMode(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x05, 0x01, 0x03, 0x00, 0x00, 0x00}}, "BeginFixedChannelStatusData", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.BeginFixedChannelStatusData(0, U32(v)); }, 4},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x01, 0x07, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00}}, "BeginDMTrackIDs", Kind::kBatch, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t size) { cb.BeginDMTrackIDs(0, n); for (uint32_t i = 0; i < n; ++i) { const uint8_t* v = e + i * size; cb.AddDMTrackID(0, U32(v)); } cb.EndDMTrackIDs(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00}}, "BeginURLString", Kind::kString, [](MetaSetCallbacks& cb, const uint8_t* e, uint32_t n, uint32_t) { cb.BeginURLString(0, n * 2); for (uint32_t i = 0; i < n; ++i) cb.AppendTextUnit(0, static_cast<char16_t>(U16(e + 2 * i))); cb.EndURLString(0); }},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x10, 0x02, 0x04, 0x00, 0x00}}, "SetLastModifiedDate", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetLastModifiedDate(0, Date(v)); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x10, 0x02, 0x03, 0x00, 0x00}}, "SetModificationDate", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetModificationDate(0, Date(v)); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x10, 0x01, 0x03, 0x00, 0x00}}, "SetPackageCreationDate", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetPackageCreationDate(0, Date(v)); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x10, 0x02, 0x05, 0x00, 0x00}}, "SetPackageModifiedDate", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetPackageModifiedDate(0, Date(v)); }, 8},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x04, 0x00, 0x00, 0x00}}, "SetProductVersion", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetProductVersion(0, U16(v), U16(v + 2), U16(v + 4), U16(v + 6), U16(v + 8)); }, 10},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x0a, 0x00, 0x00, 0x00}}, "SetToolkitVersion", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetToolkitVersion(0, U16(v), U16(v + 2), U16(v + 4), U16(v + 6), U16(v + 8)); }, 10},
{{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00}}, "SetVersion", Kind::kValue, [](MetaSetCallbacks& cb, const uint8_t* v, uint32_t, uint32_t) { cb.SetVersion(0, v[0], v[1]); }, 2},
};
// clang-format on

const Property* Find(const UL& label) {
    // A linear search that returns the first row with this label. The pointer is into the static
    // table, so it stays valid and the caller does not own it.
    for (const Property& property : kProperties)
        if (property.label == label) return &property;
    // A label without a row is a normal outcome: ReportSet passes over such a property without a
    // call.
    return nullptr;
}

// A bounds-checked view of the file for reading KLV items. It keeps no position, so the caller
// carries pos from one item to the next.
class Reader {
public:
    // Stores only a pointer and a size. The vector must outlive the reader and must not be resized
    // while it is in use.
    Reader(const std::vector<uint8_t>& file) : data_(file.data()), end_(file.size()) {}

    // Key and BER length at pos; the value's start and length.
    bool KLV(size_t pos, UL& key, size_t& value, uint64_t& length) const {
        // An item needs at least 17 bytes: the 16-byte key and the first byte of the length. At
        // the end of the file this is the test that stops a walk. The outputs may already have
        // been overwritten when a later test returns false, so they are meaningful only after
        // true.
        if (pos + 17 > end_) return false;
        std::memcpy(key.bytes, data_ + pos, 16);
        uint8_t first = data_[pos + 16];
        value = pos + 17;
        // Short form: a first byte below 0x80 is the length itself, so 0x53 means 83 bytes and the
        // value starts right after it.
        length = first;
        // Long form: the low 7 bits say how many length bytes follow. For 83 00 01 00, n is 3, the
        // length is 256 and the value starts at pos + 20.
        if (first & 0x80) {
            const uint32_t n = first & 0x7f;
            // A count of 0 is BER's indefinite form, which gives no length to step over, and more
            // than 8 bytes would not fit the 64-bit length. The last test keeps the length bytes
            // themselves inside the file.
            if (n == 0 || n > 8 || value + n > end_) return false;
            length = GetBE(data_ + value, static_cast<int>(n));
            value += n;
        }
        // Here value is at most end_, so the subtraction cannot wrap, whereas value + length could
        // with a huge length. An empty value at the very end of the file passes.
        return length <= end_ - value;
    }
    // Does not check pos. The callers pass the start of a value that KLV has just accepted, so the
    // bytes up to its length are readable.
    const uint8_t* At(size_t pos) const { return data_ + pos; }

private:
    const uint8_t* data_;
    size_t end_;
};

// Compares the leading bytes and ignores the rest, which is where keys of one family differ. The
// prefix may hold at most 16 bytes, as the index into the key is not checked; the callers here
// pass 14 or 12.
bool KeyStartsWith(const UL& key, std::initializer_list<uint8_t> prefix) {
    size_t i = 0;
    for (uint8_t byte : prefix)
        if (key.bytes[i++] != byte) return false;
    return true;
}

// Walks the local tags of one set, whose value is the length bytes at v, and reports the
// properties it knows in file order. A property that cannot be used is passed over without any
// call or hook, and the walk goes on with the next one.
void ReportSet(const uint8_t* v, uint64_t length, const std::map<uint16_t, UL>& primer,
               MetaSetCallbacks& meta, const HeaderEvents& events) {
    size_t pos = 0;
    // Each property has a 4-byte header, a 2-byte tag and a 2-byte size, so fewer than 4 bytes
    // left over at the end of the set are ignored.
    while (pos + 4 <= length) {
        const uint16_t tag = U16(v + pos);
        const uint16_t size = U16(v + pos + 2);
        const uint8_t* value = v + pos + 4;
        // Moves on before the property is examined, so that the continue statements below cannot
        // stay on the same one. A property of 16 bytes advances by 20.
        pos += 4 + size;
        // This property claims to run past the end of the set, so neither its bytes nor a position
        // after it can be used, and the walk ends. It has to come before anything reads value.
        if (pos > length) return;
        // Two lookups: the primer turns the file's tag into a label, and kProperties turns the
        // label into a row. Either may fail, and both failures end in a null property.
        auto entry = primer.find(tag);
        const Property* property = entry == primer.end() ? nullptr : Find(entry->second);
        if (property == nullptr) continue;
        // Guards the fixed reads in the row's function. A longer value is let through, and its
        // real size is passed on as count, which is how a UMID row tells 32 bytes from 64.
        if (property->kind == Kind::kValue && size < property->size) continue;
        // These defaults suit a value: count is its size in bytes and itemSize is unused. The
        // branches below replace them for batches and strings.
        uint32_t count = size, itemSize = 0;
        const uint8_t* items = value;
        if (property->kind == Kind::kBatch) {
            // A batch begins with two 4-byte numbers, the element count and the element size,
            // which must be present before they are read.
            if (size < 8) continue;
            count = U32(value);
            itemSize = U32(value + 4);
            // The two batches whose rows read 4-byte numbers; the other batch rows read 16-byte
            // labels or UIDs. A new batch of numbers has to be named here as well, or its elements
            // would be expected to be 16 bytes long.
            const bool numbers = std::strcmp(property->name, "BeginVideoLineMap") == 0 ||
                                 std::strcmp(property->name, "BeginDMTrackIDs") == 0;
            // The element size must be the one the row reads, and the elements must fit the
            // property: two references need 8 + 2 * 16 = 40 bytes. The product is taken in 64
            // bits, since in 32 bits a count of 0x10000000 times 16 would wrap to 0 and pass. An
            // empty batch with the right element size passes and gives a Begin and an End with
            // nothing between.
            if (itemSize != (numbers ? 4u : 16u) || 8 + uint64_t(count) * itemSize > size) continue;
            // Only the row skips the batch header; value still points at it for the hook below.
            items = value + 8;
        } else if (property->kind == Kind::kString) {
            // Counts 2-byte text units; an odd last byte is not part of any unit.
            count = size / 2;
        }
        // Either hook may be left unset. This one is reached only after the checks above, so it
        // runs just for properties that are really reported, immediately before their callbacks.
        if (events.beforeProperty) events.beforeProperty();
        property->report(meta, items, count, itemSize);
        // Text is compared up to its first NUL unit.
        uint32_t reported = size;
        // The row has already passed on all units, NULs included; only the length given to the
        // hook is shortened. A text of two letters padded to 8 bytes makes 4 AppendTextUnit calls,
        // but reported becomes 4 bytes. Without a NUL it stays at the full size.
        if (property->kind == Kind::kString)
            for (uint32_t i = 0; i < count; ++i)
                if (U16(value + 2 * i) == 0) {
                    reported = 2 * i;
                    break;
                }
        // Gets the raw bytes as they stand in the file. For a batch they include the 8-byte
        // header, and reported is the whole property size, so the hook sees more than the row did.
        if (events.afterProperty) events.afterProperty(property->name, value, reported);
    }
}

}  // namespace

// Replays the header partition at the start of the file and returns whether it could be read. The
// result is false when the file does not open with a usable header partition pack, or when the
// header size the pack declares runs past the end of the file. In the second case the events of
// the pack have already been delivered, so a caller cannot take false to mean that nothing was
// called.
bool ParseHeaderPartition(const std::vector<uint8_t>& file, SystemCallbacks& system,
                          MetaSetCallbacks& meta, const HeaderEvents& events) {
    Reader reader(file);
    UL key;
    size_t value;
    uint64_t length;
    // The pack must stand at offset 0; nothing before it is searched or skipped. Its fixed part is
    // 88 bytes: 80 up to the end of the operational pattern, then the count and element size of
    // the label batch. Checking the length first makes the fixed offsets below readable. The 14
    // bytes compared accept a header partition only, and the byte after them is left open because
    // it varies.
    if (!reader.KLV(0, key, value, length) || length < 88 ||
        !KeyStartsWith(key, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01,
                             0x01, 0x02}))
        return false;
    // Offsets from here on are relative to the pack's value, not to the file.
    const uint8_t* p = reader.At(value);
    // Only some fields are filled in. Bytes 8 to 31, 40 to 47 and 52 to 59 of the pack are not
    // read, so a test cannot expect their contents in what BeginPartition receives.
    PartitionPack pack;
    pack.majorVersion = U16(p);
    pack.minorVersion = U16(p + 2);
    pack.kagSize = U32(p + 4);
    // Decides below where the header metadata ends, so it is needed here as well as in the
    // callback.
    pack.headerByteCount = GetBE(p + 32, 8);
    pack.indexSID = U32(p + 48);
    pack.bodySID = U32(p + 60);
    std::memcpy(pack.operationalPattern.bytes, p + 64, 16);
    // The order is fixed: the generic KLV event, the partition key, the pack fields, and then the
    // label batch, which is closed before EndPartitionPack.
    system.OnKLV(0, key, length);
    system.OnPartitionKey(0, length, 1);
    // Byte 14 follows the 14 bytes compared above and is passed on undecoded.
    system.BeginPartition(0, 1, key.bytes[14], pack);
    const uint32_t count = U32(p + 80), itemSize = U32(p + 84);
    // Announces the count the file declares, which can be larger than the number of labels
    // delivered when the batch does not fit the pack.
    system.BeginPartitionEssenceContainers(0, count);
    // Stops at the declared count or at the last label that lies wholly inside the pack, whichever
    // comes first. A pack of 120 bytes has room for (120 - 88) / 16 = 2 labels. With another
    // element size no label is reported, but the batch is still closed.
    for (uint32_t i = 0; i < count && itemSize == 16 && 88 + 16 * (i + 1) <= length; ++i)
        system.AddPartitionEssenceContainer(0, Label(p + 88 + 16 * i));
    system.EndPartitionEssenceContainers(0);
    system.EndPartitionPack(0);

    // The next item starts where the pack's value ends. KLV has checked that this is within the
    // file.
    size_t pos = value + length;
    // Fill between the pack and the header metadata.
    while (reader.KLV(pos, key, value, length) && key.bytes[8] == 0x03 && key.bytes[11] == 0x10)
        pos = value + length;
    // The declared size is counted from after the fill, so this has to follow the loop above. If
    // pos is 512 and the size is 4096, the header ends at 4608.
    const size_t headerEnd = pos + pack.headerByteCount;
    if (headerEnd > file.size()) return false;
    // Filled by the primer and read by the sets after it. It starts empty, so a set that came
    // before the primer would yield BeginSet and EndSet with no properties.
    std::map<uint16_t, UL> primer;
    // Ends at the declared size or at the first item that cannot be read. The declared size limits
    // where an item may start, while KLV checks its length against the file.
    while (pos < headerEnd && reader.KLV(pos, key, value, length)) {
        const uint8_t* v = reader.At(value);
        // Comes first for each item, including those that match no branch below and so have no
        // other event.
        system.OnKLV(0, key, length);
        // The primer pack differs from the partition pack only in byte 13 of the prefix, 0x05
        // instead of 0x02. The length test belongs to the condition because the entry count and
        // entry size are read at once.
        if (KeyStartsWith(key, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02,
                                0x01, 0x01, 0x05}) &&
            length >= 8) {
            system.BeginPrimer(0);
            const uint32_t n = U32(v), size = U32(v + 4);
            // An entry is 18 bytes, a 2-byte tag and a 16-byte label, and they start after the
            // 8-byte batch header. Entry 1 thus has its tag at 26 and its label at 28. Another
            // entry size reports none, and the 64-bit product keeps the bounds test right for a
            // huge declared count.
            for (uint32_t i = 0; i < n && size == 18 && 8 + 18 * uint64_t(i + 1) <= length; ++i) {
                const uint16_t tag = U16(v + 8 + 18 * i);
                // emplace does not replace an existing entry, so the first label given for a tag
                // wins in the lookups, while AddPrimerEntry is still called for the repeated one.
                primer.emplace(tag, Label(v + 10 + 18 * i));
                system.AddPrimerEntry(0, tag, Label(v + 10 + 18 * i));
            }
            system.EndPrimer(0);
        } else if (KeyStartsWith(key, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01,
                                       0x01, 0x01})) {
            // Bytes 13 and 14 tell which set it is; they are the two that StructMetaSet puts into
            // its key. A preface arrives as 0x01 and 0x2f. Byte 12 is not looked at.
            system.BeginSet(0, key.bytes[13], key.bytes[14]);
            // Runs between BeginSet and EndSet so that the property callbacks belong to the set
            // opened last; they carry no other sign of which set they describe.
            ReportSet(v, length, primer, meta, events);
            system.EndSet(0);
        } else if (key.bytes[8] == 0x03 && key.bytes[11] == 0x10) {
            system.OnFill(0, length);
        }
        // Steps over the whole item whether or not it was recognised. An item takes at least 17
        // bytes, so pos grows each time and the loop must end.
        pos = value + length;
    }
    // Means that the pack was read and the declared header fits the file. It does not promise that
    // the sets were complete or that a primer was found, so a test has to check that through the
    // events it received.
    return true;
}

}  // namespace mxf_test
