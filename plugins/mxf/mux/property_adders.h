#pragma once

#include <cstdint>

#include "formats/mxf/batch.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/values.h"
#include "plugins/mxf/mux/mux_records.h"

// One adder per header-metadata property: it makes the property item (label,
// property code, value), appends it to the set, whose order is the order of
// the file, and hands back one reference to the item. The coding pass gives
// each label its local tag through the primer of the partition.
namespace MXFMux {

using MXF::BatchArray_Impl;
using MXF::ContainerItem;
using MXF::Ptr;
using MXF::UL;

// Property codes the object model finds properties by again.
enum PropertyCode : int32_t {
    kCodeNone = -1,
    kCodeInstanceUID = 1,
    kCodeEssenceContainer = 2,
    kCodeReference = 3,
    kCodeOperationalPattern = 4,
    kCodeContentStorage = 5,
    kCodeIdentification = 6,
    kCodeDMScheme = 7,
    kCodePackage = 8,
    kCodeGenerationUID = 17,
    kCodeProductUID = 18,
    kCodeVideoLineMapEntry = 27,
    kCodeProductName = 81,
    kCodeCompanyName = 82,
    kCodeVersionString = 83,
    kCodePlatform = 84,
};

// The descriptive-metadata scheme of the audio-language track.
inline constexpr UL kLanguageDMScheme = MXF::Labels::kDMSchemeB;

// The eight bytes of every date of the file.
MXF::TimeStampValue StampOf(const MuxCreationTime& time);

// Generic adders, one per item class.
Ptr<MXF::UL_Impl> AddULProperty(ContainerItem* set, const MXF::Property& property, int32_t code,
                                const UL& value);
Ptr<MXF::TimeStamp_Impl> AddTimeStampProperty(ContainerItem* set, const MXF::Property& property,
                                              const MuxCreationTime& time);
Ptr<MXF::String_Impl> AddTextProperty(ContainerItem* set, const MXF::Property& property,
                                      int32_t code, const char* text);
Ptr<BatchArray_Impl> AddULBatch(ContainerItem* set, const MXF::Property& property, int32_t type);

// Batch elements: bare values (the all-zero label), carrying an element code.
Ptr<MXF::UL_Impl> AppendBatchUL(BatchArray_Impl* batch, const UL& value, int32_t elementCode);
Ptr<MXF::ScalarS32_Impl> AppendBatchInt32(BatchArray_Impl* batch, int32_t value,
                                          int32_t elementCode = kCodeVideoLineMapEntry);

// The item when it is a boolean or 8-bit item (type code 102); empty otherwise.
Ptr<MXF::ScalarU8_Impl> CastToBoolean(const Ptr<MXF::MXFObj>& item);

// Preface.
Ptr<MXF::UL_Impl> AddGenerationUID(ContainerItem* set, const UL& uid);
Ptr<MXF::TimeStamp_Impl> AddLastModifiedDate(ContainerItem* set, const MuxCreationTime& time);
Ptr<MXF::Version_Impl> AddVersion(ContainerItem* set);
Ptr<BatchArray_Impl> AddIdentifications(ContainerItem* set);
Ptr<MXF::UL_Impl> AddContentStorage(ContainerItem* set, const UL& uid);
Ptr<MXF::UL_Impl> AddOperationalPattern(ContainerItem* set);
Ptr<BatchArray_Impl> AddEssenceContainers(ContainerItem* set);
Ptr<BatchArray_Impl> AddDMSchemes(ContainerItem* set);
Ptr<MXF::UL_Impl> AppendDMScheme(BatchArray_Impl* schemes);

// Identification.
Ptr<MXF::UL_Impl> AddThisGenerationUID(ContainerItem* set, const UL& uid);
Ptr<MXF::String_Impl> AddCompanyName(ContainerItem* set);
Ptr<MXF::String_Impl> AddProductName(ContainerItem* set);
Ptr<MXF::TimeStamp_Impl> AddModificationDate(ContainerItem* set, const MuxCreationTime& time);
Ptr<MXF::String_Impl> AddVersionString(ContainerItem* set);
Ptr<MXF::ProductVersion_Impl> AddProductVersion(ContainerItem* set);
Ptr<MXF::String_Impl> AddPlatform(ContainerItem* set);
Ptr<MXF::UL_Impl> AddProductUID(ContainerItem* set, const UL& uid);

// Content storage (its batches are filled by the structure build).
Ptr<BatchArray_Impl> AddPackages(ContainerItem* set);
Ptr<BatchArray_Impl> AddEssenceContainerDataBatch(ContainerItem* set);

}  // namespace MXFMux
