/*
 * Puts properties and batch elements into MXF metadata sets, giving each named property its tag,
 * code and value type so that callers supply only what varies. The named adders go through a few
 * general ones for labels, timestamps, text and batches, which hand over to the templates and
 * helpers of the sets layer. Batches are added first and filled afterwards, through the pointer
 * returned, with the Append functions. Nothing is kept here between calls, and neither the set nor
 * the batch is checked for null.
 */
#include "plugins/mxf/mux/property_adders.h"

#include "formats/mxf/sets.h"

namespace MXFMux {

using namespace MXF;

namespace {

// What the Identification names.
constexpr const char* kCompanyName = "ZEL Limited";
constexpr const char* kProductName = "ZEL MXF Multiplexer";
constexpr const char* kVersionString = "2.0.4";
constexpr const char* kPlatform = "ZEL Weftkit";
// The first three numbers repeat kVersionString by hand, so both must be changed together.
constexpr uint16_t kProductVersion[5] = {2, 0, 4, 0, 1};  // 1: released

}  // namespace

// An MXF timestamp counts fractions of a second in steps of 4 ms, hence the division: a fraction
// of 999 gives 249. It rounds down, and the quotient fits the byte for fractions up to 1023.
TimeStampValue StampOf(const MuxCreationTime& time) {
    return TimeStampValue{time.year,
                          time.month,
                          time.day,
                          time.hour,
                          time.minute,
                          time.second,
                          static_cast<uint8_t>(time.fraction / 4)};
}

Ptr<UL_Impl> AddULProperty(ContainerItem* set, const Property& property, int32_t code,
                           const UL& value) {
    return AddProperty<UL_Impl>(set, property, code, value);
}

Ptr<TimeStamp_Impl> AddTimeStampProperty(ContainerItem* set, const Property& property,
                                         const MuxCreationTime& time) {
    return AddProperty<TimeStamp_Impl>(set, property, kCodeNone, StampOf(time));
}

Ptr<String_Impl> AddTextProperty(ContainerItem* set, const Property& property, int32_t code,
                                 const char* text) {
    return AddStringProperty(set, property, code, text);
}

// The element type is fixed to kTypeUL; the type argument tells only which batch it is.
Ptr<BatchArray_Impl> AddULBatch(ContainerItem* set, const Property& property, int32_t type) {
    return AddBatchProperty(set, property, type, kTypeUL);
}

// Elements carry the zero label as their key, as the property belongs to the batch and not to its
// entries. The batch receives a Ptr to the same object that is returned, so a later change through
// the result changes the entry in the batch.
Ptr<UL_Impl> AppendBatchUL(BatchArray_Impl* batch, const UL& value, int32_t elementCode) {
    Ptr<UL_Impl> element = Make<UL_Impl>(&kZeroLabel, elementCode, value);
    batch->AddChild(Ptr<MXFObj>(element.Get()));
    return element;
}

// Works as AppendBatchUL does, but a batch from AddULBatch declares UL elements, so these integers
// belong in one made with another element type.
Ptr<ScalarS32_Impl> AppendBatchInt32(BatchArray_Impl* batch, int32_t value, int32_t elementCode) {
    Ptr<ScalarS32_Impl> element = Make<ScalarS32_Impl>(&kZeroLabel, elementCode, value);
    batch->AddChild(Ptr<MXFObj>(element.Get()));
    return element;
}

// The type code is compared before the cast, so a null item or one of another type gives a null
// Ptr. Any 8-bit scalar passes: the value is not looked at.
Ptr<ScalarU8_Impl> CastToBoolean(const Ptr<MXFObj>& item) {
    if (!item || item->TypeCode() != kTypeScalar8) return Ptr<ScalarU8_Impl>();
    return PtrCast<ScalarU8_Impl>(item);
}

Ptr<UL_Impl> AddGenerationUID(ContainerItem* set, const UL& uid) {
    return AddULProperty(set, Props::GenerationUID, kCodeGenerationUID, uid);
}

Ptr<TimeStamp_Impl> AddLastModifiedDate(ContainerItem* set, const MuxCreationTime& time) {
    return AddTimeStampProperty(set, Props::LastModifiedDate, time);
}

// Major 1, minor 2, each passed as a typed byte.
Ptr<Version_Impl> AddVersion(ContainerItem* set) {
    return AddProperty<Version_Impl>(set, Props::Version, kCodeNone, uint8_t{1}, uint8_t{2});
}

Ptr<BatchArray_Impl> AddIdentifications(ContainerItem* set) {
    return AddULBatch(set, Props::Identifications, kTypeIdentificationBatch);
}

// Unlike the other label adders here, which store a plain value through AddULProperty, this one
// registers a required reference.
Ptr<UL_Impl> AddContentStorage(ContainerItem* set, const UL& uid) {
    // A strong reference: the content storage must be found in the partition.
    return AddRequiredReference(set, Props::ContentStorage, kCodeContentStorage, uid);
}

Ptr<UL_Impl> AddOperationalPattern(ContainerItem* set) {
    return AddULProperty(set, Props::OperationalPattern, kCodeOperationalPattern, Labels::kOP1a);
}

Ptr<BatchArray_Impl> AddEssenceContainers(ContainerItem* set) {
    return AddULBatch(set, Props::EssenceContainers, kTypeEssenceContainerBatch);
}

Ptr<BatchArray_Impl> AddDMSchemes(ContainerItem* set) {
    return AddULBatch(set, Props::DMSchemes, kTypeDMSchemeBatch);
}

// The label is fixed and no search is made for an earlier entry, so a second call appends it
// again.
Ptr<UL_Impl> AppendDMScheme(BatchArray_Impl* schemes) {
    return AppendBatchUL(schemes, kLanguageDMScheme, kCodeDMScheme);
}

// Shares its code with AddGenerationUID and differs in the property. Sets point at an
// Identification by repeating this value in their GenerationUID, so both need the same uid.
Ptr<UL_Impl> AddThisGenerationUID(ContainerItem* set, const UL& uid) {
    return AddULProperty(set, Props::ThisGenerationUID, kCodeGenerationUID, uid);
}

Ptr<String_Impl> AddCompanyName(ContainerItem* set) {
    return AddTextProperty(set, Props::CompanyName, kCodeCompanyName, kCompanyName);
}

Ptr<String_Impl> AddProductName(ContainerItem* set) {
    return AddTextProperty(set, Props::ProductName, kCodeProductName, kProductName);
}

Ptr<TimeStamp_Impl> AddModificationDate(ContainerItem* set, const MuxCreationTime& time) {
    return AddTimeStampProperty(set, Props::ModificationDate, time);
}

Ptr<String_Impl> AddVersionString(ContainerItem* set) {
    return AddTextProperty(set, Props::VersionString, kCodeVersionString, kVersionString);
}

Ptr<ProductVersion_Impl> AddProductVersion(ContainerItem* set) {
    return AddProperty<ProductVersion_Impl>(
        set, Props::ProductVersion, kCodeNone, kProductVersion[0], kProductVersion[1],
        kProductVersion[2], kProductVersion[3], kProductVersion[4]);
}

Ptr<String_Impl> AddPlatform(ContainerItem* set) {
    return AddTextProperty(set, Props::Platform, kCodePlatform, kPlatform);
}

Ptr<UL_Impl> AddProductUID(ContainerItem* set, const UL& uid) {
    return AddULProperty(set, Props::ProductUID, kCodeProductUID, uid);
}

Ptr<BatchArray_Impl> AddPackages(ContainerItem* set) {
    return AddULBatch(set, Props::Packages, kTypePackageBatch);
}

// Has the same batch type as AddEssenceContainers, so only the property tells the two apart.
Ptr<BatchArray_Impl> AddEssenceContainerDataBatch(ContainerItem* set) {
    return AddULBatch(set, Props::EssenceContainerData, kTypeEssenceContainerBatch);
}

}  // namespace MXFMux
