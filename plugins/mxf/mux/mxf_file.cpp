// The file layout the multiplexer writes strictly forward: the header
// partition with the header metadata (at Begin, or at the first timecode
// sample), body partitions cut at the profile's interval with the index
// partitions between them, and the footer with the random index pack.
#include "formats/mxf/filler.h"
#include "formats/mxf/indexer.h"
#include "formats/mxf/labels.h"
#include "plugins/mxf/mux/header_identity.h"
#include "plugins/mxf/mux/mux_results.h"
#include "plugins/mxf/mux/mxf_multiplexer.h"

namespace MXFMux {

using namespace MXF;

namespace {
constexpr uint16_t kMajorVersion = 1;
constexpr uint16_t kMinorVersion = 3;
// Stream identifiers that tie partitions to their content. A pack carries 1 where it holds essence
// and 2 where it holds index segments; 0 in either field says the partition has none of that kind.
constexpr uint32_t kBodySID = 1;
constexpr uint32_t kIndexSID = 2;

// Values kept in writeState_. Once it is nonzero, Begin and OnSample report a failure and End
// leaves out the footer, so a half-built layout is not extended.
enum WriteState : int32_t {
    kBuildFailed = 1,
    kHeaderNotCoded = 2,
    kHeaderNotWritten = 4,
    kPartitionNotWritten = 5,
};

// Adds up the index segments of a partition together with the fillers that directly follow them; a
// filler before the first segment does not count. With a batch of 100 bytes, a filler of 50, an
// index segment of 200, a filler of 30 and a random index pack of 40, the result is 200 + 30 =
// 230.
int64_t IndexBytesAfter(Partition_Impl* partition) {
    int64_t bytes = 0;
    bool inIndex = false;
    for (auto& child : partition->Items()) {
        const int32_t type = child->TypeCode();
        if (type == kTypeIndexSegment)
            inIndex = true;
        else if (type != kTypeFiller)
            inIndex = false;
        if (inIndex) bytes += static_cast<KLVItem*>(child.Get())->GetTotalSize();
    }
    return bytes;
}
}  // namespace

void IndexerDeleter::operator()(MXF::Indexer* indexer) const {
    if (indexer != nullptr) indexer->DeletingDestroy(1);
}

// Creates a partition inside image_ and gives it the pack settings of the profile. A kag of 0
// leaves the pack's kagSize as the image set it up. The batch also depends on ancTrack_, so
// Initialise must have decided on the ancillary track first.
Ptr<Partition_Impl> MXFMULTIPLEXER::NewPartition(int32_t kind, bool closed, bool complete) {
    Ptr<Partition_Impl> partition =
        image_->NewPartition(kind, closed, complete, kMajorVersion, kMinorVersion, Labels::kOP1a);
    if (profile_->kag > 0) partition->Pack().kagSize = static_cast<uint32_t>(profile_->kag);
    // The pack's essence-container batch is the partition's first child.
    Ptr<ContainerItem> batch = NewEssenceContainerBatch();
    FillEssenceContainerBatch(static_cast<BatchArray_Impl*>(batch.Get()), *profile_,
                              ancTrack_ != 0);
    partition->AddChild(Ptr<MXFObj>(batch.Get()));
    return partition;
}

// Links a partition into the chain of offsets. The order matters: previousPartition takes
// lastPartitionOffset_ before that field moves on. With the last partition at 0 and writePosition_
// at 5000, the pack says this 5000 and previous 0, and the next partition will point back to 5000.
// writePosition_ must already stand where the partition will begin; WriteHeader, which can't meet
// that, corrects the offset afterwards.
Ptr<Partition_Impl> MXFMULTIPLEXER::NewBodyPartition(uint32_t indexSID, uint32_t bodySID) {
    Ptr<Partition_Impl> body =
        NewPartition(Partition_Impl::kBody, profile_->bodyClosed, profile_->bodyComplete);
    body->Pack().bodySID = bodySID;
    body->Pack().indexSID = indexSID;
    // The essence bytes written before this partition. A partition without essence states 0.
    body->Pack().bodyOffset = bodySID != 0 ? static_cast<uint64_t>(essenceBytes_) : 0;
    body->Pack().thisPartition = static_cast<uint64_t>(writePosition_);
    body->Pack().previousPartition = static_cast<uint64_t>(lastPartitionOffset_);
    lastPartitionOffset_ = writePosition_;
    return body;
}

// Runs both coding passes, the second only if the first succeeded. The callers read item sizes
// after this call, not before it.
bool MXFMULTIPLEXER::CodeImage() {
    return image_->ApplyCoding(true) && image_->ApplyCoding(false);
}

// Sends the coded image out with this object as the receiver, so the bytes pass through Write and
// move writePosition_ on. The written items are discarded on failure too, which keeps them out of
// the next partition.
bool MXFMULTIPLEXER::WriteImage() {
    const bool written = image_->Write(this);
    image_->DiscardWritten();
    return written;
}

// Codes and writes the header partition in one of two layouts. Without a separate body partition
// the header also carries the essence, so the random index lists the body stream at offset 0.
// Otherwise the header is listed without essence and a body partition follows it in the same
// write.
int32_t MXFMULTIPLEXER::WriteHeader() {
    // Set before the outcome is known, so that a failed header is not attempted again by a later
    // timecode sample or by End.
    headerWritten_ = true;
    randomIndexPack_ = Make<RandomIndexPack_Impl>();
    Partition_Impl* header = headerPartition_.Get();
    if (indexer_) {
        indexer_->Configure(IndexerView(*profile_), static_cast<uint8_t>(audioCount_));
        indexer_->OnPartition(header);
    }
    Ptr<Partition_Impl> body;
    if (!profile_->separateBodyPartition) {
        randomIndexPack_->AddEntry(kBodySID, 0);
    } else {
        if (profile_->kag > 0) AddFiller(header, profile_->kag);
        randomIndexPack_->AddEntry(0, 0);
        // The offset stored here is provisional: writePosition_ still stands at the start of the
        // header, whose size is known only after coding.
        body = NewBodyPartition(0, kBodySID);
        if (profile_->kag > 0) AddFiller(body.Get(), profile_->kag);
    }
    if (!CodeImage()) {
        image_->DiscardWritten();
        writeState_ = kHeaderNotCoded;
        return KelixResult::kMultiplexerInternal;
    }
    if (body) {
        // With writePosition_ at 0 and a coded header of 16384 bytes, the body starts at 16384.
        // The pack, the partition chain and the random index must all take this value.
        const int64_t at = writePosition_ + header->GetWrittenSize();
        body->Pack().thisPartition = static_cast<uint64_t>(at);
        lastPartitionOffset_ = at;
        randomIndexPack_->AddEntry(kBodySID, static_cast<uint64_t>(at));
        // The offset is in the pack, so code it again.
        CodeImage();
    }
    if (!WriteImage()) writeState_ = kHeaderNotWritten;
    // Essence is counted from here, so the bodyOffset of later partitions leaves out the header
    // bytes.
    essenceStart_ = writePosition_;
    essenceBytes_ = 0;
    return writeState_ != 0 ? KelixResult::kMultiplexerInternal : 0;
}

// Completes the header once the start address is known: adds a timecode track to the file package
// and the material package, then writes the header unless it must also wait for an edit unit.
// OnSample calls this after queueing the sample, so the same sample still reaches the edit units.
int32_t MXFMULTIPLEXER::OnFirstTimecode(std::uint32_t index, const void* data,
                                        std::uint64_t length) {
    if (static_cast<int32_t>(index) >= timecodeCount_) return 0;
    // A shorter sample carries no time address: the header then goes out
    // without a timecode track before the first edit unit.
    if (length < 4 || data == nullptr) return 0;
    const auto* bcd = static_cast<const uint8_t*>(data);
    const MuxTimecodeTrack& t = timecodeTrack_;
    // Drop-frame counting is applied at bases 30 and 60 alone. The table in TimecodeBaseOf also
    // flags rate code 4, with base 24, and that flag is ignored here.
    const bool drop = t.dropFrame && (t.timecodeBase == 30 || t.timecodeBase == 60);
    TimecodeTrackValues values;
    values.trackID = t.trackID;
    values.trackNumber = t.firstTrack;
    values.editRateNumerator = profile_->editRateNumerator;
    values.editRateDenominator = profile_->editRateDenominator;
    values.origin = t.origin;
    values.duration = profile_->duration;
    values.base = t.timecodeBase;
    values.start = TimecodeFrameCount(bcd, t.timecodeBase, drop);
    values.dropFrame = drop ? 1 : 0;
    // The running timecode starts from the same rate and frame as the track in the header, so the
    // two agree on the first address.
    runningTimecode_.SetRate(t.timecodeBase, drop);
    runningTimecode_.SetFrame(values.start);
    // File package first: the order the packages stand in the partition.
    for (int32_t kind : {Package_Impl::kSource, Package_Impl::kMaterial})
        for (auto& child : headerPartition_->Items())
            if (child->TypeCode() == kTypePackage &&
                static_cast<Package_Impl*>(child.Get())->Kind() == kind)
                AddTimecodeTrack(identifiers_, headerPartition_.Get(),
                                 static_cast<Package_Impl*>(child.Get()), values);
    // Waits for the last timecode track. Initialise caps the count at 1, so index 0 passes
    // straight through.
    if (static_cast<int32_t>(index) < timecodeCount_ - 1) return 0;
    return HeaderWaitsForEditUnit() ? 0 : WriteHeader();
}

// Builds the header metadata and writes it at once when nothing is outstanding. With a timecode
// track the header has to wait, because it states the start address that the first sample brings.
// A repeated call returns 0 and changes nothing.
std::int32_t MXFMULTIPLEXER::Begin() {
    QXLibrary::CriticalSectionGuard guard(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    if (writeState_ != 0) return KelixResult::kMultiplexerInternal;
    if (headerWritten_ || headerPartition_) return 0;
    headerPartition_ =
        image_->NewPartition(Partition_Impl::kHeader, profile_->headerClosed,
                             profile_->headerComplete, kMajorVersion, kMinorVersion, Labels::kOP1a);
    if (profile_->kag > 0) headerPartition_->Pack().kagSize = static_cast<uint32_t>(profile_->kag);
    HeaderInputs inputs;
    inputs.profile = profile_.get();
    inputs.creation = &creationTime_;
    inputs.video = &videoTrack_;
    inputs.sound = &soundTracks_;
    inputs.data = ancTrack_ ? &dataTrack_ : nullptr;
    // The language track needs two things: a profile that allows it and at least one sound track
    // that named a language in ReadAudio. A null record stands for a track that is left out.
    inputs.language = profile_->languageAllowed && language_ ? &languageTrack_ : nullptr;
    if (BuildHeaderMetadata(identifiers_, headerPartition_.Get(), inputs, indexer_) != 0) {
        // A failed build would leave a damaged file: the sink latches the
        // failure instead of exporting it as a success.
        writeState_ = kBuildFailed;
        return KelixResult::kMultiplexerInternal;
    }
    if (timecodeCount_ > 0 || HeaderWaitsForEditUnit()) return 0;
    return WriteHeader();
}

// Writes the body partition that CutBodyPartition prepared. Nothing may be written between the two
// calls: the pack received its offset at the cut, while the random index entry takes the position
// of now. The return value is a WriteState, not a result code.
int32_t MXFMULTIPLEXER::WritePendingBody() {
    pendingBody_ = 0;
    randomIndexPack_->AddEntry(kBodySID, static_cast<uint64_t>(writePosition_));
    const bool written = WriteImage();
    pendingBodyPartition_.Destroy();
    return written ? 0 : kPartitionNotWritten;
}

// Ends one body partition: writes the collected index entries in a partition of their own, if the
// profile asks for that and there are any, then codes the next body partition without writing it.
// WriteFooter can thus still drop it if no essence follows.
int32_t MXFMULTIPLEXER::CutBodyPartition() {
    int32_t state = 0;
    if (indexer_ && profile_->indexPartition && !indexer_->IsEmpty()) {
        image_->DiscardWritten();
        // It holds no essence: BodySID 0, as its random index entry says.
        Ptr<Partition_Impl> index = NewBodyPartition(kIndexSID, 0);
        indexer_->OnPartition(index.Get());
        if (CodeImage()) {
            index->Pack().indexByteCount = static_cast<uint64_t>(IndexBytesAfter(index.Get()));
            randomIndexPack_->AddEntry(0, static_cast<uint64_t>(writePosition_));
            if (!WriteImage()) state = kPartitionNotWritten;
        }
    }
    // The new body partition must be alone in the image, as the index partition has gone out or
    // been given up by now. It is created after that write so that its offset lies behind the
    // index partition.
    image_->DiscardWritten();
    pendingBodyPartition_ = NewBodyPartition(profile_->indexPartition ? 0 : kIndexSID, kBodySID);
    if (CodeImage()) pendingBody_ = 1;
    return state;
}

// Closes the file with a partition that holds any remaining index and the random index pack. When
// footerMetadata_ is set, the header partition object is used again as the footer, so the metadata
// is repeated with the final durations; otherwise a bare footer is created.
int32_t MXFMULTIPLEXER::WriteFooter() {
    image_->DiscardWritten();
    if (pendingBody_) {
        // A cut after the last edit unit leaves no empty body partition.
        lastPartitionOffset_ =
            static_cast<int64_t>(pendingBodyPartition_->Pack().previousPartition);
        pendingBody_ = 0;
        pendingBodyPartition_.Destroy();
    }
    Ptr<Partition_Impl> footer;
    if (footerMetadata_ && headerPartition_) {
        footer = headerPartition_;
        footer->SetKind(Partition_Impl::kFooter);
        footer->SetStatus(true, true);
        Ptr<MXFObj> in(footer.Get()), out;
        image_->AddItem(out, in);
        // videoSamples_ counts the pictures accepted into the queue, which is final by now.
        SetDurations(footer.Get(), videoSamples_);
    } else {
        footer = NewPartition(Partition_Impl::kFooter, true, true);
    }
    footer->Pack().bodySID = 0;
    footer->Pack().indexSID = indexer_ ? kIndexSID : 0;
    if (indexer_) {
        if (profile_->kag > 0) AddFiller(footer.Get(), profile_->kag);
        indexer_->OnPartition(footer.Get());
    }
    // The footer's own entry has to be in the random index pack before the pack is coded as the
    // footer's last child.
    randomIndexPack_->AddEntry(0, static_cast<uint64_t>(writePosition_));
    footer->AddChild(Ptr<MXFObj>(randomIndexPack_.Get()));
    if (!CodeImage()) {
        image_->DiscardWritten();
        return KelixResult::kMultiplexerInternal;
    }
    PartitionPack& pack = footer->Pack();
    pack.indexByteCount = static_cast<uint64_t>(IndexBytesAfter(footer.Get()));
    if (footerMetadata_) {
        const int64_t batch =
            footer->Items().Empty()
                ? 0
                : static_cast<KLVItem*>(footer->Items().Front().Get())->GetTotalSize();
        // What remains after the partition pack and its batch. A written size of 10000, a key of
        // 16, a length field of 4 and a batch of 100 leave 10000 - 16 - 4 - 80 - 100 = 9800. With
        // 1800 index bytes and a random index pack of 60, headerByteCount becomes 7940.
        const int64_t after =
            footer->GetWrittenSize() - footer->GetKeySize() - footer->GetLengthSize() - 80 - batch;
        pack.headerByteCount = static_cast<uint64_t>(
            after - static_cast<int64_t>(pack.indexByteCount) - randomIndexPack_->GetTotalSize());
    }
    pack.thisPartition = static_cast<uint64_t>(writePosition_);
    pack.previousPartition = static_cast<uint64_t>(lastPartitionOffset_);
    pack.footerPartition = static_cast<uint64_t>(writePosition_);
    lastPartitionOffset_ = writePosition_;
    return WriteImage() ? 0 : KelixResult::kMultiplexerInternal;
}

// Drains the queues, finishes the file and closes the output. The order matters: the remaining
// edit units come first, then a header that is still due, then the footer, and the staged rest is
// flushed before the output hears of the end. An output failure takes precedence in the returned
// code, then a multiplexing failure, then the result of the flush.
std::int32_t MXFMULTIPLEXER::End() {
    QXLibrary::CriticalSectionGuard guard(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    if (writeState_ == 0 && headerPartition_) {
        ending_ = 1;
        if (assembler_ != nullptr)
            assembler_->Assemble(*this, true);
        else
            AssembleEditUnits();
        // A timecode track that never delivered: the header still opens the file.
        if (!headerWritten_ && writeState_ == 0) WriteHeader();
        if (writeState_ == 0) TellSilence();
    }
    videoQueue_.Clear();
    for (auto& queue : audioQueues_) queue.Clear();
    for (auto& queue : timecodeQueues_) queue.Clear();
    ancQueue_.Clear();
    int32_t result = writeState_ != 0 ? FailureCode() : 0;
    if (headerWritten_ && writeState_ == 0) result = WriteFooter();
    const int32_t flushed = FlushStaging();
    // Sent on the failure paths as well, so the output learns of the end whenever the multiplexer
    // was initialised.
    output_->OnEndOfStream(KelixOutputRequest::kWrite, 0);
    if (outputFailure_ != 0) return outputResult_;
    if (result != 0) return result;
    return flushed;
}

}  // namespace MXFMux
