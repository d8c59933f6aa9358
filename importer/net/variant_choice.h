#pragma once
// Which renditions of a master playlist a clip is made of: the variant whose picture it
// shows, and the order of the sound renditions of a group (the audio numbers).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "importer/net/manifest.h"

namespace HLS {

// A variant or rendition URI that names another master playlist (nested masters, or
// two that name each other) is refused: its segments would be looked for in a list of
// variants.
constexpr std::uint32_t kNestedMasterRefused = 0xB2E70060u;
// Not a failure but a notice for the user: no variant of the master playlist carries a
// picture, so the clip is its sound alone.
constexpr std::uint32_t kNoPictureVariant = 0xB2E70061u;
// Notices naming a picture rendition left out: a VIDEO rendition (EXT-X-MEDIA TYPE=VIDEO;
// the picture is its variant's own), and the picture variant whose playlist names a
// picture that is not read from its segments (the clip is its sound alone).
constexpr std::uint32_t kVideoRenditionUnread = 0xB2E70078u;
constexpr std::uint32_t kPictureVariantUnread = 0xB2E70079u;

// What a variant's own attributes say about a picture in it.
enum class PictureClaim { kPicture, kNoPicture, kUnknown };

// CODECS naming a video coding, or a RESOLUTION beside codings this reader does not
// know (or none), is a picture; CODECS naming only sound and text codings (an
// audio-only variant of a ladder) is none; neither attribute leaves it to the segments.
PictureClaim ClaimOf(const PrimaryMedia& variant);
// True for a CODECS entry ("avc1.64001f", "mp4a.40.2") of a video coding.
bool IsVideoCoding(std::string_view entry);

// The index of the variant a clip's picture is taken from: the first that claims one,
// else the first that may hold one (its segments tell), skipping the indexes in
// `passed_over`; -1 when every variant is sound only.
int PictureVariant(const std::vector<PrimaryMedia>& variants,
                   const std::vector<int>& passed_over = {});

// The rendition of audio number `n` in a group: the DEFAULT=YES one is the
// presentation's main sound and comes first, the others follow in playlist order;
// renditions passed over (their coding is not decoded) have no number. Null past the
// group's end.
AlternateMedia* RenditionAt(MediaGroup& group, std::size_t n);
const AlternateMedia* RenditionAt(const MediaGroup& group, std::size_t n);

}  // namespace HLS
