/*
 * Turns the local items of two kinds of set into listener callbacks. Both parsers are driven by
 * the LocalItemParser base: OnItem sees an item's tag and length and picks either collecting,
 * where the value gathers in value_ and OnCollected decodes it, or streaming, where OnStreamData
 * passes chunks on and OnStreamEnd closes them. DescMetaParser first turns the tag into a label
 * through the primer and looks that up in kRows, while SystemSetParser works from the tag number
 * itself. The choice made in OnItem stays in row_ or mode_, which the later calls depend on.
 */
#include "formats/mxf/mxf_desc_meta_parser.h"

#include <algorithm>
#include <cstring>

#include "formats/mxf/mxf_be.h"

namespace MXF {
namespace {

using BeginFn = void (*)(DescMetaCallbacks*, int32_t, uint64_t);
using EndFn = void (*)(DescMetaCallbacks*, int32_t);

// The first three kinds are gathered whole in value_ before their callback; kText is streamed and
// is the only one that uses the row's begin and end.
enum class Kind : uint8_t { kBytes, kValue, kUID, kText };

// ignore is the index of a label byte left out of the comparison, or -1 to compare all 16.
// maxLength is an exact length for kValue and kUID and an upper limit for the other kinds.
struct Row {
    UL label;
    Kind kind;
    int8_t ignore;
    uint32_t maxLength;  // 0: any
    BeginFn begin;
    EndFn end;
};

// Each parameter is named after its byte index in the label; bytes 0 to 3, 5 and 6 are the same in
// every row.
constexpr UL D(uint8_t b4, uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11,
               uint8_t b12, uint8_t b13, uint8_t b14, uint8_t b15) {
    return UL{{0x06, 0x0E, 0x2B, 0x34, b4, 0x01, 0x01, b7, b8, b9, b10, b11, b12, b13, b14, b15}};
}

#define MXF_TEXT(n)                                                                     \
    [](DescMetaCallbacks* c, int32_t at, uint64_t length) { c->Begin##n(at, length); }, \
        [](DescMetaCallbacks* c, int32_t at) { c->End##n(at); }

// Labels are searched in order and the first match decides. A kBytes limit must not exceed the 100
// bytes of value_, which holds the collected value.
const Row kRows[] = {
    {D(1, 1, 7, 2, 1, 0x10, 1, 1, 0, 0), Kind::kBytes, -1, 100, nullptr, nullptr},
    {D(1, 1, 7, 2, 1, 2, 2, 1, 0, 0), Kind::kValue, 15, 8, nullptr, nullptr},
    {D(1, 1, 1, 1, 0x15, 2, 0, 0, 0, 0), Kind::kUID, -1, 16, nullptr, nullptr},
    {D(1, 1, 3, 2, 1, 6, 3, 0, 0, 0), Kind::kText, -1, 0, MXF_TEXT(DMString1)},
    {D(1, 1, 2, 5, 1, 2, 0, 0, 0, 0), Kind::kText, -1, 0, MXF_TEXT(DMString2)},
    {D(1, 1, 1, 5, 1, 0, 0, 0, 0, 0), Kind::kText, -1, 0, MXF_TEXT(DMString3)},
    {D(1, 1, 1, 1, 0x21, 1, 0, 0, 0, 0), Kind::kText, -1, 0, MXF_TEXT(DMString4)},
    {D(1, 1, 7, 2, 1, 0x10, 2, 1, 0, 0), Kind::kText, -1, 0, MXF_TEXT(DMString5)},
    {D(1, 1, 7, 2, 1, 2, 5, 2, 0, 0), Kind::kText, -1, 32, MXF_TEXT(DMString6)},
    {D(1, 7, 3, 1, 1, 2, 3, 0x11, 0, 0), Kind::kText, -1, 0, MXF_TEXT(PESLC)},
    {D(1, 7, 3, 1, 1, 2, 2, 0x13, 0, 0), Kind::kText, -1, 0, MXF_TEXT(FETLC)},
    {D(1, 7, 0x0E, 8, 4, 1, 1, 4, 1, 0), Kind::kText, -1, 0, MXF_TEXT(AudioTrackTag)},
    {D(4, 4, 0x0E, 8, 4, 1, 1, 4, 1, 0), Kind::kText, -1, 0, MXF_TEXT(AudioTrackTag)},
};

bool Same(const UL& a, const UL& b, int ignore) {
    for (int i = 0; i < 16; ++i)
        if (i != ignore && a.bytes[i] != b.bytes[i]) return false;
    return true;
}

}  // namespace

void DescMetaParser::AddListener(DescMetaCallbacks* listener, bool unknown) {
    listeners_.Add(listener, false, unknown);
}

// The primer is not owned, so it has to outlive the parsing of the set. With a null primer each
// tag is reported as an unknown local tag.
void DescMetaParser::Reset(PrimerI* primer) {
    primer_ = primer;
    Restart(2, 2);
}

void DescMetaParser::OnItem(int32_t at, uint32_t tag, uint32_t length) {
    const UL* label = primer_ ? primer_->Lookup(static_cast<uint16_t>(tag)) : nullptr;
    // Cleared before any exit, so that a value streamed without a matching row goes to the unknown
    // callbacks.
    row_ = -1;
    length_ = length;
    if (!label) {
        listeners_.Unknowns([&](DescMetaCallbacks* c) {
            c->OnUnknownDMLocalTag(at, static_cast<uint16_t>(tag), length);
        });
        return StreamValue();
    }
    const UL ul = *label;
    listeners_.All([&](DescMetaCallbacks* c) { c->OnDMProperty(at, ul, length); });
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        const Row& r = kRows[i];
        if (!Same(r.label, ul, r.ignore)) continue;
        const bool fits = r.kind == Kind::kValue || r.kind == Kind::kUID ? length == r.maxLength
                          : r.maxLength                                  ? length <= r.maxLength
                                                                         : true;
        // A known label with an unfit length, such as a kUID of 20 bytes, is treated like an
        // unknown property, since row_ is still -1.
        if (!fits) break;
        row_ = static_cast<int>(i);
        valueStart_ = Now();
        if (r.kind == Kind::kText) {
            listeners_.All([&](DescMetaCallbacks* c) { r.begin(c, Rel(Now()), length); });
            return StreamValue();
        }
        return CollectValue(value_, length);
    }
    listeners_.Unknowns([&](DescMetaCallbacks* c) { c->OnUnknownDMProperty(at, ul, length); });
    StreamValue();
}

// Runs for rows that OnItem sent to CollectValue, so row_ is a valid index and the length check
// has passed: 8 bytes for Be64, 16 for the copy into uid.
void DescMetaParser::OnCollected(int32_t) {
    const int32_t at = Rel(valueStart_);
    switch (kRows[row_].kind) {
        case Kind::kBytes:
            listeners_.All([&](DescMetaCallbacks* c) { c->SetDMRawValue(at, value_, length_); });
            break;
        case Kind::kValue:
            listeners_.All([&](DescMetaCallbacks* c) { c->SetDMPosition(at, Be64(value_)); });
            break;
        case Kind::kUID: {
            UL uid;
            std::memcpy(uid.bytes, value_, 16);
            listeners_.All([&](DescMetaCallbacks* c) { c->SetDMInstanceUID(at, uid); });
            break;
        }
        case Kind::kText:
            break;
    }
    FinishItem();
}

void DescMetaParser::OnStreamData(int32_t at, const uint8_t* bytes, uint32_t count) {
    if (row_ >= 0)
        listeners_.All([&](DescMetaCallbacks* c) { c->AppendDMText(at, bytes, count); });
    else
        listeners_.Unknowns([&](DescMetaCallbacks* c) { c->UnknownDMData(at, bytes, count); });
}

// Text is the only recognised kind that is streamed, so a non-negative row_ here has its end
// pointer set.
void DescMetaParser::OnStreamEnd(int32_t at) {
    if (row_ >= 0)
        listeners_.All([&](DescMetaCallbacks* c) { kRows[row_].end(c, at); });
    else
        listeners_.Unknowns([&](DescMetaCallbacks* c) { c->UnknownDMEnd(at); });
}

void SystemSetParser::AddListener(SystemSetCallbacks* listener, bool unknown) {
    listeners_.Add(listener, false, unknown);
}

// A tag counts as recognised only together with a length its case can hold; otherwise it falls
// through to the pass-on case at the end.
void SystemSetParser::OnItem(int32_t at, uint32_t tag, uint32_t length) {
    valueStart_ = Now();
    if (tag == 0x0101 && length == 4) {
        mode_ = Mode::kValue;
        return CollectValue(value_, 4);
    }
    if (tag == 0x0102 && length >= 8) {
        mode_ = Mode::kBatchHeader;
        return CollectValue(value_, 8);
    }
    if (tag == 0x0083 && length <= sizeof value_) {
        mode_ = Mode::kRecord;
        // A record shorter than 64 bytes must end in zeros, because SetUMID is handed the whole
        // buffer and an earlier value would show through otherwise.
        std::memset(value_, 0, sizeof value_);
        return CollectValue(value_, length);
    }
    if (tag == 0x0088) {
        mode_ = Mode::kStream;
        listeners_.All([&](SystemSetCallbacks* c) { c->BeginKLVMetadata(Rel(Now()), length); });
        return StreamValue();
    }
    // Everything else, a 0083 item too long for its record included, is
    // passed on as it stands.
    mode_ = Mode::kItem;
    listeners_.All([&](SystemSetCallbacks* c) {
        c->BeginUnknownElement(at, static_cast<uint16_t>(tag), length);
    });
    StreamValue();
}

void SystemSetParser::OnCollected(int32_t at) {
    switch (mode_) {
        case Mode::kValue: {
            const uint32_t v = Be32(value_);
            listeners_.All([&](SystemSetCallbacks* c) { c->OnElement0101(Rel(valueStart_), v); });
            return FinishItem();
        }
        case Mode::kBatchHeader:
            // The count is cut to the whole 8-byte entries left in the item: a stated 5 with 20
            // bytes left becomes 2, and the 4 odd bytes are reported as trailing.
            count_ = std::min<uint32_t>(Be32(value_), ItemLeft() / 8);
            index_ = 0;
            listeners_.All([&](SystemSetCallbacks* c) { c->BeginTimecodeArray(at, count_); });
            mode_ = Mode::kBatchItem;
            valueStart_ = Now();
            // With no entries there is nothing to collect, so the call re-enters in kBatchItem
            // mode and goes straight to closing the array.
            return count_ ? CollectValue(value_, 8) : OnCollected(at);
        case Mode::kBatchItem:
            if (index_ < count_) {
                const uint8_t(&tc)[8] = *reinterpret_cast<const uint8_t(*)[8]>(value_);
                listeners_.All(
                    [&](SystemSetCallbacks* c) { c->AddTimecode(Rel(valueStart_), tc); });
                ++index_;
            }
            if (index_ < count_) {
                valueStart_ = Now();
                return CollectValue(value_, 8);
            }
            listeners_.All([&](SystemSetCallbacks* c) { c->EndTimecodeArray(Rel(Now())); });
            if (ItemLeft()) {
                const uint32_t left = ItemLeft();
                listeners_.Unknowns([&](SystemSetCallbacks* c) {
                    c->OnTimecodeArrayTrailingBytes(Rel(Now()), left);
                });
            }
            return SkipItem();
        case Mode::kRecord: {
            // Bytes 52 to 63 hold three big-endian numbers.
            for (int i = 0; i < 3; ++i) {
                // The numbers are rewritten in place in host byte order, so the listener can read
                // them as native integers; memcpy needs no alignment.
                const uint32_t word = Be32(value_ + 52 + 4 * i);
                std::memcpy(value_ + 52 + 4 * i, &word, 4);
            }
            listeners_.All([&](SystemSetCallbacks* c) {
                c->SetUMID(Rel(valueStart_), value_, sizeof value_);
            });
            return FinishItem();
        }
        default:
            return FinishItem();
    }
}

void SystemSetParser::OnStreamData(int32_t at, const uint8_t* bytes, uint32_t count) {
    if (mode_ == Mode::kStream)
        listeners_.All([&](SystemSetCallbacks* c) { c->KLVMetadataData(at, bytes, count); });
    else
        listeners_.All([&](SystemSetCallbacks* c) { c->UnknownElementData(at, bytes, count); });
}

void SystemSetParser::OnStreamEnd(int32_t at) {
    if (mode_ == Mode::kStream)
        listeners_.All([&](SystemSetCallbacks* c) { c->EndKLVMetadata(at); });
    else
        listeners_.All([&](SystemSetCallbacks* c) { c->EndUnknownElement(at); });
}

}  // namespace MXF
