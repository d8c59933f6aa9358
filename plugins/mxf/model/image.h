#pragma once

#include <cstdint>

#include "plugins/mxf/model/container.h"
#include "plugins/mxf/model/partition.h"

namespace MXF {

// The file: its partitions (and whatever else was added) written one after
// the other, with no key or length of its own.
class File_Impl : public ContainerItem {
public:
    File_Impl() : ContainerItem(kTypeFile) {}
    MXF_POOLED(File_Impl, 2)

    int32_t GetKeySize() override { return 0; }
    int32_t GetLengthSize() override { return 0; }
    bool WriteLength(MXFDataSinkI*) override { return true; }
};

// A growable block of elements that text properties are gathered in.
template <class T>
class GrowBuffer_T {
public:
    GrowBuffer_T() = default;
    GrowBuffer_T(const GrowBuffer_T&) = delete;
    GrowBuffer_T& operator=(const GrowBuffer_T&) = delete;
    ~GrowBuffer_T() { delete[] data_; }

    // Appends; the capacity grows by whole growth steps until it fits.
    void Append(const T* items, uint32_t count);
    void SetLength(uint32_t length) { length_ = length < capacity_ ? length : capacity_; }
    const T* Data() const { return data_; }
    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }

private:
    T* data_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    uint32_t step_ = 256;
};

using GrowBuffer = GrowBuffer_T<uint8_t>;
using WideGrowBuffer = GrowBuffer_T<char16_t>;

// The in-memory image of an MXF file: a tree rooted in one File, and a stack
// of open containers into which items are added. A writer builds, codes and
// writes one partition at a time; a parser rebuilds a file's tree through the
// structural callbacks.
class Image_Impl : public MXFObj {
public:
    static constexpr int32_t kStackDepth = 20;

    Image_Impl();
    ~Image_Impl() override;
    MXF_POOLED(Image_Impl, 2)

    // Direct operations.
    Ptr<Partition_Impl> NewPartition(int32_t kind, bool closed, bool complete, uint16_t major,
                                     uint16_t minor, const UL& operationalPattern);
    // Full: keys and local tags for the current container's tree; otherwise
    // references are resolved within the current container.
    bool ApplyCoding(bool full);
    Ptr<File_Impl> GetFile() const;
    // Appends the item to the current container; the out handle takes it.
    void AddItem(Ptr<MXFObj>& out, Ptr<MXFObj>& in);
    bool Write(MXFDataSinkI* sink);
    // Back to an empty File for the next partition.
    void DiscardWritten();
    bool IsCoded() const { return coded_; }

    // The container stack. A push beyond the depth is refused (false); the
    // File at the bottom is never popped.
    bool PushContainer(Ptr<MXFObj>& handle);
    bool PopContainer();
    // Pops only when the current container has this type code.
    bool PopContainerOfType(int32_t type);
    void EndSet();
    int32_t StackCount() const { return count_; }
    Ptr<MXFObj> CurrentContainer() const;

    // Structural callbacks: every first argument is a stream position, which
    // the image ignores.
    void AddPartitionEssenceContainer(int32_t position, const UL& label);
    void EndPartition(int32_t position, uint64_t nextPackLength);
    void BeginPartitionEssenceContainers(int32_t position, uint32_t count);
    void EndPartitionEssenceContainers(int32_t position);
    void BeginPrimer(int32_t position);
    void EndPrimer(int32_t position);
    void BeginSet(int32_t position, uint32_t category, uint32_t keyByte);
    void EndSet(int32_t position) { EndSet(); }
    void BeginDMElement(int32_t position, uint8_t byte12, uint8_t byte13, uint8_t byte14,
                        uint8_t byte15);
    void EndDMElement(int32_t position);
    void BeginPartition(int32_t position, uint32_t kind, uint8_t status, const PartitionPack& pack);
    void BeginIndexSegment(int32_t position);
    void EndIndexSegment(int32_t position);
    // The end of an array that BeginArray-style callbacks pushed.
    void EndArray(int32_t position);

    // Options, false in this system.
    bool skipDescriptiveMetadata = false;
    bool keepIndexTables = false;

    WideGrowBuffer& WideText() { return wideText_; }
    GrowBuffer& ByteText() { return byteText_; }
    bool textGathering = false;

private:
    void AppendAndPush(Ptr<MXFObj> object);
    ContainerItem* Current() const;

    Ptr<MXFObj> stack_[kStackDepth];
    int32_t count_ = 0;
    WideGrowBuffer wideText_;
    GrowBuffer byteText_;
    bool coded_ = false;
};

}  // namespace MXF
