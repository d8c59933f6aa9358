#pragma once
// Fragmented-MP4 files rewritten box by box in the tests, into layouts ISO BMFF allows
// that the writers at hand do not make: tracks renumbered (the init's tkhd and trex, the
// segments' tfhd), a track's run split in two (the later one with or without its own data
// offset), and runs without data offsets under an explicit base data offset. The data the
// runs name stays where it is in the mdat; every offset is written again for the new
// sizes.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fragtest {

inline std::uint64_t Be(const std::string& s, std::size_t at, int bytes) {
    if (at + std::size_t(bytes) > s.size()) throw std::runtime_error("a field past its box");
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | std::uint8_t(s[at + std::size_t(i)]);
    return v;
}

inline std::string PutBe(std::uint64_t v, int bytes) {
    std::string out(std::size_t(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[std::size_t(i)] = char(v & 0xFF);
    return out;
}

inline void SetBe(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
    s.replace(at, std::size_t(bytes), PutBe(v, bytes));
}

struct Box {
    std::string type;
    std::string body;  // a leaf's bytes after its header
    std::vector<Box> children;
    bool container = false;
    // A trun's data, as an absolute place in the original file (-1: none), and how its
    // offset is written: from the moof, from the traf's explicit base, or not at all.
    std::int64_t data_at = -1;
    enum class Offset { kFromMoof, kFromBase, kNone } offset = Offset::kFromMoof;
};

inline bool IsContainer(const std::string& type) {
    for (const char* t : {"moov", "trak", "mdia", "minf", "stbl", "mvex", "moof", "traf", "edts"})
        if (type == t) return true;
    return false;
}

inline std::vector<Box> Parse(const std::string& s, std::size_t from, std::size_t to) {
    std::vector<Box> out;
    while (from + 8 <= to) {
        const std::size_t size = Be(s, from, 4);
        if (size < 8 || from + size > to) throw std::runtime_error("a box of a bad size");
        Box box;
        box.type = s.substr(from + 4, 4);
        box.container = IsContainer(box.type);
        if (box.container) {
            box.children = Parse(s, from + 8, from + size);
        } else {
            box.body = s.substr(from + 8, size - 8);
        }
        out.push_back(std::move(box));
        from += size;
    }
    return out;
}

inline std::string Write(const Box& box);
inline std::string Write(const std::vector<Box>& boxes) {
    std::string out;
    for (const Box& b : boxes) out += Write(b);
    return out;
}
inline std::string Write(const Box& box) {
    const std::string body = box.container ? Write(box.children) : box.body;
    return PutBe(body.size() + 8, 4) + box.type + body;
}

// A trun's fields.
struct Run {
    std::uint32_t flags = 0;
    std::int32_t data_offset = 0;
    std::uint32_t first_flags = 0;
    std::vector<std::string> records;

    static Run Read(const std::string& body) {
        Run r;
        r.flags = std::uint32_t(Be(body, 0, 4) & 0xFFFFFF);
        const std::uint32_t count = std::uint32_t(Be(body, 4, 4));
        std::size_t at = 8;
        if (r.flags & 0x1) r.data_offset = std::int32_t(Be(body, at, 4)), at += 4;
        if (r.flags & 0x4) r.first_flags = std::uint32_t(Be(body, at, 4)), at += 4;
        const std::size_t size = 4u * std::size_t(__builtin_popcount(r.flags & 0xF00));
        for (std::uint32_t k = 0; k < count; ++k, at += size) r.records.push_back(body.substr(at, size));
        return r;
    }
    std::string Body(bool with_offset) const {
        const std::uint32_t f = with_offset ? flags | 0x1 : flags & ~0x1u;
        std::string out = PutBe(f, 4) + PutBe(records.size(), 4);
        if (f & 0x1) out += PutBe(std::uint32_t(data_offset), 4);
        if (f & 0x4) out += PutBe(first_flags, 4);
        for (const std::string& r : records) out += r;
        return out;
    }
    // The bytes of its samples: each record's size, else the fragment header's default.
    std::uint64_t Bytes(std::uint32_t default_size) const {
        if (!(flags & 0x200)) return std::uint64_t(default_size) * records.size();
        const std::size_t at = (flags & 0x100) ? 4 : 0;
        std::uint64_t total = 0;
        for (const std::string& r : records) total += Be(r, at, 4);
        return total;
    }
};

// The traf's default sample size (its tfhd's; 0 for none).
inline std::uint32_t DefaultSize(const Box& traf) {
    for (const Box& b : traf.children) {
        if (b.type != "tfhd") continue;
        const std::uint32_t flags = std::uint32_t(Be(b.body, 0, 4) & 0xFFFFFF);
        if (!(flags & 0x10)) return 0;
        const std::size_t at = 8 + (flags & 0x1 ? 8 : 0) + (flags & 0x2 ? 4 : 0) + (flags & 0x8 ? 4 : 0);
        return std::uint32_t(Be(b.body, at, 4));
    }
    return 0;
}

inline std::uint32_t TrackOf(const Box& traf) {
    for (const Box& b : traf.children)
        if (b.type == "tfhd") return std::uint32_t(Be(b.body, 4, 4));
    throw std::runtime_error("a traf without tfhd");
}

// Calls edit(traf) for every traf of the file's moofs (each run's data_at set
// from its moof, which must be its base), then writes the file with every offset made
// good for the new sizes: the data keeps its place in its mdat.
template <class Edit>
std::string EditFragments(const std::string& file, Edit edit) {
    std::vector<Box> top = Parse(file, 0, file.size());
    std::size_t at = 0;
    std::vector<std::size_t> old_starts;
    for (Box& box : top) {
        old_starts.push_back(at);
        const std::size_t size = Write(box).size();
        if (box.type == "moof") {
            for (Box& traf : box.children) {
                if (traf.type != "traf") continue;
                // A run without a data offset begins where the one before ended.
                std::int64_t end = std::int64_t(at);
                for (Box& b : traf.children) {
                    if (b.type == "tfhd" && !(Be(b.body, 0, 4) & 0x20000))
                        throw std::runtime_error("a traf whose base is not its moof");
                    if (b.type != "trun") continue;
                    const Run run = Run::Read(b.body);
                    b.data_at = (run.flags & 0x1) ? std::int64_t(at) + run.data_offset : end;
                    b.offset = (run.flags & 0x1) ? Box::Offset::kFromMoof : Box::Offset::kNone;
                    end = b.data_at + std::int64_t(run.Bytes(DefaultSize(traf)));
                }
                edit(traf);
            }
        }
        at += size;
    }
    // Where each box now starts; a run's data moves with the mdat after its moof.
    auto place = [&](std::vector<std::size_t>& starts) {
        starts.clear();
        std::size_t p = 0;
        for (const Box& box : top) starts.push_back(p), p += Write(box).size();
    };
    std::vector<std::size_t> starts;
    for (int pass = 0; pass < 2; ++pass) {
        place(starts);
        for (std::size_t i = 0; i < top.size(); ++i) {
            if (top[i].type != "moof") continue;
            if (i + 1 >= top.size() || top[i + 1].type != "mdat")
                throw std::runtime_error("a moof without its mdat");
            const std::int64_t moved = std::int64_t(starts[i + 1]) - std::int64_t(old_starts[i + 1]);
            for (Box& traf : top[i].children) {
                if (traf.type != "traf") continue;
                std::int64_t base = -1;
                for (Box& b : traf.children) {
                    if (b.type == "tfhd" && (Be(b.body, 0, 4) & 0x1)) base = 0;  // set below
                }
                for (Box& b : traf.children) {
                    if (b.type != "trun") continue;
                    Run run = Run::Read(b.body);
                    const std::int64_t now = b.data_at + moved;
                    if (base == 0) base = now;  // the first run's data: the explicit base
                    if (b.offset == Box::Offset::kFromMoof) run.data_offset = std::int32_t(now - std::int64_t(starts[i]));
                    if (b.offset == Box::Offset::kFromBase) run.data_offset = std::int32_t(now - base);
                    b.body = run.Body(b.offset != Box::Offset::kNone);
                }
                for (Box& b : traf.children)
                    if (b.type == "tfhd" && (Be(b.body, 0, 4) & 0x1)) SetBe(b.body, 8, std::uint64_t(base), 8);
            }
        }
    }
    return Write(top);
}

// The track's runs each split in two halves, the later one with its own data offset or
// (`offset` false) none: it follows the one before.
inline std::string SplitRuns(const std::string& file, std::uint32_t track, bool offset) {
    return EditFragments(file, [&](Box& traf) {
        if (TrackOf(traf) != track) return;
        std::vector<Box> children;
        for (const Box& b : traf.children) {
            if (b.type != "trun") {
                children.push_back(b);
                continue;
            }
            const Run run = Run::Read(b.body);
            if (run.records.size() < 2) throw std::runtime_error("a run too short to split");
            Run first = run, second = run;
            const std::size_t half = run.records.size() / 2;
            first.records.assign(run.records.begin(), run.records.begin() + std::ptrdiff_t(half));
            second.records.assign(run.records.begin() + std::ptrdiff_t(half), run.records.end());
            second.flags &= ~0x4u;  // its first sample is no run's first
            Box a = b, z = b;
            a.body = first.Body(b.offset != Box::Offset::kNone);
            z.body = second.Body(offset);
            z.data_at = b.data_at + std::int64_t(first.Bytes(DefaultSize(traf)));
            z.offset = offset ? Box::Offset::kFromMoof : Box::Offset::kNone;
            children.push_back(a);
            children.push_back(z);
        }
        traf.children = children;
    });
}

// Every traf with an explicit base data offset (where its first run's data lies) instead of
// its moof, its runs without data offsets.
inline std::string ExplicitBases(const std::string& file) {
    return EditFragments(file, [&](Box& traf) {
        for (Box& b : traf.children) {
            if (b.type == "tfhd") {
                const std::uint32_t flags = std::uint32_t(Be(b.body, 0, 4));
                std::string body = b.body;
                SetBe(body, 0, (flags & ~0x20000u) | 0x1, 4);
                body.insert(8, PutBe(0, 8));  // after track_ID; written when placed
                b.body = body;
            }
            if (b.type == "trun") b.offset = Box::Offset::kNone;
        }
    });
}

// The tracks renumbered: `ids` maps old track_IDs to new ones in the init's tkhd and trex
// boxes and the segments' tfhd boxes (the file may be either).
inline std::string RenumberTracks(const std::string& file, const std::map<std::uint32_t, std::uint32_t>& ids) {
    std::vector<Box> top = Parse(file, 0, file.size());
    auto renumber = [&](std::string& body, std::size_t at) {
        const auto it = ids.find(std::uint32_t(Be(body, at, 4)));
        if (it != ids.end()) SetBe(body, at, it->second, 4);
    };
    std::vector<Box*> stack;
    for (Box& b : top) stack.push_back(&b);
    while (!stack.empty()) {
        Box* box = stack.back();
        stack.pop_back();
        for (Box& child : box->children) stack.push_back(&child);
        if (box->type == "tkhd") renumber(box->body, Be(box->body, 0, 1) == 1 ? 20 : 12);
        if (box->type == "trex" || box->type == "tfhd") renumber(box->body, 4);
    }
    return Write(top);
}

}  // namespace fragtest
