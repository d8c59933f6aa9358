/*
 * Draws the identifiers of a file's header metadata before any set exists, then builds the two
 * sets that lean on them. Sets refer to each other by InstanceUID, so AddPreface can name the
 * Identification and the content storage whichever is built first. Both builders must get the same
 * identifiers and creation time, or the references and dates stop matching.
 */
#include "plugins/mxf/mux/header_identity.h"

#include "plugins/mxf/mux/property_adders.h"

namespace MXFMux {

using namespace MXF;

// The order of the draws decides which value each set gets, so in a deterministic run a swapped or
// added draw changes the identifiers that follow it.
HeaderIdentifiers DrawHeaderIdentifiers(IdentifierGenerator& generator) {
    HeaderIdentifiers ids;
    for (UL* uid : {&ids.identification, &ids.contentStorage, &ids.filePackage,
                    &ids.materialPackage, &ids.essenceContainerData, &ids.multipleDescriptor,
                    &ids.ancDescriptor, &ids.pictureDescriptor})
        *uid = generator.NextInstanceUID();
    for (UL& uid : ids.soundDescriptors) uid = generator.NextInstanceUID();
    ids.preface = generator.NextInstanceUID();
    ids.productUID = generator.NextInstanceUID();
    ids.generationUID = generator.NextInstanceUID();
    generator.NextUMID(ids.filePackageUMID);
    generator.NextUMID(ids.materialPackageUMID);
    return ids;
}

void FillEssenceContainerBatch(BatchArray_Impl* batch, const MuxProfile& profile, bool dataTrack) {
    // The labels array holds three entries, so a larger labelCount is cut to 3. With three labels
    // and a data track the batch ends up with four.
    const int64_t count = profile.labelCount < 3 ? profile.labelCount : 3;
    for (int64_t i = 0; i < count; ++i)
        AppendBatchUL(batch, profile.labels[static_cast<size_t>(i)], kCodeEssenceContainer);
    if (dataTrack) AppendBatchUL(batch, profile.dataContainer, kCodeEssenceContainer);
}

Ptr<Identification_Impl> AddIdentification(ContainerItem* parent, const HeaderIdentifiers& ids,
                                           const MuxCreationTime& time) {
    Ptr<Identification_Impl> set = NewSet<Identification_Impl>(ids.identification);
    AddThisGenerationUID(set.Get(), ids.generationUID);
    AddCompanyName(set.Get());
    AddProductName(set.Get());
    AddModificationDate(set.Get(), time);
    AddVersionString(set.Get());
    AddProductVersion(set.Get());
    AddPlatform(set.Get());
    AddProductUID(set.Get(), ids.productUID);
    parent->AddChild(Ptr<MXFObj>(set.Get()));
    return set;
}

Ptr<Preface_Impl> AddPreface(ContainerItem* parent, const HeaderIdentifiers& ids,
                             const MuxCreationTime& time, const MuxProfile& profile, bool dataTrack,
                             bool languageTrack) {
    Ptr<Preface_Impl> set = NewSet<Preface_Impl>(ids.preface);
    AddGenerationUID(set.Get(), ids.generationUID);
    AddLastModifiedDate(set.Get(), time);
    AddVersion(set.Get());
    // Must be the same identifier that AddIdentification gives its set as InstanceUID, or the
    // reference points at nothing.
    AppendBatchUL(AddIdentifications(set.Get()).Get(), ids.identification, kCodeIdentification);
    AddContentStorage(set.Get(), ids.contentStorage);
    AddOperationalPattern(set.Get());
    FillEssenceContainerBatch(AddEssenceContainers(set.Get()).Get(), profile, dataTrack);
    // The batch is added even without a language track and then stays empty.
    Ptr<BatchArray_Impl> schemes = AddDMSchemes(set.Get());
    if (languageTrack) AppendDMScheme(schemes.Get());
    parent->AddChild(Ptr<MXFObj>(set.Get()));
    return set;
}

}  // namespace MXFMux
