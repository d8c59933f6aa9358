// The fragmented-MP4 box reader over arbitrary segment bytes: the tree is built,
// every field reader and record is read back, and the tree is torn down. Reads
// must stay inside the segment whatever the sizes and counts claim.
// fuzz-links: formats_mp4
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "formats/mp4/mp4_box.h"

namespace {

std::uint64_t Sink(std::uint64_t value) {
    static volatile std::uint64_t sink;
    sink = sink + value;
    return value;
}

void Visit(const HLS::BaseBox* box) {
    for (std::uint64_t at = 0; at < 96; at += 4) Sink(box->U32(at) + box->U64(at) + box->U16(at));
    if (auto* trun = dynamic_cast<const HLS::TrackRunBox*>(box)) {
        // Every record the run carries (the parse checked they fit the box); the one past
        // the end must read as 0. A run without records has nothing to read.
        const std::uint32_t count = trun->RecordSize() != 0 ? trun->SampleCount() : 0;
        for (std::uint32_t i = 0; i < count; ++i)
            Sink(trun->SampleDuration(i) + trun->SampleSize(i) + trun->SampleFlags(i) +
                 static_cast<std::uint32_t>(trun->SampleCompositionTimeOffset(i)));
        const std::uint32_t past = trun->SampleCount();
        if (past != 0xFFFFFFFFu &&
            (trun->SampleDuration(past) | trun->SampleSize(past) | trun->SampleFlags(past)) != 0)
            std::abort();
    } else if (auto* tfhd = dynamic_cast<const HLS::TrackFragmentHeaderBox*>(box)) {
        Sink(tfhd->BaseDataOffset() + tfhd->SampleDescriptionIndex() +
             tfhd->DefaultSampleDuration() + tfhd->DefaultSampleSize() +
             tfhd->DefaultSampleFlags());
    } else if (auto* esds = dynamic_cast<const HLS::ExtendedSampleDescriptionBox*>(box)) {
        const std::uint8_t* info = esds->DecoderSpecificInfo();
        for (std::uint32_t i = 0; info && i < esds->DecoderSpecificInfoLength(); ++i) Sink(info[i]);
    } else if (auto* avcc = dynamic_cast<const HLS::AVCCBox*>(box)) {
        // Walk both lists: every entry was checked to lie inside the box.
        const std::uint8_t* lists[2] = {avcc->SpsList(), avcc->PpsList()};
        const int counts[2] = {avcc->SpsCount(), avcc->PpsCount()};
        for (int l = 0; l < 2; ++l) {
            const std::uint8_t* at = lists[l];
            for (int i = 0; at && i < counts[l]; ++i) {
                const int length = at[0] << 8 | at[1];
                if (length) Sink(at[2] + at[1 + length]);
                at += 2 + length;
            }
        }
    } else if (auto* tkhd = dynamic_cast<const HLS::TrackHeaderBox*>(box)) {
        for (int i = 0; i < 9; ++i) Sink(tkhd->Matrix(i));
    }
    for (auto* child = box->FirstChild(); child; child = child->NextSibling()) {
        if (child->Parent() != box) std::abort();
        Visit(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto* root = new HLS::Fragment(data, size);
    root->Parse();
    Visit(root);
    delete root;
    return 0;
}
