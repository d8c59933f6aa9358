#pragma once

#include <cstdint>

#include "formats/mxf/container.h"

namespace MXF {

// The 80 bytes of a partition pack, in host byte order; also the record a
// parser hands to BeginPartition.
struct PartitionPack {
    uint16_t majorVersion = 1;
    uint16_t minorVersion = 2;
    uint32_t kagSize = 1;
    uint64_t thisPartition = 0;
    uint64_t previousPartition = 0;
    uint64_t footerPartition = 0;
    uint64_t headerByteCount = 0;
    uint64_t indexByteCount = 0;
    uint32_t indexSID = 0;
    uint64_t bodyOffset = 0;
    uint32_t bodySID = 0;
    UL operationalPattern{};
};

// The pack as written (big-endian), and read back.
void EncodePartitionPack(const PartitionPack& pack, uint8_t out[80]);
PartitionPack DecodePartitionPack(const uint8_t in[80]);

// A partition: its pack, then everything that belongs to it in file order
// (the essence-container batch first, then primer, sets, index segments,
// fill items and edit units). Its own KLV length covers the pack and the
// batch; writing it writes the whole partition.
class Partition_Impl : public ContainerItem {
public:
    enum PartitionKind : int32_t { kHeader = 1, kBody = 2, kFooter = 3 };

    Partition_Impl(int32_t kind, bool closed, bool complete, uint16_t major, uint16_t minor,
                   const UL& operationalPattern);
    MXF_POOLED(Partition_Impl, 4)

    bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) override;
    bool ResolveReferences(ContainerItem* partition) override;
    int32_t GetLengthSize() override;
    int64_t GetValueSize() override;
    bool WriteKey(MXFDataSinkI* sink) override;
    bool WriteValue(MXFDataSinkI* sink) override;

    // Bytes the whole partition takes in the file: key, length, pack and
    // every child.
    int64_t GetWrittenSize();
    // The 16-byte key: kind and status in bytes 13 and 14.
    UL Key() const;
    // A BER length of this many bytes instead of the minimal form (0), as
    // some writers give every pack.
    void SetFixedLengthSize(int32_t size) { fixedLengthSize_ = size; }

    int32_t Kind() const { return kind_; }
    // A partition written again under another kind (a header's metadata
    // repeated in the footer).
    void SetKind(int32_t kind) { kind_ = kind; }
    bool Closed() const { return closed_; }
    bool Complete() const { return complete_; }
    void SetStatus(bool closed, bool complete);
    PartitionPack& Pack() { return pack_; }
    const PartitionPack& Pack() const { return pack_; }

private:
    int32_t kind_;
    bool closed_;
    bool complete_;
    PartitionPack pack_;
    int32_t fixedLengthSize_ = 0;
};

// The essence-container batch of a partition (or a preface).
Ptr<ContainerItem> NewEssenceContainerBatch();
// Appends a label to such a batch.
void AddEssenceContainerLabel(ContainerItem* batch, const UL& label);

}  // namespace MXF
