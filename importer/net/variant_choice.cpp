/*
 * Sorts variants by what their CODECS and RESOLUTION attributes say about a picture, picks one by
 * that verdict, and numbers the sound renditions of a group. Each CODECS entry is cut down to its
 * coding and looked up in the two lists below. Nothing here keeps state: a rejected variant is
 * left out by asking again with its index in passed_over.
 */
#include "importer/net/variant_choice.h"

#include <algorithm>
#include <iterator>

namespace HLS {

namespace {

// Sample-entry codes (RFC 6381) before the first '.' of a CODECS entry.
constexpr std::string_view kVideoCodings[] = {
    "avc1", "avc2", "avc3", "avc4", "hvc1", "hev1", "dvh1", "dvhe", "dva1", "dvav",
    "dav1", "av01", "vp08", "vp09", "vvc1", "vvi1", "mp4v", "mp2v", "jpeg", "s263",
};
// Matching is exact and case-sensitive, hence the two spellings of Opus and FLAC. A coding in
// neither list counts as unknown, not as sound.
constexpr std::string_view kSoundAndTextCodings[] = {
    "mp4a", "ac-3", "ec-3", "ac-4", "opus", "Opus", "fLaC", "flac", "alac",
    "mp3",  ".mp3", "dtsc", "dtse", "dtsh", "dtsl", "dtsx", "mha1", "mhm1",
    "mhm2", "ipcm", "fpcm", "wvtt", "stpp", "tx3g", "c608", "c708",
};

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view CodingOf(std::string_view entry) {
    entry = Trimmed(entry);
    // ".mp3" is written with its point first.
    const std::size_t point = entry.find('.', 1);
    // "avc1.64001f" gives "avc1"; ".mp3" has no point after its first character and stays whole.
    return point == std::string_view::npos ? entry : entry.substr(0, point);
}

template <std::size_t N>
bool Listed(const std::string_view (&list)[N], std::string_view coding) {
    return std::find(std::begin(list), std::end(list), coding) != std::end(list);
}

}  // namespace

bool IsVideoCoding(std::string_view entry) {
    return Listed(kVideoCodings, CodingOf(entry));
}

PictureClaim ClaimOf(const PrimaryMedia& variant) {
    const bool sized = variant.width != 0 && variant.height != 0;
    const std::string_view codecs = Trimmed(variant.codecs);
    if (codecs.empty()) return sized ? PictureClaim::kPicture : PictureClaim::kUnknown;
    bool unknown = false;
    // The last entry moves from past the size, which ends the loop. After a trailing comma from
    // equals the size, so one empty entry is still read and counts as unknown.
    for (std::size_t from = 0; from <= codecs.size();) {
        std::size_t comma = codecs.find(',', from);
        if (comma == std::string_view::npos) comma = codecs.size();
        const std::string_view entry = codecs.substr(from, comma - from);
        if (IsVideoCoding(entry)) return PictureClaim::kPicture;
        if (!Listed(kSoundAndTextCodings, CodingOf(entry))) unknown = true;
        from = comma + 1;
    }
    if (!unknown) return PictureClaim::kNoPicture;
    return sized ? PictureClaim::kPicture : PictureClaim::kUnknown;
}

int PictureVariant(const std::vector<PrimaryMedia>& variants, const std::vector<int>& passed_over) {
    int maybe = -1;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const int index = static_cast<int>(i);
        if (std::find(passed_over.begin(), passed_over.end(), index) != passed_over.end()) continue;
        const PictureClaim claim = ClaimOf(variants[i]);
        if (claim == PictureClaim::kPicture) return index;
        // The first unknown is only a fallback: claims of unknown, none, picture give index 2.
        if (claim == PictureClaim::kUnknown && maybe < 0) maybe = index;
    }
    return maybe;
}

const AlternateMedia* RenditionAt(const MediaGroup& group, std::size_t n) {
    const auto main = std::find_if(group.media.begin(), group.media.end(),
                                   [](const AlternateMedia& m) { return m.is_default; });
    // For A, B (default), C, numbers 0, 1, 2 give B, A, C; with B passed over, 0 and 1 give A and
    // C.
    if (main != group.media.end() && !main->passed_over) {
        if (n == 0) return &*main;
        --n;
    }
    // The others keep their order around the main one's place.
    for (auto it = group.media.begin(); it != group.media.end(); ++it) {
        if (it == main || it->passed_over) continue;
        if (n == 0) return &*it;
        --n;
    }
    return nullptr;
}

AlternateMedia* RenditionAt(MediaGroup& group, std::size_t n) {
    // The static_cast selects the const overload; without it this function would call itself.
    return const_cast<AlternateMedia*>(RenditionAt(static_cast<const MediaGroup&>(group), n));
}

}  // namespace HLS
