// The boxes one track writes below "trak" and "mvex", and its "tfhd" and
// "tfra": handler boxes in the QuickTime component form.
#include <cstring>

#include "plugins/fmp4/track_info.h"

namespace QT {

namespace {

// Multiplies g by p as long as the product divides both numbers, and tries the same p again so
// that repeated factors count. For 1920 and 1440 g goes 2, 4, 8, 16, 32, then 96 with p = 3 and
// 480 with p = 5, where 2400 ends the loop. If either number is 0 the loop never runs and the
// result is 1.
std::uint32_t Gcd(std::uint32_t a, std::uint32_t b) {
    // Trial division, so that the result matches for every pair.
    const std::uint32_t smaller = a < b ? a : b;
    // 64 bits wide, so that g * p cannot wrap for any pair of 32-bit inputs and the loop comes to
    // an end.
    std::uint64_t g = 1, p = 2;
    while (g * p <= smaller) {
        if (a % (g * p) == 0 && b % (g * p) == 0)
            g *= p;
        else
            ++p;
    }
    return static_cast<std::uint32_t>(g);
}

// The 33 fixed bytes are the box header (8), six 4-byte fields (24) and the length byte of the
// name. "Apple Video Media Handler" has 25 characters, so its box takes 58. The name must stay
// within 255 characters to fit that length byte.
std::uint32_t HandlerBox(BoxBuffer* out, bool measureOnly, const char* type, const char* subtype,
                         const char* maker, std::uint32_t componentFlags, const char* name) {
    const auto length = static_cast<std::uint32_t>(std::strlen(name));
    return LeafBox(out, measureOnly, "hdlr", 33 + length, [&](BoxFields& f) {
        f.U32(0).Tag(type).Tag(subtype).Tag(maker).U32(componentFlags).U32(0x00000001);
        f.U8(length).Bytes(name, length);
    });
}

}  // namespace

// The same lambdas serve the measuring and the writing pass, so every decision in them must come
// out alike both times. The media box goes through a stored writer, which lets video and sound
// share this method.
std::uint32_t TRACKINFO_BASE::WriteTrak(bool measureOnly) {
    return ContainerBox(
        header_, measureOnly, "trak", [&](bool m) { return WriteTrackHeader(m); },
        [&](bool m) {
            // A child that returns 0 takes no room in its parent. The suffix matters: a plain 0
            // would give the lambda two different return types.
            if (!HasEditList()) return 0u;
            return ContainerBox(header_, m, "edts", [&](bool mm) { return WriteEditList(mm); });
        },
        [&](bool m) { return Call(mediaBox, m); });
}

std::uint32_t TRACKINFO_BASE::WriteMediaVideo(bool measureOnly) {
    return ContainerBox(
        header_, measureOnly, "mdia", [&](bool m) { return WriteMediaHeader(m); },
        [&](bool m) { return WriteMediaHandler(m); },
        [&](bool m) { return WriteMediaInfoVideo(m); });
}

std::uint32_t TRACKINFO_BASE::WriteMediaAudio(bool measureOnly) {
    return ContainerBox(
        header_, measureOnly, "mdia", [&](bool m) { return WriteMediaHeader(m); },
        [&](bool m) { return WriteMediaHandler(m); },
        [&](bool m) { return WriteMediaInfoAudio(m); });
}

// Any kind other than video is labelled as sound.
std::uint32_t TRACKINFO_BASE::WriteMediaHandler(bool measureOnly) {
    const bool video = constants.kind == kVideoTrack;
    return HandlerBox(header_, measureOnly, "mhlr", video ? "vide" : "soun", manufacturer,
                      0x10000000,
                      video ? "Apple Video Media Handler" : "Apple Sound Media Handler");
}

// The subtype is the same dataReferenceType that WriteDataInfo puts into "dref", so the handler
// and the reference it serves agree.
std::uint32_t TRACKINFO_BASE::WriteDataHandler(bool measureOnly) {
    return HandlerBox(header_, measureOnly, "dhlr", dataReferenceType, manufacturer, 0x10000001,
                      dataHandlerName);
}

std::uint32_t TRACKINFO_BASE::WriteMediaInfoVideo(bool measureOnly) {
    return ContainerBox(
        header_, measureOnly, "minf",
        [&](bool m) {
            // 8 bytes of box header, the version and flags word, then four 16-bit values for the
            // graphics mode and its colour: 8 + 4 + 8 = 20.
            return LeafBox(header_, m, "vmhd", 20, [](BoxFields& f) {
                f.U32(0x000001).U16(0x0040).U16(0x8000).U16(0x8000).U16(0x8000);
            });
        },
        [&](bool m) { return WriteDataHandler(m); },
        [&](bool m) { return Call(dataInformation, m); },
        [&](bool m) { return WriteSampleTable(m); });
}

std::uint32_t TRACKINFO_BASE::WriteMediaInfoAudio(bool measureOnly) {
    return ContainerBox(
        header_, measureOnly, "minf",
        [&](bool m) { return LeafBox(header_, m, "smhd", 16, [](BoxFields& f) { f.U32(0); }); },
        [&](bool m) { return WriteDataHandler(m); },
        [&](bool m) { return Call(dataInformation, m); },
        [&](bool m) { return WriteSampleTable(m); });
}

// Written as one leaf although "dinf" is a container, since the sizes of its contents are fixed: 8
// + 28, where "dref" is 16 bytes of header and count and one entry of 12. Flag 1 in the entry says
// that the media is in the same file.
std::uint32_t TRACKINFO_BASE::WriteDataInfo(bool measureOnly) {
    return LeafBox(header_, measureOnly, "dinf", 36, [&](BoxFields& f) {
        f.U32(28).Tag("dref").U32(0).U32(1);
        f.U32(12).Tag(dataReferenceType).U32(0x000001);
    });
}

// Two children can drop out by returning 0: the composition offsets and the sync samples. The
// description, times, chunk map, sizes and offsets go through stored writers, so which form they
// take is settled before this runs.
std::uint32_t TRACKINFO_BASE::WriteSampleTable(bool measureOnly) {
    return ContainerBox(
        header_, measureOnly, "stbl", [&](bool m) { return Call(sampleDescription, m); },
        [&](bool m) { return Call(timeToSample, m); },
        [&](bool m) { return WriteCompositionOffsets(m); },
        [&](bool m) { return WriteSyncSamples(m); }, [&](bool m) { return Call(sampleToChunk, m); },
        [&](bool m) { return Call(sampleSizesWriter, m); },
        [&](bool m) { return Call(chunkOffsets, m); });
}

// Exactly 10 bytes are read from `compressor`, so it must have at least that many characters, and
// a longer name would be cut.
std::uint32_t TRACKINFO_BASE::WriteVideoSampleEntry(bool measureOnly, const char* type,
                                                    const char* compressor, Writer configuration) {
    // stsd header (16) around one entry of 86 bytes, its configuration box
    // and "pasp".
    auto entry = [&](bool m) {
        std::uint8_t* at = nullptr;
        // The room for the fixed fields is claimed before the child boxes are written, so that the
        // children land behind it. The fields are filled in afterwards, because only then is the
        // total size known.
        if (!m && (at = header_->Reserve(86)) == nullptr) return 0u;
        const std::uint32_t size = 86 + Call(configuration, m) + WritePixelAspect(m);
        if (!m) {
            BoxFields f(at);
            f.U32(size).Tag(type).Skip(6).U16(1).Skip(16);
            // The two 0x00480000 are 72 dpi in 16.16 fixed point.
            f.U16(stream.width).U16(stream.height).U32(0x00480000).U32(0x00480000).U32(0);
            // The name field is 32 bytes: the length byte, 10 characters and 21 skipped. Depth 24
            // and 0xFFFF for no colour table complete the 86.
            f.U16(1).U8(10).Bytes(compressor, 10).Skip(21).U16(0x0018).U16(0xFFFF);
        }
        return size;
    };
    std::uint8_t* at = nullptr;
    // The outer header follows the same pattern, reserved first and filled last, as its size
    // includes the entry and the children of the entry.
    if (!measureOnly && (at = header_->Reserve(16)) == nullptr) return 0;
    const std::uint32_t size = 16 + entry(measureOnly);
    if (!measureOnly) BoxFields(at).U32(size).Tag("stsd").U32(0).U32(1);
    return size;
}

std::uint32_t TRACKINFO_BASE::WriteSampleDescriptionAvc(bool measureOnly) {
    return WriteVideoSampleEntry(measureOnly, "avc1", "AVC Coding",
                                 &TRACKINFO_BASE::WriteAvcConfiguration);
}

std::uint32_t TRACKINFO_BASE::WriteSampleDescriptionAv1(bool measureOnly) {
    return WriteVideoSampleEntry(measureOnly, "av01", "AOM Coding",
                                 &TRACKINFO_BASE::WriteAv1Configuration);
}

std::uint32_t TRACKINFO_BASE::WriteAvcConfiguration(bool measureOnly) {
    const std::vector<std::uint8_t>& sps = Sps();
    const std::vector<std::uint8_t>& pps = Pps();
    const auto s = static_cast<std::uint32_t>(sps.size()),
               p = static_cast<std::uint32_t>(pps.size());
    // 8 bytes of box header and 7 that are always there; each set present adds a 2-byte length and
    // its own bytes. An SPS of 6 bytes and a PPS of 4 would give 15 + 8 + 6 = 29.
    const std::uint32_t size = 15 + (s > 0 ? 2 + s : 0) + (p > 0 ? 2 + p : 0);
    return LeafBox(header_, measureOnly, "avcC", size, [&](BoxFields& f) {
        // Profile, compatibility and level are bytes 1 to 3 of the SPS, right after its unit
        // header, so at least 4 bytes are needed to read them.
        const bool full = s >= 4;
        f.U8(1).U8(full ? sps[1] : 0x42).U8(full ? sps[2] : 0x00).U8(full ? sps[3] : 0x1E);
        // The low two bits of 0xFF mean 4-byte unit lengths, which must match the prefixes in the
        // samples. 0xE1 is three reserved bits and a count of one SPS; 0xE0 counts none.
        f.U8(0xFF).U8(s > 0 ? 0xE1 : 0xE0);
        if (s > 0) f.U16(s).Bytes(sps.data(), s);
        f.U8(p > 0 ? 1 : 0);
        if (p > 0) f.U16(p).Bytes(pps.data(), p);
    });
}

// The private data is copied as it is, so it has to be the complete content of the box already.
// Without any, the box is a bare header of 8 bytes.
std::uint32_t TRACKINFO_BASE::WriteAv1Configuration(bool measureOnly) {
    const auto n = static_cast<std::uint32_t>(privateData.size());
    return LeafBox(header_, measureOnly, "av1C", 8 + n,
                   [&](BoxFields& f) { f.Bytes(privateData.data(), n); });
}

std::uint32_t TRACKINFO_BASE::WritePixelAspect(bool measureOnly) {
    std::uint32_t h = stream.aspectX, v = stream.aspectY;
    // Without an explicit aspect the pixel shape is display width to stored width; heights play no
    // part. Equal widths mean square pixels and no box, whereas an explicit 1:1 is still written.
    if (!stream.aspectDefined) {
        h = stream.displayWidth;
        v = stream.width;
        if (h == v) return 0;
    }
    // A ratio with a zero in it has no meaning, so the box is left out.
    if (h == 0 || v == 0) return 0;
    const std::uint32_t g = Gcd(h, v);
    return LeafBox(header_, measureOnly, "pasp", 16,
                   [&](BoxFields& f) { f.U32(h / g).U32(v / g); });
}

std::uint32_t TRACKINFO_BASE::WriteSampleDescriptionAac(bool measureOnly) {
    // 91 = 8 bytes of box header + 8 of version and count + the entry of 75. All sizes below are
    // constants, so a field added to the entry changes this one, the 75 and possibly the 39 as
    // well.
    return LeafBox(header_, measureOnly, "stsd", 91, [&](BoxFields& f) {
        const auto rate = static_cast<std::uint32_t>(stream.sampleRate);
        const auto bitRate = static_cast<std::uint32_t>(stream.bitRate);
        f.U32(0).U32(1);
        f.U32(75).Tag("mp4a").Skip(6).U16(1).Skip(8);
        // The rate is 16.16 fixed point, so 44100 becomes 0xAC440000; the upper half has room for
        // rates up to 65,535.
        f.U16(static_cast<std::uint32_t>(stream.channels)).U16(16).U16(0).U16(0).U32(rate << 16);
        f.U32(39).Tag("esds").U32(0);
        // Each length counts what follows it, nested descriptors included: 0x19 (25) is 3 bytes of
        // its own, 19 for the decoder descriptor and 3 for the last one.
        f.U8(0x03).U8(0x19).U16(0x0040).U8(0x10);
        // 0x11 (17) is 13 bytes of fields and the 4 of the descriptor on the next line. One bit
        // rate serves as both maximum and average.
        f.U8(0x04).U8(0x11).U8(0x40).U8(0x15).U24(0x000600).U32(bitRate).U32(bitRate);
        f.U8(0x05).U8(0x02).U16(AudioSpecificConfig(stream.sampleRate, stream.channels));
        f.U8(0x06).U8(0x01).U8(0x02);
    });
}

std::uint32_t TRACKINFO_BASE::WriteCompositionOffsets(bool measureOnly) {
    if (!compositionUsed) return 0;
    std::vector<std::pair<std::uint32_t, std::int64_t>> runs;
    // Equal neighbours merge into one run: offsets 0, 0, 512 become (2, 0) and (1, 512).
    for (std::int64_t c : compositionOffsets) {
        if (!runs.empty() && runs.back().second == c)
            ++runs.back().first;
        else
            runs.emplace_back(1, c);
    }
    // compositionRepeats must be the number of offsets equal to the one before them. In the
    // example above that is 1, so 3 - 1 = 2 runs are expected; if the counts disagree, no box is
    // written.
    const std::size_t predicted = compositionOffsets.size() - compositionRepeats;
    if (runs.size() != predicted) return 0;
    const auto n = static_cast<std::uint32_t>(runs.size());
    return LeafBox(header_, measureOnly, "ctts", 16 + 8 * n, [&](BoxFields& f) {
        f.U32(0).U32(n);
        for (const auto& run : runs) f.U32(run.first).U32(static_cast<std::uint32_t>(run.second));
    });
}

std::uint32_t TRACKINFO_BASE::WriteSyncSamples(bool measureOnly) {
    // Readers take a missing "stss" to mean that every sample is a sync sample.
    if (syncSamples.empty()) return 0;
    const auto n = static_cast<std::uint32_t>(syncSamples.size());
    return LeafBox(header_, measureOnly, "stss", 16 + 4 * n, [&](BoxFields& f) {
        f.U32(0).U32(n);
        for (std::int32_t s : syncSamples) f.U32(static_cast<std::uint32_t>(s));
    });
}

// A single entry of 12 bytes covers all chunks: from chunk 1 on, one sample per chunk, description
// 1. That holds because WriteChunkOffsets lists an offset for each sample.
std::uint32_t TRACKINFO_BASE::WriteSampleToChunk(bool measureOnly) {
    return LeafBox(header_, measureOnly, "stsc", emptyMark ? 16 : 28, [&](BoxFields& f) {
        f.U32(0).U32(emptyMark ? 0 : 1);
        if (!emptyMark) f.U32(1).U32(1).U32(1);
    });
}

std::uint32_t TRACKINFO_BASE::WriteSampleSizes(bool measureOnly) {
    const auto n = static_cast<std::uint32_t>(sizes.size());
    return LeafBox(header_, measureOnly, "stsz", 20 + 4 * n, [&](BoxFields& f) {
        // The second zero is the common sample size; being 0, it tells readers to use the table
        // that follows.
        f.U32(0).U32(0).U32(n);
        for (std::int32_t s : sizes) f.U32(static_cast<std::uint32_t>(s));
    });
}

// Entries are 32 bits wide, which covers offsets below 4 GiB.
std::uint32_t TRACKINFO_BASE::WriteChunkOffsets(bool measureOnly) {
    const auto n = static_cast<std::uint32_t>(sampleOffsets.size());
    return LeafBox(header_, measureOnly, "stco", 16 + 4 * n, [&](BoxFields& f) {
        f.U32(0).U32(n);
        for (std::int64_t o : sampleOffsets) f.U32(static_cast<std::uint32_t>(o));
    });
}

// Only the description index gets a default of 1. Duration, size and flags default to 0, and
// WriteTrackFragmentHeader can override them for a fragment.
std::uint32_t TRACKINFO_BASE::WriteTrackExtends(bool measureOnly) {
    return LeafBox(header_, measureOnly, "trex", 32, [&](BoxFields& f) {
        f.U32(0).U32(constants.trackId).U32(1).U32(0).U32(0).U32(0);
    });
}

std::uint32_t TRACKINFO_BASE::WriteTrackFragmentHeader(bool measureOnly,
                                                       std::uint32_t defaultDuration,
                                                       bool hasDefaultDuration,
                                                       std::uint32_t defaultSize,
                                                       bool hasDefaultSize, bool hasDefaultFlags) {
    const bool hls = constants.hls;
    // HLS mode counts offsets from the start of the "moof" and stores no base; otherwise an
    // absolute 8-byte base is written. That is the difference between 16 and 24 bytes below.
    std::uint32_t flags = hls ? 0x020000 : 0x000001;
    if (hasDefaultDuration) flags |= 0x000008;
    if (hasDefaultSize) flags |= 0x000010;
    if (hasDefaultFlags) flags |= 0x000020;
    const std::uint32_t size =
        (hls ? 16 : 24) + 4 * (hasDefaultDuration + hasDefaultSize + hasDefaultFlags);
    return LeafBox(header_, measureOnly, "tfhd", size, [&](BoxFields& f) {
        f.U32(flags).U32(constants.trackId);
        if (!hls) f.U64(static_cast<std::uint64_t>(baseDataOffset));
        if (hasDefaultDuration) f.U32(defaultDuration);
        if (hasDefaultSize) f.U32(defaultSize);
        // Zero leaves the non-sync bit clear, so samples that rely on this default count as sync
        // samples.
        if (hasDefaultFlags) f.U32(0);
    });
}

std::uint32_t TRACKINFO_BASE::WriteFragmentRandomAccess(bool measureOnly) {
    std::uint64_t largestOffset = 0, largestTime = 0;
    std::uint32_t largestNumber = 0;
    // The widths apply to the whole table, so the largest values have to be known before the size
    // can be computed.
    for (const FRAGMENTRECORD& r : fragmentIndex) {
        if (r.moofOffset > largestOffset) largestOffset = r.moofOffset;
        if (r.decodeTime > largestTime) largestTime = r.decodeTime;
        if (r.sampleNumber > largestNumber) largestNumber = r.sampleNumber;
    }
    // The version sets the width of time and offset together: one value above 32 bits in either
    // makes both 8 bytes.
    const bool wide = largestOffset > 0xFFFFFFFFull || largestTime > 0xFFFFFFFFull;
    const int field = wide ? 8 : 4;
    // Widened before the addition: in 32 bits 0xFFFFFFFF + 1 would wrap to 0 and select a one-byte
    // field.
    const std::uint64_t limit = static_cast<std::uint64_t>(largestNumber) + 1;
    const int numberWidth = limit <= 0xFF ? 1 : limit <= 0xFFFF ? 2 : limit <= 0xFFFFFF ? 3 : 4;
    const auto count = static_cast<std::uint32_t>(fragmentIndex.size());
    // Two entries with 4-byte fields and one-byte numbers take 24 + 2 * 11 = 46 bytes; an empty
    // index leaves just the 24.
    const std::uint32_t size = 24 + count * (2 * field + 2 + numberWidth);
    return LeafBox(header_, measureOnly, "tfra", size, [&](BoxFields& f) {
        f.U8(wide ? 1 : 0).U24(0).U32(constants.trackId);
        // The lowest two bits hold the sample number width minus one. The pairs above them stay 0,
        // meaning one byte each for the track fragment and run numbers, as the two U8 calls below
        // write them.
        f.U32(static_cast<std::uint32_t>(numberWidth - 1)).U32(count);
        for (const FRAGMENTRECORD& r : fragmentIndex) {
            // Each entry points to the first run of the first track fragment in its "moof".
            f.Uint(r.decodeTime, field).Uint(r.moofOffset, field).U8(1).U8(1);
            f.Uint(r.sampleNumber, numberWidth);
        }
    });
}

}  // namespace QT
