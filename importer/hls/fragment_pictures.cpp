/*
 * Turns a segment's samples into timed pictures and works out the order in which they show.
 * PicturesOf reads them through a cursor, PlaceStampedKeys moves key pictures that share a later
 * picture's time, and WindowOf merges the segment with its neighbours by time. Decode order is
 * taken from `record` in one and from the index in the other, so the vectors must stay in decode
 * order.
 */
#include "importer/hls/fragment_pictures.h"

#include <algorithm>
#include <cstdlib>

namespace HLS {

bool IsSync(const Mp4SampleCursor& cursor) {
    // Without flags only a segment's first sample is taken for a key picture.
    if (!cursor.FlagsKnown()) return cursor.Record() == 0;
    return !(cursor.Flags() & Mp4SampleCursor::kNonSync);
}

bool HoldsIdr(const Mp4SampleCursor& cursor, int length_size) {
    constexpr std::uint8_t kIdrSlice = 5;
    if (length_size <= 0 || !cursor.DataInside()) return false;
    const std::uint8_t* sample = cursor.Data();
    const std::uint64_t size = cursor.Size();
    for (std::uint64_t at = 0; at + std::uint64_t(length_size) < size;) {
        std::uint64_t length = 0;
        for (int i = 0; i < length_size; ++i) length = length << 8 | sample[at + std::uint64_t(i)];
        at += std::uint64_t(length_size);
        // The loop condition leaves at least one byte after the length field, so the subtraction
        // cannot wrap and the type byte below can be read. A zero length or one past the sample's
        // end stops the search.
        if (length == 0 || length > size - at) return false;
        if ((sample[at] & 0x1F) == kIdrSlice) return true;
        at += length;
    }
    return false;
}

std::vector<TimedPicture> PicturesOf(Mp4SampleCursor walk, int length_size) {
    std::vector<TimedPicture> pictures;
    // Empty samples are skipped, so a picture's index can be lower than its `record`: with sample
    // 1 empty, sample 2 lands at index 1.
    for (walk.MoveTo(0); !walk.AtEnd(); walk.Next())
        if (walk.Size() > 0)
            pictures.push_back({SaturatingAdd(walk.Time(), walk.CompositionOffset()), walk.Record(),
                                IsSync(walk), IsSync(walk) && HoldsIdr(walk, length_size)});
    return pictures;
}

void PlaceStampedKeys(std::vector<TimedPicture>& pictures, std::int64_t frame) {
    const auto lies_at = [&pictures, frame](const TimedPicture& key, std::int64_t time) {
        // Less than half a frame away counts as the same place: with a frame of 3000, 1499 units
        // off is taken and 1500 is free.
        for (const TimedPicture& other : pictures)
            if (other.record > key.record && 2 * std::llabs(other.time - time) < frame) return true;
        return false;
    };
    for (TimedPicture& key : pictures) {
        if (!key.key || key.idr) continue;
        bool shared = false;
        for (const TimedPicture& other : pictures)
            shared = shared || (other.record > key.record && other.time == key.time);
        if (!shared) continue;
        // With a frame of 3000, a key at 9000 and later pictures at 9000 and 12000, 12000 is taken
        // and the key goes to 15000. The search ends eight frames on, even if that place is taken
        // too.
        std::int64_t own = SaturatingAdd(key.time, frame);
        for (int step = 1; step < 8 && lies_at(key, own); ++step) own = SaturatingAdd(own, frame);
        key.time = own;
    }
}

PictureWindow WindowOf(const std::vector<TimedPicture>& before,
                       const std::vector<TimedPicture>& own,
                       const std::vector<TimedPicture>& after, bool ties_lead) {
    struct Entry {
        std::int64_t time;
        int side;  // 0 before, 1 own, 2 after: the order of decoding, with `at`
        std::size_t at;
    };
    std::vector<Entry> entries;
    entries.reserve(before.size() + own.size() + after.size());
    const std::vector<TimedPicture>* sides[] = {&before, &own, &after};
    for (int side = 0; side < 3; ++side)
        for (std::size_t k = 0; k < sides[side]->size(); ++k)
            entries.push_back({(*sides[side])[k].time, side, k});
    // At equal times the picture decoded later comes first, so a key picture follows a leading one
    // stamped with its time. No two entries tie completely, which keeps the unstable sort's result
    // fixed.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.time != b.time) return a.time < b.time;
        return a.side != b.side ? a.side > b.side : a.at > b.at;
    });
    PictureWindow window;
    // Every picture of the segments before the one before shows before these (the
    // decoder holds back fewer pictures than a segment has): the pictures named by the
    // segment before's samples are the first ones here.
    window.first_named = before.size();
    window.own.assign(own.size(), 0);
    window.times.reserve(entries.size());
    for (std::size_t place = 0; place < entries.size(); ++place) {
        window.times.push_back(entries[place].time);
        if (entries[place].side == 1) window.own[entries[place].at] = place;
    }
    window.leading.assign(own.size(), 0);
    for (std::size_t k = 0; k < own.size(); ++k) {
        if (!own[k].key || own[k].idr) continue;
        const auto leads = [&](const TimedPicture& later) {
            return later.time < own[k].time || (ties_lead && later.time == own[k].time);
        };
        // Pictures in `before` are decoded earlier, so they cannot lead this key and are not
        // counted.
        std::uint32_t count = 0;
        for (std::size_t j = k + 1; j < own.size(); ++j) count += leads(own[j]);
        for (const TimedPicture& later : after) count += leads(later);
        window.leading[k] = std::min<std::uint32_t>(count, 7);
    }
    return window;
}

}  // namespace HLS
