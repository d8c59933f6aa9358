#include "importer/hls/fragment_pictures.h"

#include <cstdlib>

namespace HLS {

bool IsSync(const Mp4SampleCursor& cursor) {
    // Without flags only a segment's first sample is taken for a key picture.
    if (!cursor.FlagsKnown()) return cursor.Record() == 0;
    return !(cursor.Flags() & Mp4SampleCursor::kNonSync);
}

std::vector<TimedPicture> PicturesOf(Mp4SampleCursor walk) {
    std::vector<TimedPicture> pictures;
    for (walk.MoveTo(0); !walk.AtEnd(); walk.Next())
        if (walk.Size() > 0)
            pictures.push_back({SaturatingAdd(walk.Time(), walk.CompositionOffset()), walk.Record(),
                                IsSync(walk)});
    return pictures;
}

void PlaceStampedKeys(std::vector<TimedPicture>& pictures, std::int64_t frame) {
    const auto lies_at = [&pictures, frame](const TimedPicture& key, std::int64_t time) {
        for (const TimedPicture& other : pictures)
            if (other.record > key.record && 2 * std::llabs(other.time - time) < frame) return true;
        return false;
    };
    for (TimedPicture& key : pictures) {
        if (!key.key) continue;
        bool shared = false;
        for (const TimedPicture& other : pictures)
            shared = shared || (other.record > key.record && other.time == key.time);
        if (!shared) continue;
        std::int64_t own = SaturatingAdd(key.time, frame);
        for (int step = 1; step < 8 && lies_at(key, own); ++step) own = SaturatingAdd(own, frame);
        key.time = own;
    }
}

}  // namespace HLS
