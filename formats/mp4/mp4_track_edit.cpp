/*
 * Reduces a track's edit list to a delay in seconds and a start in media units, then turns that
 * pair into one shift in timescale units. The delay is measured in the movie timescale and the
 * start in the media timescale, so both headers are read. TrackEditOf drops edits beyond a day,
 * and PresentationShift relies on that bound.
 */
#include "formats/mp4/mp4_track_edit.h"

#include <cmath>

namespace HLS {
namespace {

constexpr double kDaySeconds = 86400.0;

const BaseBox* FirstTrak(const Fragment& init) {
    const BaseBox* moov = init.Child(kBoxMoov);
    return moov ? moov->Child(kBoxTrak) : nullptr;
}

std::uint64_t MediaTimescale(const BaseBox& trak) {
    const BaseBox* mdia = trak.Child(kBoxMdia);
    const auto* mdhd = mdia ? mdia->ChildAs<MediaHeaderBox>(kBoxMdhd) : nullptr;
    return mdhd ? mdhd->Timescale() : 0;
}

}  // namespace

TrackEdit FirstTrackEdit(const Fragment& init) {
    return TrackEditOf(init, FirstTrak(init));
}

TrackEdit TrackEditOf(const Fragment& init, const BaseBox* trak) {
    const BaseBox* edts = trak ? trak->Child(kBoxEdts) : nullptr;
    const auto* elst = edts ? edts->ChildAs<EditListBox>(kBoxElst) : nullptr;
    if (!elst || elst->EntryCount() == 0) return {};
    const BaseBox* moov = init.Child(kBoxMoov);
    const auto* mvhd = moov->ChildAs<MovieHeaderBox>(kBoxMvhd);
    const std::uint64_t movie_scale = mvhd ? mvhd->Timescale() : 0;
    const std::uint64_t media_scale = MediaTimescale(*trak);
    TrackEdit edit;
    // Index of the entry that shows media: 0, or 1 after a leading empty edit.
    std::uint32_t shown = 0;
    if (elst->MediaTime(0) == EditListBox::kEmpty) {
        // Only a movie timescale turns the empty edit into time.
        if (movie_scale != 0)
            edit.delay =
                static_cast<double>(elst->SegmentDuration(0)) / static_cast<double>(movie_scale);
        shown = 1;
    }
    const std::int64_t media_time = shown < elst->EntryCount() ? elst->MediaTime(shown) : 0;
    // Other negative media times are not defined: the media shows from its start.
    edit.media_time = media_time > 0 ? media_time : 0;
    // Compared as doubles, so the product cannot overflow; at 90000 units a second the limit is
    // 7776000000. Without a timescale only a media time of 0 passes.
    const bool media_far = media_scale == 0 ? edit.media_time != 0
                                            : static_cast<double>(edit.media_time) >
                                                  kDaySeconds * static_cast<double>(media_scale);
    if (edit.delay > kDaySeconds || media_far) return {};
    return edit;
}

std::int64_t PresentationShift(const TrackEdit& edit, std::uint64_t first_decode_time,
                               std::uint64_t timescale, double origin) {
    // NaN would pass the range comparison, so isfinite has to catch it before llround.
    if (timescale == 0 || !std::isfinite(origin) || std::fabs(origin) > kDaySeconds) return 0;
    const auto media_time = static_cast<std::uint64_t>(edit.media_time);
    // Both lie within a day of media time here (FirstTrackEdit): no overflow.
    const std::int64_t skipped = media_time > first_decode_time
                                     ? static_cast<std::int64_t>(media_time - first_decode_time)
                                     : 0;
    // With a delay of 0.5, origin 0, timescale 90000, media time 3000 and first decode time 0,
    // this is 45000 and the result 45000 - 3000 = 42000.
    const auto delay = static_cast<std::int64_t>(
        std::llround((edit.delay - origin) * static_cast<double>(timescale)));
    return delay - skipped;
}

std::uint32_t FirstTrackHandler(const Fragment& init) {
    const BaseBox* trak = FirstTrak(init);
    const BaseBox* mdia = trak ? trak->Child(kBoxMdia) : nullptr;
    const auto* hdlr = mdia ? mdia->ChildAs<HandlerBox>(kBoxHdlr) : nullptr;
    return hdlr ? hdlr->HandlerType() : 0;
}

}  // namespace HLS
