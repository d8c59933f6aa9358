/*
 * Opens an HLS playlist and keeps a table of the sessions that read its variants and renditions.
 * Open has to finish first: it fills the manifest without taking the lock, from a preload archive
 * beside the playlist or else from the downloaded playlist. After that, GetSessionManager turns a
 * type and a short name into a session, created at the first request and stored in a slot inside
 * the manifest, or in one separate slot for a plain media playlist. Callers that find a variant
 * without picture, or a sound that cannot be decoded, report it, and later choices of variant,
 * sound and numbering follow from those reports. When a session's count falls back to the table's
 * own reference, OnRelease empties its slot, so a later request creates a new one.
 */
#include "importer/net/download_manager.h"

#include <algorithm>

#include "importer/net/curl_downloader.h"
#include "importer/net/session_manager.h"
#include "importer/net/variant_choice.h"

namespace HLS {

namespace {

constexpr char kPlaylistEnding[] = ".m3u8";
constexpr char kArchiveEnding[] = "_preload.zip";

// Empties the slot before the reference goes, so the table cannot hand out a session it no longer
// owns a share of. An empty slot is left alone, which lets the destructor call this for each slot
// without checking.
void DropSlot(SessionManager_Impl*& slot) {
    // The table's own reference goes without telling the observer (this manager).
    if (SessionManager_Impl* session = std::exchange(slot, nullptr)) {
        session->Counted<int>::Release();
    }
}

}  // namespace

DownloadManager_Impl::DownloadManager_Impl(IRelease* observer)
    : observer_(observer),
      playlist_segment_(NewSegment()),
      archive_segment_(NewSegment()),
      manifest_(new Manifest_Impl()) {}

// The slots are plain pointers holding one counted reference each, so destroying the manifest
// alone would leave those references behind.
DownloadManager_Impl::~DownloadManager_Impl() {
    TK::CSGuard hold(lock_);
    for (auto& variant : manifest_->variants) DropSlot(variant.session);
    for (auto& [id, group] : manifest_->groups) {
        for (auto& media : group.media) DropSlot(media.session);
    }
    DropSlot(media_session_);
}

int DownloadManager_Impl::Release() {
    const int count = Counted<int>::Release();
    if (observer_) observer_->OnRelease(this, count);
    return count;
}

std::int32_t DownloadManager_Impl::Load(const SegmentRef& segment, double start,
                                        const std::string& url) {
    segment->start_time = start;
    segment->duration = 0.0;
    // State and address are set before queueing, because a worker may finish the load at once and
    // a later write here would overwrite its result.
    segment->state = kSegmentLoading;
    InsertSegment(segment);
    segment->SetURI(url);
    downloader_->Queue(segment, 1);
    WaitForSegment(*segment);
    return segment->state;
}

std::uint32_t DownloadManager_Impl::Open(const std::string& url, ICURLDownloader* downloader) {
    downloader_ = downloader;
    const std::size_t ending = sizeof(kPlaylistEnding) - 1;
    // The size test comes first so that the subtraction cannot wrap. "master.m3u8" gives
    // "master_preload.zip"; an address with a query after the ending does not match, and no
    // archive is tried.
    if (url.size() > 4 && url.compare(url.size() - ending, ending, kPlaylistEnding) == 0) {
        archive_url_ = url.substr(0, url.size() - ending) + kArchiveEnding;
        archive_uri_ = MakeURI(archive_url_);
        // The archive is optional: when it cannot be loaded or parsed, archive_ stays null and the
        // playlist is fetched by itself. The two loads use different negative start times, -3 and
        // -2, so they have separate places in the container.
        if (Load(archive_segment_, -3.0, archive_url_) == kSegmentFailed) {
            open_state_ = kLoadFailed;
        } else {
            archive_ = std::make_unique<ZipArchive>();
            if (!archive_->Parse(archive_segment_)) archive_.reset();
        }
    }
    url_ = url;
    manifest_->SetBase(MakeURI(url));
    playlist_uri_ = MakeURI(url);
    if (archive_) {
        manifest_->Reset();
        // The playlist's text goes from the archive into the manifest block by block, and success
        // here saves the playlist request. A failed extraction may already have fed some blocks,
        // hence the second Reset before the downloaded playlist is parsed.
        if (archive_->Extract(url, Manifest_Impl::FeedBlock, nullptr, manifest_.Get())) {
            manifest_->Finish();
            open_state_ = kOpened;
            return kDownloadSuccess;
        }
        manifest_->Reset();
    }
    if (archive_) playlist_segment_->cacheable = false;
    std::uint32_t result = kDownloadSuccess;
    if (Load(playlist_segment_, -2.0, url) == kSegmentFailed) {
        result = playlist_segment_->error;
    } else {
        if (!manifest_->ParseSegment(*playlist_segment_)) {
            result = manifest_->FailureResult();
        }
    }
    open_state_ = kOpened;
    return result;
}

// The new session gets plain pointers to the archive and to elements of the manifest's lists, so
// those lists must not be refilled or resized while sessions exist. A relative address, or a
// missing one taken as empty text, is resolved against the playlist's.
SessionManager_Impl* DownloadManager_Impl::CreateSessionManager(const BaseMedia& rendition,
                                                                const PrimaryMedia* variant,
                                                                const AlternateMedia* media,
                                                                std::int32_t type,
                                                                std::int32_t index) {
    CountedRef<URI_Impl> uri =
        rendition.uri && rendition.uri->IsAbsolute()
            ? rendition.uri
            : ResolveReference(playlist_uri_.Get(), rendition.uri ? rendition.uri->Text() : "");
    auto* session = new SessionManager_Impl(this, std::move(uri), archive_.get(), variant, media,
                                            downloader_, type, index);
    session->AddRef();  // the table's slot
    return session;
}

PrimaryMedia* DownloadManager_Impl::ClipVariant() {
    Manifest_Impl& m = *manifest_;
    if (m.variants.empty()) return nullptr;
    // A master without picture is its first variant's sound.
    const int picture = PictureVariant(m.variants, passed_over_);
    return &m.variants[picture < 0 ? 0 : static_cast<std::size_t>(picture)];
}

// A variant that names a group gets that group or null, with no fallback to another. Without a
// name, the first group in the map's order that has a default rendition is taken.
MediaGroup* DownloadManager_Impl::SoundGroup(PrimaryMedia& variant) {
    Manifest_Impl& m = *manifest_;
    if (!variant.audio.empty()) {
        auto it = m.groups.find(variant.audio);
        return it == m.groups.end() ? nullptr : &it->second;
    }
    for (auto& [id, candidate] : m.groups) {
        for (const auto& media : candidate.media) {
            if (media.is_default) return &candidate;
        }
    }
    return nullptr;
}

bool DownloadManager_Impl::SoundIsVariant(PrimaryMedia& variant) {
    if (SoundGroup(variant) != nullptr) return false;
    const int picture = PictureVariant(manifest_->variants, passed_over_);
    // The unread mark counts while it names the current picture variant. With the mark at 2, the
    // variant is the sound as long as the choice is still 2; if the choice moves on, the mark no
    // longer applies.
    return picture < 0 || picture == picture_unread_;
}

int DownloadManager_Impl::PictureVariantIndex() {
    TK::CSGuard hold(lock_);
    if (manifest_->kind != Manifest_Impl::kMaster) return -1;
    return PictureVariant(manifest_->variants, passed_over_);
}

// The index is recorded even when the result is false because no candidate is left; from then on
// the master is treated as sound only. Repeating the call with the same index adds nothing and
// returns the answer for the present state.
bool DownloadManager_Impl::PassOverPictureVariant(int index) {
    TK::CSGuard hold(lock_);
    Manifest_Impl& m = *manifest_;
    if (index < 0 || static_cast<std::size_t>(index) >= m.variants.size() ||
        ClaimOf(m.variants[static_cast<std::size_t>(index)]) != PictureClaim::kUnknown)
        return false;
    // Another clip of the same playlist may have passed it over already.
    if (std::find(passed_over_.begin(), passed_over_.end(), index) == passed_over_.end())
        passed_over_.push_back(index);
    return PictureVariant(m.variants, passed_over_) >= 0;
}

void DownloadManager_Impl::NotePictureUnread(int index) {
    TK::CSGuard hold(lock_);
    if (index >= 0 && static_cast<std::size_t>(index) < manifest_->variants.size())
        picture_unread_ = index;
}

bool DownloadManager_Impl::PictureUnread() {
    TK::CSGuard hold(lock_);
    return picture_unread_ >= 0 && picture_unread_ == PictureVariant(manifest_->variants, passed_over_);
}

// A group whose renditions have all been passed over gives 0: the variant's own sound is
// considered only where there is no group at all.
std::int32_t DownloadManager_Impl::AudioRenditionCount() {
    TK::CSGuard hold(lock_);
    if (manifest_->kind != Manifest_Impl::kMaster) return 0;
    PrimaryMedia* variant = ClipVariant();
    if (!variant) return 0;
    if (const MediaGroup* group = SoundGroup(*variant))
        return static_cast<std::int32_t>(
            std::count_if(group->media.begin(), group->media.end(),
                          [](const AlternateMedia& media) { return !media.passed_over; }));
    // A master of sound-only variants, or whose picture variant holds none, without
    // renditions: the variant is the sound.
    return SoundIsVariant(*variant) ? 1 : 0;
}

// Numbers count the renditions still in use, so this call is not repeatable: after number 1 of 0,
// 1, 2 is passed over, the former 2 answers to 1, and a second call with 1 would drop that one as
// well. The first nonzero refusal is kept.
bool DownloadManager_Impl::PassOverSoundRendition(std::int32_t number, std::uint32_t refusal) {
    TK::CSGuard hold(lock_);
    if (manifest_->kind != Manifest_Impl::kMaster || number < 0) return false;
    PrimaryMedia* variant = ClipVariant();
    MediaGroup* group = variant ? SoundGroup(*variant) : nullptr;
    AlternateMedia* media = group ? RenditionAt(*group, static_cast<std::size_t>(number)) : nullptr;
    if (!media) return false;
    media->passed_over = true;
    if (sound_refusal_ == 0) sound_refusal_ = refusal;
    return true;
}

std::uint32_t DownloadManager_Impl::SoundRefusal() {
    TK::CSGuard hold(lock_);
    return sound_refusal_;
}

// A type other than video or audio returns success with `out` null, so callers have to check the
// pointer as well as the result.
std::uint32_t DownloadManager_Impl::GetSessionManager(std::int32_t type, const std::string& name,
                                                      SessionManager_Impl*& out) {
    TK::CSGuard hold(lock_);
    out = nullptr;
    if (type != kVideo && type != kAudio) return kDownloadSuccess;
    Manifest_Impl& m = *manifest_;
    if (m.kind != Manifest_Impl::kMaster) {
        // A media playlist has one session whatever the name, and the type of the first request is
        // the one it is created with. `self` may be a local because the session receives its
        // address and no pointer to it.
        if (!media_session_) {
            BaseMedia self;
            self.uri = playlist_uri_;
            media_session_ = CreateSessionManager(self, nullptr, nullptr, type, 0);
        }
        out = media_session_;
        return kDownloadSuccess;
    }
    PrimaryMedia* variant = ClipVariant();
    if (!variant) return kInvalidCreateSession;
    const bool has_picture = PictureVariant(m.variants, passed_over_) >= 0;
    BaseMedia* rendition = nullptr;
    const AlternateMedia* alternate = nullptr;
    std::int32_t index = 0;
    if (type == kVideo) {
        if (name.rfind("Vn0", 0) == 0) {
            // A master whose variants are all sound has no picture to open.
            if (has_picture) rendition = variant;
        } else if (name.rfind("Mn0", 0) == 0) {
            auto group = m.groups.find("matte");
            if (group == m.groups.end() || group->second.media.empty()) {
                return kInvalidCreateSession;
            }
            rendition = &group->second.media.front();
            alternate = &group->second.media.front();
        }
    } else {
        MediaGroup* group = SoundGroup(*variant);
        // The length is checked before the digits are read. "An07" gives 0 * 10 + 7 = 7, so
        // numbers run from 0 to 99, and characters after the fourth are ignored.
        const bool digits = name.size() >= 4 && name[2] >= '0' && name[2] <= '9' &&
                            name[3] >= '0' && name[3] <= '9';
        if (name.rfind("An", 0) == 0 && digits) {
            index = (name[2] - '0') * 10 + (name[3] - '0');
            if (group) {
                if (AlternateMedia* media = RenditionAt(*group, static_cast<std::size_t>(index))) {
                    rendition = media;
                    alternate = media;
                }
            } else if (index == 0 && SoundIsVariant(*variant)) {
                // Its session is the sound's: one opened for the picture it did not hold
                // must have gone first.
                if (variant->session && variant->session->MediaKind() != type)
                    return kInvalidCreateSession;
                rendition = variant;
            }
        }
    }
    // Unknown names, a picture asked of a sound-only master and numbers past the last rendition
    // all end here, before any session is created.
    if (!rendition) return kInvalidCreateSession;
    // The slot belongs to the rendition and not to its number, so an open session stays with its
    // rendition when passing over another one shifts the numbers.
    if (!rendition->session) {
        rendition->session =
            CreateSessionManager(*rendition, variant, alternate, type, type == kAudio ? index : 0);
    }
    out = rendition->session;
    return kDownloadSuccess;
}

// Returns the slot's address so that the caller can empty it. The session pointer is compared and
// not followed, so one whose slot is already gone simply gives null.
SessionManager_Impl** DownloadManager_Impl::FindSlot(const void* session) {
    Manifest_Impl& m = *manifest_;
    // Any variant or rendition may hold one: the clip's variant is chosen by what the
    // playlist and the segments say.
    for (auto& variant : m.variants) {
        if (variant.session == session) return &variant.session;
    }
    for (auto& [id, group] : m.groups) {
        for (auto& media : group.media) {
            if (media.session == session) return &media.session;
        }
    }
    if (media_session_ == session) return &media_session_;
    return nullptr;
}

// With the table and one user the count is 2; the user's release reports 1, and dropping the slot
// then takes it to 0. Other counts return before the lock is taken.
void DownloadManager_Impl::OnRelease(const void* session, int count) {
    if (count != 1) return;
    TK::CSGuard hold(lock_);
    SessionManager_Impl** slot = FindSlot(session);
    // Someone may have taken the session again since the count fell to 1.
    if (slot && (*slot)->RefCount() == 1) DropSlot(*slot);
}

}  // namespace HLS
