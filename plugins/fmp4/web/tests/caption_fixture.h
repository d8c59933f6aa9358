#pragma once

// CEA-608 byte pairs for tests: commands and text of one caption channel, the
// caption distribution packets carrying them frame by frame (as tag-258 items
// of blip lists, the extra-data samples of an export), and the same pairs as
// an SCC file.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/anc/blip_list.h"
#include "formats/anc/cdp_builder.h"

namespace captest {

// The byte with its top bit set for odd parity.
inline std::uint8_t Odd(std::uint8_t byte) {
    byte &= 0x7F;
    return __builtin_parity(byte) ? byte : static_cast<std::uint8_t>(byte | 0x80);
}

struct Pair {
    std::uint8_t first;
    std::uint8_t second;
};

// Pairs of one channel (1 = CC1, 2 = CC2), parity added; control codes are
// sent twice, as caption encoders do.
class Script {
public:
    explicit Script(int channel = 1) : channel_(channel) {}

    Script& Control(std::uint8_t c, std::uint8_t d, int copies = 2) {
        if (channel_ == 2) c |= 0x08;
        for (int i = 0; i < copies; ++i) pairs.push_back({Odd(c), Odd(d)});
        return *this;
    }
    Script& Rcl() { return Control(0x14, 0x20); }
    Script& Backspace() { return Control(0x14, 0x21); }
    Script& Der() { return Control(0x14, 0x24); }
    Script& RollUp(int rows) { return Control(0x14, static_cast<std::uint8_t>(0x23 + rows)); }
    Script& Rdc() { return Control(0x14, 0x29); }
    Script& Edm() { return Control(0x14, 0x2C); }
    Script& Cr() { return Control(0x14, 0x2D); }
    Script& Enm() { return Control(0x14, 0x2E); }
    Script& Eoc() { return Control(0x14, 0x2F); }
    // Row 1 to 15; indent in columns (a multiple of 4) or italics.
    Script& Pac(int row, int indent = 0, bool underline = false, bool italics = false) {
        static const std::uint8_t kFirst[15] = {0x11, 0x11, 0x12, 0x12, 0x15, 0x15, 0x16, 0x16,
                                                0x17, 0x17, 0x10, 0x13, 0x13, 0x14, 0x14};
        const bool lower = row != 11 && (row == 2 || row == 4 || row == 6 || row == 8 ||
                                         row == 10 || row == 13 || row == 15);
        std::uint8_t d = static_cast<std::uint8_t>(0x40 | (lower ? 0x20 : 0));
        if (indent > 0)
            d |= static_cast<std::uint8_t>(0x10 | ((indent / 4) << 1));
        else if (italics)
            d |= 0x0E;
        if (underline) d |= 0x01;
        return Control(kFirst[row - 1], d);
    }
    // Mid-row: white or italics, with or without underline (a blank on screen).
    Script& MidRow(bool italics, bool underline) {
        return Control(
            0x11, static_cast<std::uint8_t>(0x20 | (italics ? 0x0E : 0) | (underline ? 1 : 0)));
    }
    Script& Text(const std::string& text) {
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const std::uint8_t a = static_cast<std::uint8_t>(text[i]);
            const std::uint8_t b = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
            pairs.push_back({Odd(a), Odd(b)});
        }
        return *this;
    }
    Script& Special(int n) { return Control(0x11, static_cast<std::uint8_t>(0x30 + n)); }
    // An extended character (set 0x12 or 0x13) after the standard one that
    // stands in for it on older decoders.
    Script& Extended(std::uint8_t set, int n, char standIn) {
        Text(std::string(1, standIn));
        return Control(set, static_cast<std::uint8_t>(0x20 + n));
    }
    Script& Raw(std::uint8_t a, std::uint8_t b) {
        pairs.push_back({a, b});
        return *this;
    }

    std::vector<Pair> pairs;

private:
    int channel_;
};

// Pairs starting at a frame.
struct Event {
    int frame;
    std::vector<Pair> pairs;
};

// One extra-data sample.
struct Sample {
    std::int64_t start;
    std::int64_t end;
    std::string bytes;
};

struct Rate {
    int numerator;
    int denominator;
    std::uint8_t cdpRate;
    std::uint32_t bytes608;
    std::uint32_t bytes708;
};
inline constexpr Rate kRate25{25, 1, 3, 4, 44};
inline constexpr Rate kRate2997{30000, 1001, 4, 4, 36};

inline std::int64_t FrameTime(const Rate& rate, std::int64_t frame) {
    return frame * 10000000LL * rate.denominator / rate.numerator;
}

// The flat form of a blip list holding one item.
inline std::string BlipItem(std::uint16_t tag, const std::string& payload) {
    std::string out;
    out.push_back(static_cast<char>(tag & 0xFF));
    out.push_back(static_cast<char>(tag >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
    out.push_back(static_cast<char>(payload.size() >> 8));
    return out + payload;
}

// One sample per frame: a blip list with a packet of that frame's field-1
// pair (padding when none is due) and an empty field-2 pair. Events that
// overlap queue behind each other.
inline std::vector<Sample> Samples(const Rate& rate, std::vector<Event> events, int frames) {
    CDPBUILDER builder;
    std::vector<Sample> samples;
    std::vector<Pair> queue;
    std::size_t read = 0;
    for (int f = 0; f < frames; ++f) {
        for (const Event& e : events)
            if (e.frame == f) queue.insert(queue.end(), e.pairs.begin(), e.pairs.end());
        std::uint8_t bytes[4] = {0x80, 0x80, 0x80, 0x80};
        std::uint32_t count = 0;
        if (read < queue.size()) {
            bytes[0] = queue[read].first;
            bytes[1] = queue[read].second;
            count = 4;
            ++read;
        }
        const std::uint8_t* packet = nullptr;
        std::uint32_t length = 0;
        builder.Build(rate.cdpRate, rate.bytes608, rate.bytes708, bytes, count, &packet, &length);
        BLIPLIST* list = BLIPLIST::Create();
        BLIPLIST::Add(&list, 259, 2, "tc");
        BLIPLIST::Add(&list, 258, length, packet);
        const std::uint8_t* flat = BLIPLIST::Serialize(&list);
        samples.push_back(
            {FrameTime(rate, f), FrameTime(rate, f + 1),
             std::string(reinterpret_cast<const char*>(flat), BLIPLIST::GetSerializedSize(list))});
        BLIPLIST::Release(&list);
    }
    return samples;
}

// The events as an SCC file, each at the 29.97 drop-frame label of its
// time at the given rate (SCC readers assume that rate).
inline std::string Scc(const Rate& rate, const std::vector<Event>& events) {
    std::string out = "Scenarist_SCC V1.0\n";
    for (const Event& e : events) {
        const std::int64_t ms = FrameTime(rate, e.frame) / 10000;
        const std::int64_t frame30 = ms * 30 / 1000;
        char label[32];
        std::snprintf(label, sizeof label, "%02d:%02d:%02d;%02d",
                      static_cast<int>(frame30 / 108000), static_cast<int>(frame30 / 1800 % 60),
                      static_cast<int>(frame30 / 30 % 60), static_cast<int>(frame30 % 30));
        out += "\n";
        out += label;
        out += "\t";
        for (std::size_t i = 0; i < e.pairs.size(); ++i) {
            char word[8];
            std::snprintf(word, sizeof word, "%s%02x%02x", i == 0 ? "" : " ", e.pairs[i].first,
                          e.pairs[i].second);
            out += word;
        }
        out += "\n";
    }
    return out;
}

}  // namespace captest
