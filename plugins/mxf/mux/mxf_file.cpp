// The file frame the multiplexer writes: the header partition with its
// primer and the identity sets at Begin; the footer partition, the random
// index pack and the last staged bytes at End.
#include "plugins/mxf/model/indexer.h"
#include "plugins/mxf/model/labels.h"
#include "plugins/mxf/model/primer.h"
#include "plugins/mxf/mux/header_identity.h"
#include "plugins/mxf/mux/mux_results.h"
#include "plugins/mxf/mux/mxf_multiplexer.h"
#include "plugins/mxf/mux/property_adders.h"

namespace MXFMux {

using namespace MXF;

namespace {
constexpr uint16_t kMajorVersion = 1;
constexpr uint16_t kMinorVersion = 3;
}  // namespace

Ptr<Partition_Impl> MXFMULTIPLEXER::NewPartition(int32_t kind, bool closed, bool complete) {
    Ptr<Partition_Impl> partition =
        image_->NewPartition(kind, closed, complete, kMajorVersion, kMinorVersion, Labels::kOP1a);
    partition->Pack().kagSize = profile_->kag > 0 ? static_cast<uint32_t>(profile_->kag) : 1;
    partition->Pack().thisPartition = static_cast<uint64_t>(writePosition_);
    partition->Pack().previousPartition = static_cast<uint64_t>(lastPartitionOffset_);
    // The pack's essence-container batch is the partition's first child.
    Ptr<ContainerItem> batch = NewEssenceContainerBatch();
    FillEssenceContainerBatch(static_cast<BatchArray_Impl*>(batch.Get()), *profile_,
                              ancTrack_ != 0);
    partition->AddChild(Ptr<MXFObj>(batch.Get()));
    return partition;
}

int32_t MXFMULTIPLEXER::WriteFailure() {
    if (writeState_ == 0) writeState_ = KelixResult::kMultiplexerInternal;
    return outputFailure_ != 0 ? outputResult_ : writeState_;
}

int32_t MXFMULTIPLEXER::WriteImage() {
    if (!image_->ApplyCoding(true) || !image_->ApplyCoding(false)) return WriteFailure();
    const bool written = image_->Write(this);
    image_->DiscardWritten();
    return written ? 0 : WriteFailure();
}

int32_t MXFMULTIPLEXER::WriteHeader() {
    const HeaderIdentifiers ids = DrawHeaderIdentifiers(identifiers_);
    lastPartitionOffset_ = writePosition_;
    Ptr<Partition_Impl> header =
        NewPartition(Partition_Impl::kHeader, profile_->headerClosed, profile_->headerComplete);
    header->AddChild(Make<Primer_Impl>());
    const bool languageTrack = profile_->languageAllowed && language_;
    AddPreface(header.Get(), ids, creationTime_, *profile_, ancTrack_ != 0, languageTrack);
    Ptr<ContentStorage_Impl> storage = NewSet<ContentStorage_Impl>(ids.contentStorage);
    AddPackages(storage.Get());
    AddEssenceContainerDataBatch(storage.Get());
    header->AddChild(Ptr<MXFObj>(storage.Get()));
    AddIdentification(header.Get(), ids, creationTime_);
    headerPartition_ = header;
    // The essence indexer of the profile is made with the header.
    if (profile_->indexerFactory != nullptr && !indexer_) {
        indexer_.reset(profile_->indexerFactory());
        if (indexer_)
            indexer_->Configure(IndexerView(*profile_), static_cast<uint8_t>(audioCount_));
    }
    randomIndexPack_ = Make<RandomIndexPack_Impl>();
    randomIndexPack_->AddEntry(0, static_cast<uint64_t>(lastPartitionOffset_));
    headerWritten_ = true;
    return WriteImage();
}

std::int32_t MXFMULTIPLEXER::Begin() {
    QXLibrary::CriticalSectionGuard guard(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    if (writeState_ != 0) return writeState_;
    if (headerWritten_) return 0;
    return WriteHeader();
}

std::int32_t MXFMULTIPLEXER::End() {
    QXLibrary::CriticalSectionGuard guard(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    if (writeState_ == 0 && !headerWritten_) WriteHeader();
    if (writeState_ == 0 && assembler_ != nullptr) writeState_ = assembler_->Assemble(*this, true);
    if (writeState_ != 0) return outputFailure_ != 0 ? outputResult_ : writeState_;

    const int64_t footerAt = writePosition_;
    Ptr<Partition_Impl> footer = NewPartition(Partition_Impl::kFooter, true, true);
    footer->Pack().footerPartition = static_cast<uint64_t>(footerAt);
    lastPartitionOffset_ = footerAt;
    randomIndexPack_->AddEntry(0, static_cast<uint64_t>(footerAt));
    Ptr<MXFObj> in(randomIndexPack_.Get()), out;
    image_->AddItem(out, in);
    int32_t result = WriteImage();
    if (result == 0) result = FlushStaging();
    if (result < 0) return result;
    output_->OnEndOfStream(KelixOutputRequest::kWrite, 0);
    return 0;
}

}  // namespace MXFMux
