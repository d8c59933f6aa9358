#pragma once
// Small fragmented-MP4 sections built byte by byte for the stream-manager and inspector
// tests: an initialisation section (tkhd, mdhd, avc1 with avcC, or mp4a) and media
// segments (moof with tfhd, tfdt and trun, then mdat), plus the playlist naming them.
#include <cstdint>
#include <string>
#include <vector>

namespace mp4test {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes Box(const char* type, const Bytes& body) {
    Bytes out;
    Put(out, body.size() + 8, 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes FullBox(const char* type, int version, std::uint32_t flags, const Bytes& fields) {
    Bytes body;
    Put(body, static_cast<std::uint64_t>(version) << 24 | flags, 4);
    body.insert(body.end(), fields.begin(), fields.end());
    return Box(type, body);
}

struct Matrix {
    std::int32_t a = 0x10000, b = 0, c = 0, d = 0x10000;
};

inline Bytes Tkhd(std::uint32_t width, std::uint32_t height, Matrix m = {}) {
    Bytes f(20, 0);  // times, track_ID, reserved, duration
    f[11] = 1;
    Put(f, 0, 8);  // reserved
    Put(f, 0, 8);  // layer, alternate group, volume, reserved
    const std::int64_t values[9] = {m.a, m.b, 0, m.c, m.d, 0, 0, 0, 0x40000000};
    for (std::int64_t v : values) Put(f, static_cast<std::uint32_t>(v), 4);
    Put(f, std::uint64_t{width} << 16, 4);
    Put(f, std::uint64_t{height} << 16, 4);
    return FullBox("tkhd", 0, 3, f);
}

inline Bytes Mdhd(std::uint32_t timescale) {
    Bytes f;
    Put(f, 0, 8);
    Put(f, timescale, 4);
    Put(f, 0, 4);
    Put(f, 0x55C40000, 4);  // language, pre_defined
    return FullBox("mdhd", 0, 0, f);
}

// avcC with one SPS and one PPS and NAL length fields of `length_size` bytes.
inline Bytes AvcC(int length_size, const Bytes& sps, const Bytes& pps) {
    Bytes b = {1,  sps.size() > 1 ? sps[1] : std::uint8_t(66),          0,
               30, static_cast<std::uint8_t>(0xFC | (length_size - 1)), 0xE1};
    Put(b, sps.size(), 2);
    b.insert(b.end(), sps.begin(), sps.end());
    b.push_back(1);
    Put(b, pps.size(), 2);
    b.insert(b.end(), pps.begin(), pps.end());
    return Box("avcC", b);
}

inline Bytes Avc1(std::uint16_t width, std::uint16_t height, const Bytes& children) {
    Bytes b(24, 0);
    b[7] = 1;  // data_reference_index
    Put(b, width, 2);
    Put(b, height, 2);
    b.resize(78, 0);
    b.insert(b.end(), children.begin(), children.end());
    return Box("avc1", b);
}

inline Bytes Init(std::uint32_t timescale, const Bytes& sample_entry, const Bytes& tkhd,
                  bool with_mdhd = true) {
    Bytes stsd_fields;
    Put(stsd_fields, 1, 4);
    stsd_fields.insert(stsd_fields.end(), sample_entry.begin(), sample_entry.end());
    const Bytes stbl = Box("stbl", FullBox("stsd", 0, 0, stsd_fields));
    const Bytes mdia = Box("mdia", Cat({with_mdhd ? Mdhd(timescale) : Bytes{}, Box("minf", stbl)}));
    return Cat({Box("ftyp", {'i', 's', 'o', '5', 0, 0, 0, 0}),
                Box("moov", Box("trak", Cat({tkhd, mdia})))});
}

struct Edit {
    std::uint64_t duration;   // movie timescale
    std::int64_t media_time;  // -1: an empty edit
};

inline Bytes Elst(int version, std::initializer_list<Edit> entries) {
    Bytes f;
    Put(f, entries.size(), 4);
    for (const Edit& e : entries) {
        Put(f, e.duration, version == 1 ? 8 : 4);
        Put(f, static_cast<std::uint64_t>(e.media_time), version == 1 ? 8 : 4);
        Put(f, 0x00010000, 4);
    }
    return FullBox("elst", version, 0, f);
}

inline Bytes Mvhd(std::uint32_t timescale) {
    Bytes f(8, 0);
    Put(f, timescale, 4);
    Put(f, 0, 4);
    return FullBox("mvhd", 0, 0, f);
}

inline Bytes Hdlr(const char* type) {
    Bytes f(4, 0);
    f.insert(f.end(), type, type + 4);
    f.resize(f.size() + 13, 0);
    return FullBox("hdlr", 0, 0, f);
}

// An AAC sample entry: 16-bit, 48000 Hz, the channelcount given and an esds whose
// decoder-specific information is `config`.
inline Bytes Mp4a(std::uint16_t channelcount, const Bytes& config) {
    Bytes b(28, 0);
    b[7] = 1;  // data_reference_index
    b[16] = static_cast<std::uint8_t>(channelcount >> 8);
    b[17] = static_cast<std::uint8_t>(channelcount);
    b[19] = 16;
    b[24] = 0xBB;  // 48000.0 in 16.16
    b[25] = 0x80;
    Bytes dcd = {0x40, 0x15};
    dcd.resize(13, 0);
    dcd.push_back(0x05);
    dcd.push_back(static_cast<std::uint8_t>(config.size()));
    dcd.insert(dcd.end(), config.begin(), config.end());
    Bytes es = {0, 1, 0, 0x04, static_cast<std::uint8_t>(dcd.size())};
    es.insert(es.end(), dcd.begin(), dcd.end());
    Bytes esds = {0x03, static_cast<std::uint8_t>(es.size())};
    esds.insert(esds.end(), es.begin(), es.end());
    const Bytes child = FullBox("esds", 0, 0, esds);
    b.insert(b.end(), child.begin(), child.end());
    return Box("mp4a", b);
}

// An initialisation section with mvhd (timescale 1000) and one trak of the handler:
// its edit list (none when empty), mdhd and the sample entry.
inline Bytes TrackInit(const char* handler, std::uint32_t timescale, const Bytes& sample_entry,
                       const Bytes& elst) {
    Bytes stsd_fields;
    Put(stsd_fields, 1, 4);
    stsd_fields.insert(stsd_fields.end(), sample_entry.begin(), sample_entry.end());
    const Bytes stbl = Box("stbl", FullBox("stsd", 0, 0, stsd_fields));
    const Bytes mdia = Box("mdia", Cat({Mdhd(timescale), Hdlr(handler), Box("minf", stbl)}));
    const Bytes edts = elst.empty() ? Bytes{} : Box("edts", elst);
    return Cat({Box("ftyp", {'i', 's', 'o', '5', 0, 0, 0, 0}),
                Box("moov", Cat({Mvhd(1000), Box("trak", Cat({edts, mdia}))}))});
}

struct Sample {
    Bytes data;
    std::uint32_t duration = 0;  // in the run when the run has durations
    std::uint32_t flags = 0;     // in the run when the run has flags
    std::int32_t composition = 0;  // in the run when the run has composition offsets
};

struct Fragment {
    std::uint64_t decode_time = 0;
    bool has_tfdt = true;
    std::uint32_t default_duration = 0;  // 0: none in tfhd
    std::uint32_t default_size = 0;      // 0: none in tfhd
    std::uint32_t default_flags = 0;     // 0: none in tfhd
    bool run_durations = false;
    bool run_sizes = true;
    bool run_flags = false;
    bool run_compositions = false;
    std::uint32_t first_flags = 0;       // the run's first-sample flags, 0: none
    std::int64_t data_offset_shift = 0;  // moves the run's data offset
    std::vector<Sample> samples;
    Bytes prefix;  // boxes before the moof (styp, sidx)
};

// moof + mdat; the run's data offset points at the mdat's body.
inline Bytes Segment(const Fragment& f) {
    const std::uint32_t tfhd_flags = 0x20000 | (f.default_duration ? 0x8 : 0) |
                                     (f.default_size ? 0x10 : 0) | (f.default_flags ? 0x20 : 0);
    Bytes tfhd_fields;
    Put(tfhd_fields, 1, 4);
    if (f.default_duration) Put(tfhd_fields, f.default_duration, 4);
    if (f.default_size) Put(tfhd_fields, f.default_size, 4);
    if (f.default_flags) Put(tfhd_fields, f.default_flags, 4);
    Bytes tfdt_fields;
    Put(tfdt_fields, f.decode_time, 8);
    const std::uint32_t run_flags = 0x1 | (f.first_flags ? 0x4 : 0) |
                                    (f.run_durations ? 0x100 : 0) | (f.run_sizes ? 0x200 : 0) |
                                    (f.run_flags ? 0x400 : 0) | (f.run_compositions ? 0x800 : 0);
    Bytes data;
    for (const Sample& s : f.samples) data.insert(data.end(), s.data.begin(), s.data.end());
    auto build = [&](std::int64_t offset) {
        Bytes run;
        Put(run, f.samples.size(), 4);
        Put(run, static_cast<std::uint32_t>(offset), 4);
        if (f.first_flags) Put(run, f.first_flags, 4);
        for (const Sample& s : f.samples) {
            if (f.run_durations) Put(run, s.duration, 4);
            if (f.run_sizes) Put(run, s.data.size(), 4);
            if (f.run_flags) Put(run, s.flags, 4);
            if (f.run_compositions) Put(run, static_cast<std::uint32_t>(s.composition), 4);
        }
        return Box("moof",
                   Box("traf", Cat({FullBox("tfhd", 0, tfhd_flags, tfhd_fields),
                                    f.has_tfdt ? FullBox("tfdt", 1, 0, tfdt_fields) : Bytes{},
                                    FullBox("trun", 0, run_flags, run)})));
    };
    const std::size_t moof_size = build(0).size();
    return Cat({f.prefix, build(static_cast<std::int64_t>(moof_size) + 8 + f.data_offset_shift),
                Box("mdat", data)});
}

// A sample of NAL units with length fields of `length_size` bytes.
inline Bytes Nals(std::initializer_list<Bytes> units, int length_size = 4) {
    Bytes out;
    for (const Bytes& unit : units) {
        Put(out, unit.size(), length_size);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// A VOD media playlist over init.mp4 and s<i>.m4s.
inline std::string Playlist(const std::vector<double>& durations, double target = 2) {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:" +
                       std::to_string(static_cast<int>(target)) +
                       "\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MAP:URI=\"init.mp4\"\n";
    for (std::size_t i = 0; i < durations.size(); ++i) {
        text += "#EXTINF:" + std::to_string(durations[i]) + ",\ns" + std::to_string(i) + ".m4s\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}

}  // namespace mp4test
