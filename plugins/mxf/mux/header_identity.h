#pragma once

#include <cstdint>

#include "formats/mxf/batch.h"
#include "formats/mxf/sets.h"
#include "plugins/mxf/mux/identifier_generator.h"
#include "plugins/mxf/mux/mux_profiles.h"
#include "plugins/mxf/mux/mux_records.h"

// The identifiers of one file's header metadata, and its Preface and
// Identification sets.
namespace MXFMux {

// Every identifier the header build draws before it builds the tracks, in
// the order it draws them.
struct HeaderIdentifiers {
    UL identification{};
    UL contentStorage{};
    UL filePackage{};
    UL materialPackage{};
    UL essenceContainerData{};
    UL multipleDescriptor{};
    // Drawn also when the file has no ANC data track.
    UL ancDescriptor{};
    UL pictureDescriptor{};
    // One per possible sound track; those of absent tracks stay unused.
    UL soundDescriptors[kMaxSoundTracks]{};
    UL preface{};
    UL productUID{};
    // Written twice: Preface GenerationUID and Identification ThisGenerationUID.
    UL generationUID{};
    uint8_t filePackageUMID[MXF::IdentifierGenerator::kUmidSize]{};
    uint8_t materialPackageUMID[MXF::IdentifierGenerator::kUmidSize]{};
};

HeaderIdentifiers DrawHeaderIdentifiers(MXF::IdentifierGenerator& generator);

// The profile's essence-container labels, then the data container when the
// file carries captions (the Preface's batch and each partition pack's).
void FillEssenceContainerBatch(MXF::BatchArray_Impl* batch, const MuxProfile& profile,
                               bool dataTrack);

// The Identification that names the writing application.
MXF::Ptr<MXF::Identification_Impl> AddIdentification(MXF::ContainerItem* parent,
                                                     const HeaderIdentifiers& ids,
                                                     const MuxCreationTime& time);

// The Preface, root of the header metadata. The DMSchemes batch names the
// language scheme only when the file has a language track.
MXF::Ptr<MXF::Preface_Impl> AddPreface(MXF::ContainerItem* parent, const HeaderIdentifiers& ids,
                                       const MuxCreationTime& time, const MuxProfile& profile,
                                       bool dataTrack, bool languageTrack);

}  // namespace MXFMux
