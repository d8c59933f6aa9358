/*
 * Finds a stream's track in an initialisation section and the track_ID its fragments are looked up
 * by. The trak that StreamTrack picks is passed on to FragmentTrackId and SampleDescriptions,
 * which both accept null. A box missing on the way gives null or 0.
 */
#include "formats/mp4/mp4_track_choice.h"

#include <initializer_list>

namespace HLS {

std::uint32_t HandlerOf(const BaseBox& trak) {
    const BaseBox* mdia = trak.Child(kBoxMdia);
    const auto* hdlr = mdia ? mdia->ChildAs<HandlerBox>(kBoxHdlr) : nullptr;
    return hdlr ? hdlr->HandlerType() : 0;
}

// A `handler` of 0 would match the first trak without an hdlr, since HandlerOf gives 0 for it.
const BaseBox* TrackOfHandler(const BaseBox& init, std::uint32_t handler) {
    const BaseBox* moov = init.Child(kBoxMoov);
    if (!moov) return nullptr;
    for (const BaseBox* trak = moov->Child(kBoxTrak); trak; trak = moov->Child(kBoxTrak, trak))
        if (HandlerOf(*trak) == handler) return trak;
    return nullptr;
}

const BaseBox* StreamTrack(const BaseBox& init, std::uint32_t handler) {
    if (const BaseBox* trak = TrackOfHandler(init, handler)) return trak;
    const BaseBox* moov = init.Child(kBoxMoov);
    return moov ? moov->Child(kBoxTrak) : nullptr;
}

std::uint32_t TrackIdOf(const BaseBox& trak) {
    const auto* tkhd = trak.ChildAs<TrackHeaderBox>(kBoxTkhd);
    return tkhd ? tkhd->TrackID() : 0;
}

std::uint32_t FragmentTrackId(const BaseBox& init, const BaseBox* trak) {
    const BaseBox* moov = init.Child(kBoxMoov);
    if (!moov || !trak) return 0;
    const BaseBox* first = moov->Child(kBoxTrak);
    // One track: its fragments are the segments' whatever track_ID they carry.
    if (first == trak && !moov->Child(kBoxTrak, first)) return 0;
    return TrackIdOf(*trak);
}

const BaseBox* SampleDescriptions(const BaseBox* trak) {
    const BaseBox* box = trak;
    // Goes one level down per turn; the null test covers a null `trak` and a missing box alike.
    for (int index : {kBoxMdia, kBoxMinf, kBoxStbl, kBoxStsd}) {
        if (!box) return nullptr;
        box = box->Child(index);
    }
    return box;
}

}  // namespace HLS
