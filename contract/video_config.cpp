/*
 * Fills a video configuration from text or from another configuration, keeping track of which
 * members are defined. The text setters parse number lists and store a member only when the whole
 * text is valid. CopyFrom and MergeFrom share Take, which moves members one at a time; CopyFrom
 * clears this object first, while MergeFrom lets members already defined here win. A member
 * therefore has to appear in both Reset and Take to be copied properly.
 */
#include "contract/video_config.h"

namespace VIDCONFIG {

namespace {

// Splits text at the separator into exactly `count` fields of decimal digits,
// each at most 5000; an empty field is 0. False for any other text.
bool ParseNumberFields(const char* text, char separator, std::int32_t* values, int count) {
    int field = 0;
    std::int32_t value = 0;
    for (const char* p = text;; ++p) {
        // The terminator closes a field just as a separator does, so the last number is stored
        // too. With '/' and a count of 2, "16/9" stores 16 at the slash and 9 at the end.
        if (*p == separator || *p == '\0') {
            // Tested before the store, so a text with too many fields is refused without writing
            // past the end of values.
            if (field >= count) return false;
            values[field++] = value;
            value = 0;
            if (*p == '\0') break;
            continue;
        }
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checking after each digit keeps value at 5000 or less before the next multiplication, so
        // it peaks at 50009 and cannot overflow however long the text is.
        if (value > 5000) return false;
    }
    // Too few fields also fail: "1,2,3" with a count of 4 ends with field at 3.
    return field == count;
}

}  // namespace

// Null or empty text succeeds and leaves the box undefined. Malformed text leaves it undefined as
// well but returns false, so the old box is lost either way. "10,,20,5" is accepted and stores 10,
// 0, 20 and 5.
bool VIDEOCONFIG::SetBoxText(const char* text) {
    box_.Reset();
    if (text == nullptr || *text == '\0') return true;
    std::int32_t v[4];
    if (!ParseNumberFields(text, ',', v, 4)) return false;
    box_.Set(v[0], v[1], v[2], v[3]);
    return true;
}

bool VIDEOCONFIG::SetRatioText(const char* text) {
    ratio_.Reset();
    if (text == nullptr || *text == '\0') return true;
    std::int32_t v[2];
    // The numbers go into a local array first, so a text that fails halfway, such as "16/x", never
    // reaches ratio_.
    if (!ParseNumberFields(text, '/', v, 2)) return false;
    ratio_.Set(v[0], v[1]);
    return true;
}

void VIDEOCONFIG::Reset() {
    dimensions_.Reset();
    movieDimensions_.Reset();
    rotation_.Reset();
    box_.Reset();
    box2_.Reset();
    shortQuad1_.Reset();
    shortQuad2_.Reset();
    shortQuad3_.Reset();
    ratio_.Reset();
    pixelAspect_.Reset();
    imageAspect_.Reset();
    pair_.Reset();
    integer_.Reset();
    interlaced_.Reset();
    flag2_.Reset();
    flag3_.Reset();
    flag4_.Reset();
    flag5_.Reset();
    bitRate_.Reset();
    gopSize_.Reset();
    gopStructure_.Reset();
    variableGop_.Reset();
    variableBitRate_.Reset();
    flag6_.Reset();
    unsigned2_.Reset();
    unsigned3_.Reset();
    unsigned4_.Reset();
    unsigned64_.Reset();
    codecConfig_.Reset();
    data2_.Reset();
    unsignedQuad_.Reset();
    bytePair_.Reset();
    videoType_.Reset();
    alpha_.Reset();
    colourStandard_.Reset();
}

void VIDEOCONFIG::CopyFrom(const ICodecVideoConfig* source) {
    // Copying onto itself would first reset everything it is to copy.
    if (source == this) return;
    // Take skips members the source leaves undefined, so without this reset their old values would
    // survive the copy. A null source thus leaves everything undefined.
    Reset();
    if (source != nullptr) Take(*source, false);
}

// With gopSize_ defined as 30 here and 60 in the source, 30 stays; were it undefined here, it
// would become 60.
void VIDEOCONFIG::MergeFrom(const ICodecVideoConfig* source) {
    if (source != nullptr && source != this) Take(*source, true);
}

// Each member goes through the source's getter and this object's setter, so
// any implementation of the interface can be the source.
#define KELIX_TAKE(member, Name, T, ...)                           \
    if (!onlyUndefined || !member.IsDefined()) {                   \
        T __VA_ARGS__;                                             \
        if (source.Get##Name(__VA_ARGS__)) Set##Name(__VA_ARGS__); \
    }
// Bytes travel as a pointer and a length, so the pointer given by the source's getter has to stay
// valid until the setter returns.
#define KELIX_TAKE_BYTES(member, Name)                               \
    if (!onlyUndefined || !member.IsDefined()) {                     \
        const void* data = nullptr;                                  \
        std::uint64_t length = 0;                                    \
        if (source.Get##Name(data, length)) Set##Name(data, length); \
    }

void VIDEOCONFIG::Take(const ICodecVideoConfig& source, bool onlyUndefined) {
    // The trailing letters become local variables, and their number must match the parameters of
    // the getter and setter. This line declares a and b, calls GetDimensions(a, b) on the source
    // and, if that returns true, SetDimensions(a, b) here.
    KELIX_TAKE(dimensions_, Dimensions, std::int32_t, a, b)
    KELIX_TAKE(movieDimensions_, MovieDimensions, std::int32_t, a, b)
    KELIX_TAKE(rotation_, Rotation, std::uint32_t, a)
    KELIX_TAKE(box_, Box, std::int32_t, a, b, c, d)
    KELIX_TAKE(box2_, Box2, std::int32_t, a, b, c, d)
    KELIX_TAKE(shortQuad1_, ShortQuad1, std::uint16_t, a, b, c, d)
    KELIX_TAKE(shortQuad2_, ShortQuad2, std::uint16_t, a, b, c, d)
    KELIX_TAKE(shortQuad3_, ShortQuad3, std::uint16_t, a, b, c, d)
    KELIX_TAKE(ratio_, Ratio, std::int32_t, a, b)
    KELIX_TAKE(pixelAspect_, PixelAspect, std::int32_t, a, b)
    KELIX_TAKE(imageAspect_, ImageAspect, std::int32_t, a, b)
    KELIX_TAKE(pair_, Pair, std::int32_t, a, b)
    KELIX_TAKE(integer_, Integer, std::int32_t, a)
    KELIX_TAKE(interlaced_, Interlaced, bool, a)
    KELIX_TAKE(flag2_, Flag2, bool, a)
    KELIX_TAKE(flag3_, Flag3, bool, a)
    KELIX_TAKE(flag4_, Flag4, bool, a)
    KELIX_TAKE(flag5_, Flag5, bool, a)
    KELIX_TAKE(bitRate_, BitRate, std::int64_t, a)
    KELIX_TAKE(gopSize_, GopSize, std::int32_t, a)
    KELIX_TAKE(gopStructure_, GopStructure, std::int32_t, a)
    KELIX_TAKE(variableGop_, VariableGop, bool, a)
    KELIX_TAKE(variableBitRate_, VariableBitRate, bool, a)
    KELIX_TAKE(flag6_, Flag6, bool, a)
    KELIX_TAKE(unsigned2_, Unsigned2, std::uint32_t, a)
    KELIX_TAKE(unsigned3_, Unsigned3, std::uint32_t, a)
    KELIX_TAKE(unsigned4_, Unsigned4, std::uint32_t, a)
    KELIX_TAKE(unsigned64_, Unsigned64, std::uint64_t, a)
    KELIX_TAKE_BYTES(codecConfig_, CodecConfig)
    KELIX_TAKE_BYTES(data2_, Data2)
    KELIX_TAKE(unsignedQuad_, UnsignedQuad, std::uint32_t, a, b, c, d)
    KELIX_TAKE(bytePair_, BytePair, std::uint8_t, a, b)
    KELIX_TAKE(videoType_, VideoType, CODEC::VIDEOTYPE, a)
    KELIX_TAKE(alpha_, Alpha, bool, a)
    KELIX_TAKE(colourStandard_, ColourStandard, CODEC::ColourStandard, a)
}

#undef KELIX_TAKE
#undef KELIX_TAKE_BYTES

}  // namespace VIDCONFIG
