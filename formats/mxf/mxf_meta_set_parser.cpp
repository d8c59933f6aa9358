/*
 * Decodes the properties of metadata sets: it turns a local tag into a label through the primer,
 * finds the label in a static table and passes the decoded value to the listeners as a typed call.
 * The form in the table row decides whether OnItem() has the value collected whole, as string
 * units or as a counted batch, and step_ tells OnCollected() which of these has just arrived.
 * Items without a usable row are streamed raw to the listeners that asked for unknown items.
 * property_, value_ and valueStart_ carry the current item from one block to the next.
 */
#include "formats/mxf/mxf_meta_set_parser.h"

#include <cstring>

#include "formats/mxf/mxf_be.h"

namespace MXF {

using ValueFn = void (*)(MetaSetCallbacks*, int32_t, const uint8_t*);
using CountFn = void (*)(MetaSetCallbacks*, int32_t, uint32_t);
using EndFn = void (*)(MetaSetCallbacks*, int32_t);

// One row of the table: the label to match, the form that sets how the value is read and which
// lengths are accepted, and the functions that call the listener. A function may be null only
// where its form does not use it: kBytes rows have none of the three, and string rows have no
// value function.
struct MetaSetParser::Property {
    UL label;
    Form form;
    // An index from 0 to 15 into the label, so labels that differ only in that byte share the row.
    int8_t ignore;      // a label byte not compared, or -1
    uint8_t itemSize;   // batch items; 0 for items of 1 or 2 bytes
    uint8_t maxLength;  // bytes values and batches with a limit; 0 for none
    ValueFn value;      // fixed values, and each batch item
    CountFn begin;      // strings and batches
    EndFn end;
};

namespace {

using Form = MetaSetParser::Form;
using Property = MetaSetParser::Property;

// Rows are keyed by label rather than by tag, because a file's primer decides which tag stands for
// which label. The static tags serve here only as a short way to write the label.
UL Tag(uint16_t tag) {
    const LocalTagEntry* table = DefaultLocalTags();
    for (size_t i = 0; i < DefaultLocalTagCount(); ++i)
        if (table[i].tag == tag) return table[i].label;
    return UL{};
}

// Fills in the label bytes that the rows share and leaves ten to the caller, named by their index.
// L(1, 5, 4, 1, 6, 2, 1, 5, 0, 0) gives 06 0E 2B 34 01 01 01 05 04 01 06 02 01 05 00 00.
constexpr UL L(uint8_t b4, uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11,
               uint8_t b12, uint8_t b13, uint8_t b14, uint8_t b15) {
    return UL{{0x06, 0x0E, 0x2B, 0x34, b4, 0x01, 0x01, b7, b8, b9, b10, b11, b12, b13, b14, b15}};
}

// The lambdas capture nothing, which lets them convert to the plain function pointers of Property.
// The arguments are variadic because some calls pass several values, and they are written in terms
// of v, the start of the value.
#define MXF_V(op, ...) \
    [](MetaSetCallbacks* c, int32_t at, const uint8_t* v) { c->op(at, __VA_ARGS__); }
#define MXF_B(op) [](MetaSetCallbacks* c, int32_t at, uint32_t n) { c->op(at, n); }
#define MXF_E(op) [](MetaSetCallbacks* c, int32_t at) { c->op(at); }

// For values delivered in one call; the null begin and end are not reached for these forms.
Property Fixed(const UL& label, Form form, ValueFn fn, int8_t ignore = -1) {
    return Property{label, form, ignore, 0, 0, fn, nullptr, nullptr};
}
// For strings and batches. An itemSize of 0 in a batch row admits items of 1 or 2 bytes, and a
// maxLength of 0 sets no limit; the limit covers the whole value, including the 8-byte batch
// header.
Property List(const UL& label, Form form, uint8_t itemSize, CountFn begin, ValueFn item, EndFn end,
              int8_t ignore = -1, uint8_t maxLength = 0) {
    return Property{label, form, ignore, itemSize, maxLength, item, begin, end};
}

// The last byte counts steps of 4 milliseconds, so 125 becomes 500. The product is at most 1020,
// which is why it needs 16 bits.
DateTime Stamp(const uint8_t* v) {
    return DateTime{Be16(v), v[2], v[3], v[4], v[5], v[6], static_cast<uint16_t>(v[7] * 4)};
}

std::vector<Property> BuildTable() {
    const Form U8 = Form::kU8, U16 = Form::kU16, U32 = Form::kU32, U64 = Form::kU64,
               REF = Form::kRef, RAT = Form::kRational, STR = Form::kString, BAT = Form::kBatch,
               STAMP = Form::kStamp;
    // The functions index v without checks of their own, because the length has been compared with
    // the form before they run: kRational ensures the 8 bytes behind Be32(v + 4), and
    // kProductVersion the 10 bytes behind Be16(v + 8). A row's form and its function have to be
    // changed together. Where two rows could match a label, the earlier one wins.
    return {
        Fixed(Tag(0x1503), Form::kFlag, MXF_V(SetDropFrame, v[0] != 0)),
        Fixed(Tag(0x3D02), Form::kFlag, MXF_V(SetLocked, v[0] != 0)),
        Fixed(Tag(0x330B), Form::kFlag, MXF_V(SetReversedByteOrder, v[0] != 0)),
        Fixed(L(1, 5, 4, 1, 6, 2, 1, 5, 0, 0), Form::kFlag, MXF_V(SetLowDelay, v[0] != 0)),
        List(
            L(1, 5, 4, 2, 5, 1, 3, 0, 0, 0), BAT, 24, MXF_B(BeginFixedChannelStatusData),
            [](MetaSetCallbacks* c, int32_t at, const uint8_t* v) {
                // The item is announced as an entry of 24 bytes and its data follows in a single
                // call. The row's limit of 48 bytes leaves room for one item: 8 + 24 is 32, while
                // two items would need 56.
                c->BeginChannelStatusEntry(at, 24);
                c->AppendChannelStatusData(at, v, 24);
            },
            MXF_E(EndFixedChannelStatusData), -1, 48),
        Property{L(4, 1, 0x0E, 6, 6, 2, 2, 1, 0, 0), Form::kBytes, -1, 0, 100, nullptr, nullptr,
                 nullptr},
        Fixed(Tag(0x3F07), U32, MXF_V(SetBodySID, Be32(v))),
        Fixed(Tag(0x3F06), U32, MXF_V(SetIndexSID, Be32(v))),
        Fixed(Tag(0x4801), U32, MXF_V(SetTrackID, Be32(v))),
        Fixed(Tag(0x3006), U32, MXF_V(SetLinkedTrackID, Be32(v))),
        Fixed(Tag(0x1102), U32, MXF_V(SetSourceTrackID, Be32(v))),
        Fixed(Tag(0x4804), U32, MXF_V(SetTrackNumber, Be32(v))),
        Fixed(Tag(0x1502), U16, MXF_V(SetRoundedTimecodeBase, Be16(v))),
        Fixed(Tag(0x3302), U32, MXF_V(SetHorizontalSubsampling, Be32(v))),
        Fixed(Tag(0x3308), U32, MXF_V(SetVerticalSubsampling, Be32(v))),
        Fixed(Tag(0x3204), U32, MXF_V(SetSampledHeight, Be32(v))),
        Fixed(Tag(0x3205), U32, MXF_V(SetSampledWidth, Be32(v))),
        Fixed(Tag(0x3206), U32, MXF_V(SetSampledXOffset, static_cast<int32_t>(Be32(v)))),
        Fixed(Tag(0x3207), U32, MXF_V(SetSampledYOffset, static_cast<int32_t>(Be32(v)))),
        Fixed(Tag(0x3208), U32, MXF_V(SetDisplayHeight, Be32(v))),
        Fixed(Tag(0x3209), U32, MXF_V(SetDisplayWidth, Be32(v))),
        Fixed(Tag(0x320A), U32, MXF_V(SetDisplayXOffset, static_cast<int32_t>(Be32(v)))),
        Fixed(Tag(0x320B), U32, MXF_V(SetDisplayYOffset, static_cast<int32_t>(Be32(v)))),
        Fixed(Tag(0x3202), U32, MXF_V(SetStoredHeight, Be32(v))),
        Fixed(Tag(0x3203), U32, MXF_V(SetStoredWidth, Be32(v))),
        Fixed(Tag(0x3304), U32, MXF_V(SetBlackRefLevel, Be32(v))),
        Fixed(Tag(0x3305), U32, MXF_V(SetWhiteReflevel, Be32(v))),
        Fixed(Tag(0x3D04), U8, MXF_V(SetAudioRefLevel, static_cast<int8_t>(v[0]))),
        Fixed(Tag(0x3212), U8, MXF_V(SetFieldDominance, v[0])),
        List(Tag(0x320D), BAT, 4, MXF_B(BeginVideoLineMap),
             MXF_V(AddVideoLineMapEntry, static_cast<int32_t>(Be32(v))), MXF_E(EndVideoLineMap)),
        Fixed(Tag(0x3306), U32, MXF_V(SetColorRange, Be32(v))),
        Fixed(Tag(0x3301), U32, MXF_V(SetComponentDepth, Be32(v))),
        Fixed(Tag(0x3211), U32, MXF_V(SetImageAlignmentOffset, Be32(v))),
        Fixed(Tag(0x3213), U32, MXF_V(SetImageStartOffset, Be32(v))),
        Fixed(Tag(0x3214), U32, MXF_V(SetImageEndOffset, Be32(v))),
        Fixed(Tag(0x3307), U16, MXF_V(SetPaddingBits, static_cast<int16_t>(Be16(v)))),
        Fixed(Tag(0x3D01), U32, MXF_V(SetQuantizationBits, Be32(v))),
        Fixed(Tag(0x3217), U32, MXF_V(SetDisplayF2Offset, static_cast<int32_t>(Be32(v)))),
        Fixed(Tag(0x3216), U32, MXF_V(SetStoredF2Offset, static_cast<int32_t>(Be32(v)))),
        Fixed(Tag(0x3D07), U32, MXF_V(SetChannelCount, Be32(v))),
        Fixed(L(1, 5, 4, 1, 6, 2, 1, 0x0A, 0, 0), U8, MXF_V(SetProfileAndLevel, v[0])),
        Fixed(L(1, 5, 4, 2, 3, 2, 1, 0, 0, 0), U16, MXF_V(SetBlockAlign, Be16(v))),
        Fixed(L(1, 5, 4, 1, 6, 2, 1, 0x0B, 0, 0), U32, MXF_V(SetBitRate, Be32(v))),
        Fixed(L(1, 5, 4, 1, 6, 2, 1, 9, 0, 0), U16, MXF_V(SetBPictureCount, Be16(v))),
        Fixed(L(1, 5, 4, 2, 3, 3, 5, 0, 0, 0), U32, MXF_V(SetAvgBps, Be32(v))),
        List(
            L(1, 5, 4, 2, 5, 1, 2, 0, 0, 0), BAT, 0, MXF_B(BeginChannelStatusMode),
            [](MetaSetCallbacks* c, int32_t at, const uint8_t* v) {
                // The item size (1 or 2) travels in the byte before the item.
                c->AddChannelStatusModeEntry(at, v[-1] == 2 ? Be16(v) : v[0]);
            },
            MXF_E(EndChannelStatusMode)),
        Fixed(Tag(0x3B07), U32, MXF_V(SetObjectModelVersion, Be32(v))),
        Fixed(Tag(0x320F), U8, MXF_V(SetAlphaTransparency, v[0])),
        Fixed(L(1, 5, 4, 1, 6, 2, 1, 8, 0, 0), U16, MXF_V(SetMaxGOP, Be16(v))),
        Fixed(L(1, 0x0A, 4, 2, 4, 3, 1, 2, 0, 0), U32, MXF_V(SetMPEGAudioBitRate, Be32(v))),
        List(Tag(0x6102), BAT, 4, MXF_B(BeginDMTrackIDs), MXF_V(AddDMTrackID, Be32(v)),
             MXF_E(EndDMTrackIDs)),
        Fixed(Tag(0x4B02), U64, MXF_V(SetOrigin, static_cast<int64_t>(Be64(v)))),
        Fixed(Tag(0x0202), U64, MXF_V(SetDuration, static_cast<int64_t>(Be64(v)))),
        Fixed(Tag(0x3002), U64, MXF_V(SetDuration, static_cast<int64_t>(Be64(v)))),
        Fixed(Tag(0x1201), U64, MXF_V(SetStartPosition, static_cast<int64_t>(Be64(v)))),
        Fixed(Tag(0x1501), U64, MXF_V(SetStartTimecode, static_cast<int64_t>(Be64(v)))),
        Fixed(Tag(0x3F0C), U64, MXF_V(SetIndexStartPosition, static_cast<int64_t>(Be64(v)))),
        Fixed(Tag(0x3C0A), REF, MXF_V(SetInstanceUID, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x4701), REF, MXF_V(SetDescriptorRef, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x4803), REF, MXF_V(SetSequenceRef, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x0201), REF, MXF_V(SetDataDefinition, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x3004), REF, MXF_V(SetEssenceContainer, *reinterpret_cast<const UL*>(v))),
        List(Tag(0x3F01), BAT, 16, MXF_B(BeginSubDescriptors),
             MXF_V(AddSubDescriptorRef, *reinterpret_cast<const UL*>(v)), MXF_E(EndSubDescriptors)),
        List(Tag(0x1001), BAT, 16, MXF_B(BeginStructuralComponents),
             MXF_V(AddStructuralComponentRef, *reinterpret_cast<const UL*>(v)),
             MXF_E(EndStructuralComponents)),
        List(Tag(0x1902), BAT, 16, MXF_B(BeginEssenceContainerData),
             MXF_V(AddEssenceContainerDataRef, *reinterpret_cast<const UL*>(v)),
             MXF_E(EndEssenceContainerData)),
        List(Tag(0x1901), BAT, 16, MXF_B(BeginPackages),
             MXF_V(AddPackageRef, *reinterpret_cast<const UL*>(v)), MXF_E(EndPackages)),
        List(Tag(0x3B0B), BAT, 16, MXF_B(BeginDMSchemes),
             MXF_V(AddDMScheme, *reinterpret_cast<const UL*>(v)), MXF_E(EndDMSchemes)),
        List(Tag(0x3B0A), BAT, 16, MXF_B(BeginEssenceContainers),
             MXF_V(AddEssenceContainerLabel, *reinterpret_cast<const UL*>(v)),
             MXF_E(EndEssenceContainers)),
        List(Tag(0x4403), BAT, 16, MXF_B(BeginTracks),
             MXF_V(AddTrackRef, *reinterpret_cast<const UL*>(v)), MXF_E(EndTracks)),
        List(Tag(0x3B06), BAT, 16, MXF_B(BeginIdentifications),
             MXF_V(AddIdentificationRef, *reinterpret_cast<const UL*>(v)),
             MXF_E(EndIdentifications)),
        Fixed(Tag(0x3B03), REF, MXF_V(SetContentStorageRef, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x3C09), REF, MXF_V(SetThisGenerationUID, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x3B09), REF, MXF_V(SetOperationalPattern, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x3C05), REF, MXF_V(SetProductUID, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x3210), REF, MXF_V(SetTransferCharacteristic, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x3201), REF, MXF_V(SetPictureEssenceCoding, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x3D06), REF, MXF_V(SetSoundEssenceCompression, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x6101), REF, MXF_V(SetDMFrameworkRef, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x3B08), REF, MXF_V(SetPrimaryPackageRef, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x0102), REF, MXF_V(SetGenerationUID, *reinterpret_cast<const UL*>(v))),
        Fixed(Tag(0x4401), Form::kUMID,
              MXF_V(SetPackageUID, *reinterpret_cast<const UMIDRecord*>(v))),
        Fixed(Tag(0x2701), Form::kUMID,
              MXF_V(SetPackageUID, *reinterpret_cast<const UMIDRecord*>(v))),
        Fixed(Tag(0x1101), Form::kUMID,
              MXF_V(SetSourcePackageID, *reinterpret_cast<const UMIDRecord*>(v))),
        Fixed(Tag(0x4B01), RAT,
              MXF_V(SetEditRate, static_cast<int32_t>(Be32(v)), static_cast<int32_t>(Be32(v + 4)))),
        Fixed(
            Tag(0x3001), RAT,
            MXF_V(SetSampleRate, static_cast<int32_t>(Be32(v)), static_cast<int32_t>(Be32(v + 4)))),
        Fixed(Tag(0x320E), RAT,
              MXF_V(SetAspectRatio, static_cast<int32_t>(Be32(v)),
                    static_cast<int32_t>(Be32(v + 4)))),
        Fixed(Tag(0x3D03), RAT,
              MXF_V(SetAudioSamplingRate, static_cast<int32_t>(Be32(v)),
                    static_cast<int32_t>(Be32(v + 4)))),
        Fixed(Tag(0x3215), U8, MXF_V(SetSignalStandard, v[0])),
        Fixed(Tag(0x320C), U8, MXF_V(SetFrameLayout, v[0])),
        Fixed(Tag(0x3303), U8, MXF_V(SetColorSiting, v[0])),
        List(Tag(0x3C01), STR, 2, MXF_B(BeginCompanyName), nullptr, MXF_E(EndCompanyName)),
        List(Tag(0x3C02), STR, 2, MXF_B(BeginProductName), nullptr, MXF_E(EndProductName)),
        List(Tag(0x3C04), STR, 2, MXF_B(BeginVersionString), nullptr, MXF_E(EndVersionString)),
        List(Tag(0x3C08), STR, 2, MXF_B(BeginPlatform), nullptr, MXF_E(EndPlatform)),
        List(Tag(0x4802), STR, 2, MXF_B(BeginTrackName), nullptr, MXF_E(EndTrackName)),
        List(Tag(0x4402), STR, 2, MXF_B(BeginPackageName), nullptr, MXF_E(EndPackageName)),
        List(Tag(0x4001), STR, 2, MXF_B(BeginURLString), nullptr, MXF_E(EndURLString), 11),
        Fixed(Tag(0x3B02), STAMP, MXF_V(SetLastModifiedDate, Stamp(v))),
        Fixed(Tag(0x3C06), STAMP, MXF_V(SetModificationDate, Stamp(v))),
        Fixed(Tag(0x4405), STAMP, MXF_V(SetPackageCreationDate, Stamp(v))),
        Fixed(Tag(0x4404), STAMP, MXF_V(SetPackageModifiedDate, Stamp(v))),
        Fixed(Tag(0x3C03), Form::kProductVersion,
              MXF_V(SetProductVersion, Be16(v), Be16(v + 2), Be16(v + 4), Be16(v + 6), Be16(v + 8)),
              14),
        Fixed(
            Tag(0x3C07), Form::kProductVersion,
            MXF_V(SetToolkitVersion, Be16(v), Be16(v + 2), Be16(v + 4), Be16(v + 6), Be16(v + 8))),
        Fixed(Tag(0x3B05), Form::kVersion, MXF_V(SetVersion, v[0], v[1])),
    };
}

const std::vector<Property>& Table() {
    // Built on first use and not modified afterwards, so the pointer to a row kept in property_
    // stays valid from one block to the next.
    static const std::vector<Property> table = BuildTable();
    return table;
}

// The exact length a value of this form must have. Strings, batches, byte values and UMIDs vary in
// length; OnItem() handles them before it asks here, so they fall to the 0 of the default case. A
// new fixed form needs its size added, or only empty values would be accepted for it.
uint32_t FixedSize(Form form) {
    switch (form) {
        case Form::kFlag:
        case Form::kU8:
            return 1;
        case Form::kU16:
        case Form::kVersion:
            return 2;
        case Form::kU32:
            return 4;
        case Form::kU64:
        case Form::kRational:
        case Form::kStamp:
            return 8;
        case Form::kProductVersion:
            return 10;
        case Form::kRef:
            return 16;
        default:
            return 0;
    }
}

// An ignore of -1 equals no index, so all 16 bytes are compared.
bool SameLabel(const UL& a, const UL& b, int ignore) {
    for (int i = 0; i < 16; ++i)
        if (i != ignore && a.bytes[i] != b.bytes[i]) return false;
    return true;
}

}  // namespace

MetaSetParser::MetaSetParser() {
    // Builds the table now, so that the first item parsed does not bear the cost.
    Table();
    Restart(2, 2);
}

void MetaSetParser::AddListener(MetaSetCallbacks* listener, bool unknown) {
    // The faults flag is fixed to false because this parser sends its notices through All() and
    // Unknowns() only.
    listeners_.Add(listener, false, unknown);
}

// To be called before the bytes of a set are fed. The pointer is kept and used for each item
// header, so the primer must live as long as items are fed; with null, every tag is reported as
// unknown. An item still in progress is dropped without its end call.
void MetaSetParser::Reset(PrimerI* primer) {
    primer_ = primer;
    Restart(2, 2);
}

// Must be called before any byte of the value is collected, since StreamValue() passes on only
// what is left. The callers check lengths first, so listeners for unknown items receive the value
// whole, after the OnProperty() call that has already gone to everyone.
void MetaSetParser::Unrecognised(int32_t at, uint32_t length) {
    listeners_.Unknowns([&](MetaSetCallbacks* c) { c->OnUnknownProperty(at, label_, length); });
    step_ = Step::kUnknown;
    StreamValue();
}

void MetaSetParser::OnItem(int32_t at, uint32_t tag, uint32_t length) {
    // The cast loses nothing, because Restart(2, 2) limits tags to two bytes.
    const UL* label = primer_ ? primer_->Lookup(static_cast<uint16_t>(tag)) : nullptr;
    if (!label) {
        listeners_.Unknowns([&](MetaSetCallbacks* c) {
            c->OnUnknownLocalTag(at, static_cast<uint16_t>(tag), length);
        });
        step_ = Step::kUnknown;
        StreamValue();
        return;
    }
    // Kept as a member because Unrecognised() reports it too.
    label_ = *label;
    // Sent before the table is searched, so listeners also hear of properties that turn out to
    // have no row or a wrong length.
    listeners_.All([&](MetaSetCallbacks* c) { c->OnProperty(at, label_, length); });
    property_ = nullptr;
    for (const Property& p : Table()) {
        if (SameLabel(p.label, label_, p.ignore)) {
            property_ = &p;
            break;
        }
    }
    if (!property_) return Unrecognised(at, length);
    length_ = length;
    const Property& p = *property_;
    switch (p.form) {
        case Form::kString:
            // An odd length leaves one byte over: 7 bytes give 3 units, and FinishItem() reports
            // the last byte as trailing. An empty string still gets its begin and end calls, with
            // a count of 0.
            count_ = length / 2;
            index_ = 0;
            valueStart_ = Now();
            listeners_.All([&](MetaSetCallbacks* c) { p.begin(c, Rel(Now()), count_); });
            step_ = Step::kUnit;
            return NextUnit();
        case Form::kBatch:
            // The batch header alone takes 8 bytes, a 4-byte item count and a 4-byte item size, so
            // anything shorter cannot be a batch.
            if (length < 8 || (p.maxLength && length > p.maxLength))
                return Unrecognised(at, length);
            step_ = Step::kBatchHeader;
            return CollectValue(value_, 8);
        case Form::kBytes:
            // CollectValue() does not know the size of its target, so this limit is what keeps the
            // bytes within value_; raising it in the table calls for a buffer to match.
            if (length > p.maxLength) return Unrecognised(at, length);
            // step_ and valueStart_ are set before collecting, because an empty value makes
            // CollectValue() call OnCollected() before it returns.
            step_ = Step::kValue;
            valueStart_ = Now();
            return CollectValue(value_, length);
        case Form::kUMID:
            // Shorter values are accepted here and completed in DeliverValue().
            if (length > sizeof umid_.bytes + sizeof umid_.tail) return Unrecognised(at, length);
            step_ = Step::kValue;
            valueStart_ = Now();
            return CollectValue(value_, length);
        default:
            // A fixed form takes its exact length only: a kU32 property of 8 bytes is streamed as
            // unknown rather than cut to 4.
            if (length != FixedSize(p.form)) return Unrecognised(at, length);
            step_ = Step::kValue;
            valueStart_ = Now();
            return CollectValue(value_, length);
    }
}

void MetaSetParser::OnCollected(int32_t at) {
    switch (step_) {
        case Step::kValue:
            // The position reported is that of the value's first byte, not at, which lies behind
            // it. It is negative if the value began in an earlier block.
            DeliverValue(Rel(valueStart_));
            return FinishItem();
        case Step::kUnit: {
            // Units are passed on one at a time without being joined, so a surrogate pair arrives
            // as two calls.
            const char16_t unit = static_cast<char16_t>(Be16(value_));
            // Units are two bytes each, so the one with index 2 lies 4 bytes after the start of
            // the value.
            const int32_t where = Rel(valueStart_ + 2ull * index_);
            listeners_.All([&](MetaSetCallbacks* c) { c->AppendTextUnit(where, unit); });
            ++index_;
            return NextUnit();
        }
        case Step::kBatchHeader: {
            const BatchHeader header{Be32(value_), Be32(value_ + 4)};
            const uint32_t want = property_->itemSize;
            // Past this check the item size is at least 1, which the division below relies on.
            const bool sizeOk =
                want ? header.itemSize == want : header.itemSize == 1 || header.itemSize == 2;
            if (!sizeOk) {
                // The header has just been collected, so it began 8 bytes before at.
                const int32_t where = at - 8;
                listeners_.Unknowns([&](MetaSetCallbacks* c) { c->OnBadBatch(where, header); });
                // SkipItem() rather than FinishItem(), so the unread items are not reported a
                // second time as trailing bytes. No end call is due, because the list was never
                // begun.
                return SkipItem();
            }
            itemSize_ = header.itemSize;
            // Items past the end of the value are not read.
            count_ = std::min<uint32_t>(header.count, ItemLeft() / itemSize_);
            index_ = 0;
            // Listeners are told the announced count, which can exceed the number of items that
            // follow. A 45-byte value announcing 3 items of 16 bytes has 37 bytes after its
            // header: the list begins with 3, two items are delivered, and 5 bytes are reported as
            // trailing.
            BeginList(at, header.count);
            step_ = Step::kBatchItem;
            return NextBatchItem();
        }
        case Step::kBatchItem:
            ListItem(Rel(valueStart_));
            ++index_;
            return NextBatchItem();
        case Step::kUnknown:
            return FinishItem();
    }
}

// Asks for the next unit or closes the string. Since count_ is half the length, two bytes are
// always left when a unit is requested.
void MetaSetParser::NextUnit() {
    if (index_ < count_) return CollectValue(value_, 2);
    const int32_t at = Rel(Now());
    listeners_.All([&](MetaSetCallbacks* c) { property_->end(c, at); });
    FinishItem();
}

void MetaSetParser::NextBatchItem() {
    if (index_ < count_) {
        // Moved on for each item, so ListItem() reports where that item starts, not where the
        // batch does.
        valueStart_ = Now();
        // The size goes into the byte before the item, where a row that admits both 1 and 2 bytes
        // can read it as v[-1]. The items themselves therefore start at value_ + 1, and ListItem()
        // has to pass the same address.
        value_[0] = static_cast<uint8_t>(itemSize_);
        return CollectValue(value_ + 1, itemSize_);
    }
    // Reached at once for a batch of no items, so each begin call is matched by an end call.
    EndList(Rel(Now()));
    FinishItem();
}

void MetaSetParser::BeginList(int32_t at, uint32_t count) {
    listeners_.All([&](MetaSetCallbacks* c) { property_->begin(c, at, count); });
}

// The item lies in the parser's own buffer and is overwritten by the next one.
void MetaSetParser::ListItem(int32_t at) {
    listeners_.All([&](MetaSetCallbacks* c) { property_->value(c, at, value_ + 1); });
}

void MetaSetParser::EndList(int32_t at) {
    listeners_.All([&](MetaSetCallbacks* c) { property_->end(c, at); });
}

// Hands a fully collected value to the listeners; at is the position of its first byte.
void MetaSetParser::DeliverValue(int32_t at) {
    const Property& p = *property_;
    // Has to come before the general call at the end, because the row for private bytes has no
    // value function. The length is passed along, since it can be anything from 0 to the row's
    // limit.
    if (p.form == Form::kBytes) {
        const uint32_t n = length_;
        listeners_.All([&](MetaSetCallbacks* c) { c->OnPrivateProperty(at, value_, n); });
        return;
    }
    if (p.form == Form::kUMID) {
        // The record keeps the bytes of earlier, longer values beyond this one.
        uint8_t raw[64];
        std::memcpy(raw, umidRaw_, sizeof raw);
        // Overlays only the bytes that arrived: a 32-byte value replaces bytes 0 to 31 and leaves
        // 32 to 63 as they were. The length limit in OnItem() must not exceed the 64 bytes of raw.
        std::memcpy(raw, value_, length_);
        // The bytes are kept in stream order apart from umid_, whose tail words are converted and
        // could not be overlaid by the next value.
        std::memcpy(umidRaw_, raw, sizeof raw);
        std::memcpy(umid_.bytes, raw, 52);
        // The three big-endian words at offsets 52, 56 and 60 fill the rest of the 64 bytes.
        for (int i = 0; i < 3; ++i) umid_.tail[i] = Be32(raw + 52 + 4 * i);
        listeners_.All(
            [&](MetaSetCallbacks* c) { p.value(c, at, reinterpret_cast<const uint8_t*>(&umid_)); });
        return;
    }
    listeners_.All([&](MetaSetCallbacks* c) { p.value(c, at, value_); });
}

// Reached for unknown tags and for values given to Unrecognised(). The bytes point into the block
// passed to Feed(), and a value that spans blocks arrives in several calls.
void MetaSetParser::OnStreamData(int32_t at, const uint8_t* bytes, uint32_t count) {
    listeners_.Unknowns([&](MetaSetCallbacks* c) { c->OnUnknownPropertyData(at, bytes, count); });
}

// Chooses no further state, so the base class goes on to the next item header by itself.
void MetaSetParser::OnStreamEnd(int32_t at) {
    listeners_.Unknowns([&](MetaSetCallbacks* c) { c->OnUnknownPropertyEnd(at); });
}

// Called through FinishItem() for the odd byte of a string and for what follows the last item read
// from a batch.
void MetaSetParser::OnLeftover(int32_t at, uint32_t count) {
    listeners_.Unknowns([&](MetaSetCallbacks* c) { c->OnTrailingBytes(at, count); });
}

}  // namespace MXF
