#pragma once
// One HLS playlist URL in the process: loads the playlist once (from its preload
// archive when there is one), parses it, and hands out the session managers of the
// renditions asked for by name ("Vn0", "Mn0", "An" and two digits). Created and
// shared through the shared downloader's registry.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "importer/net/manifest.h"
#include "importer/net/segment_container.h"
#include "importer/net/segment_source.h"
#include "importer/net/zip_archive.h"
#include "toolkit/tk_lock.h"

namespace HLS {

class ICURLDownloader;
class SessionManager_Impl;

class DownloadManager_Impl : public SegmentContainer, public Counted<int>, public IRelease {
public:
    enum OpenState : std::int32_t { kNew = 0, kLoadFailed = 1, kOpened = 2 };
    enum MediaType : std::int32_t { kAudio = 1, kVideo = 2 };

    explicit DownloadManager_Impl(IRelease* observer);
    ~DownloadManager_Impl() override;

    std::uint32_t Open(const std::string& url, ICURLDownloader* downloader);
    // The session manager of a rendition; `out` is the table's pointer (callers that
    // keep it add a reference of their own).
    std::uint32_t GetSessionManager(std::int32_t type, const std::string& name,
                                    SessionManager_Impl*& out);
    // Drops one reference, then tells the observer the remaining count.
    int Release();
    void AddRef() { Counted<int>::AddRef(); }
    // A session manager's remaining count: at 1 only the table holds it, which lets go.
    void OnRelease(const void* session, int count) override;

    // The variant the clip's picture comes from (-1: none, the master is sound only).
    int PictureVariantIndex();
    // The segments of variant `index`, which claimed no picture, hold none: the next
    // candidate takes its place. False when none is left or the variant claimed one.
    bool PassOverPictureVariant(int index);
    // The segments of variant `index`, whose playlist claims a picture, hold none: the clip
    // is its sound alone, and without an AUDIO group that sound is the variant's own.
    void NotePictureUnread(int index);
    // True once the picture variant was found so.
    bool PictureUnread();
    // How many sound renditions the clip has: the picture variant's AUDIO group (a
    // master without picture, or whose picture variant holds none: the first variant's
    // group, or the variant itself).
    std::int32_t AudioRenditionCount();
    // The sound of audio number `number` is in a coding that is not decoded (`refusal`
    // names it): the numbers after it move down one. False when the number names no
    // rendition of a group (the variant itself as the sound: nothing to pass over to).
    bool PassOverSoundRendition(std::int32_t number, std::uint32_t refusal);
    // The refusal of the first rendition passed over (0: none).
    std::uint32_t SoundRefusal();

    const std::string& Url() const { return url_; }
    bool HasArchive() const { return archive_ != nullptr; }
    const ZipArchive* Archive() const { return archive_.get(); }
    std::int32_t State() const { return open_state_; }
    const Manifest_Impl& Manifest() const { return *manifest_; }

private:
    SessionManager_Impl* CreateSessionManager(const BaseMedia& rendition,
                                              const PrimaryMedia* variant,
                                              const AlternateMedia* media, std::int32_t type,
                                              std::int32_t index);
    // Under the manager lock: the variant the clip is made of (null without variants),
    // and the sound group it names (null without one).
    PrimaryMedia* ClipVariant();
    MediaGroup* SoundGroup(PrimaryMedia& variant);
    // Under the manager lock: the clip's sound is its variant's own segments (a master
    // without picture, or a picture variant that holds none, naming no sound group).
    bool SoundIsVariant(PrimaryMedia& variant);
    // Under the manager lock: the slot holding the session manager, or null.
    SessionManager_Impl** FindSlot(const void* session);
    // Stores a segment at `start`, loads it with priority 1 and waits; its final state.
    std::int32_t Load(const SegmentRef& segment, double start, const std::string& url);

    IRelease* observer_;
    std::int32_t open_state_ = kNew;
    std::string url_;
    CountedRef<URI_Impl> playlist_uri_;
    SegmentRef playlist_segment_;
    std::string archive_url_;
    CountedRef<URI_Impl> archive_uri_;
    SegmentRef archive_segment_;
    std::unique_ptr<ZipArchive> archive_;
    ICURLDownloader* downloader_ = nullptr;
    CountedRef<Manifest_Impl> manifest_;
    SessionManager_Impl* media_session_ = nullptr;  // the slot of a media playlist
    // Variants without picture claim whose segments held no picture.
    std::vector<int> passed_over_;
    // The picture variant whose segments held no picture (-1: none found so).
    int picture_unread_ = -1;
    std::uint32_t sound_refusal_ = 0;
    TK::CriticalSection lock_;
};

}  // namespace HLS
