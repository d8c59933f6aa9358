#pragma once
// The session of one media playlist (one rendition): loads the playlist (from the
// preload archive when it holds it), keeps its manifest, loads the initialisation
// section, hands out segments by time, frees the data of segments nobody uses, and
// re-reads a growing playlist. Each reader gets a session client that follows its
// position and keeps the next 15 seconds requested.

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "importer/net/curl_downloader.h"
#include "importer/net/manifest.h"
#include "importer/net/segment_container.h"
#include "importer/net/segment_source.h"
#include "importer/net/zip_archive.h"
#include "toolkit/message_queue.h"

namespace HLS {

constexpr std::int32_t MSG_WAKE = 502;
// A reader's wait for a segment still downloading is said once it has lasted this long
// (ISegmentWaitListener): longer than a segment normally takes, short of a frozen look.
constexpr std::chrono::milliseconds kLateSegmentAfter{3000};
constexpr std::uint32_t kMalformedManifest = 0xB2E70003u;
constexpr std::uint32_t kInvalidCreateSession = 0xB2E70002u;
// Where the initialisation sections of later maps are stored in the container (the
// first at this time, the next one below it).
constexpr double kLaterInitTime = -16.0;

class SessionClient_Impl;

// Wall-clock seconds for the refresh check; tests may install their own clock.
using SecondsClock = std::int64_t (*)();
void SetSessionClock(SecondsClock clock);

// "%XX" (either case) becomes the byte; false for a '%' without two hex digits.
bool DecodedText(const URI_Impl& uri, std::string& out);

class SessionManager_Impl : public TK::MessageQueueThread,
                            public SegmentContainer,
                            public Counted<int>,
                            public IPreloadingSource {
public:
    SessionManager_Impl(IRelease* observer, CountedRef<URI_Impl> playlist,
                        const ZipArchive* archive, const PrimaryMedia* variant,
                        const AlternateMedia* media, ICURLDownloader* downloader, std::int32_t kind,
                        std::int32_t index);
    ~SessionManager_Impl() override;

    std::uint32_t Open();
    CountedRef<SessionClient_Impl> CreateClient();
    void RemoveClient(SessionClient_Impl* client);
    // The reader of `leaving` stops: when no other reader is left, the loads still
    // running are cancelled (ICURLDownloader::Cancel), so that a stop waiting for its
    // thread never waits for a late server. A cancelled segment is asked for again when
    // a reader wants it later. The leaving reader's waits are told to nobody from then on.
    void CancelLoadsFor(SessionClient_Impl* leaving);
    // Drops one reference, then tells the observer the remaining count.
    int Release();
    void AddRef() { Counted<int>::AddRef(); }

    double GetDuration() override;
    void GetSegment(SegmentRef_Env& out, double t, int mode, bool wait = true) override {
        GetSegmentFor(out, t, mode, wait, nullptr);
    }
    // The same for the reader of `asker` (none: an unnamed caller), which is told of a
    // wait for the segment that passes kLateSegmentAfter.
    void GetSegmentFor(SegmentRef_Env& out, double t, int mode, bool wait,
                       SessionClient_Impl* asker);
    void LastSegment(SegmentRef_Env& out) override { GetSegment(out, 0.0, kLast); }
    void PreloadSegment(SegmentRef_Env& out, double t) override;
    // The initialisation section of the map the media segment at time t lies under,
    // loaded (waited for) when it is not: the first map's is the one Open loaded, a later
    // different one (RFC 8216 4.3.2.5) is loaded on first use. Empty without a map. A
    // wait past kLateSegmentAfter is told to the reader whose client last asked for a
    // segment on this thread (the stream manager reading the map's segments).
    void InitSectionFor(SegmentRef_Env& out, double t);

    void Retire(SegmentRef& segment) override;
    bool OnIdle() override;
    // Its work is the idle pass; nothing posts it messages (the loop ends itself on quit).
    void HandleMessage(uint32_t&, int32_t, uint64_t, uint64_t) override {}

    // A growing playlist (no EXT-X-ENDLIST) read again and merged, at most once per
    // target duration, or per half of it after a reading that brought nothing new.
    // True when new segments or the end mark arrived; `wait_ms` is how long until the
    // next reading may be made (0 once the playlist has ended).
    bool Reload(std::uint32_t& wait_ms);
    // How long a growing playlist may bring nothing new before it is given up.
    std::int32_t StallSeconds() { return downloader_->StallSeconds(); }
    // Whether the import found the resource of the byte range `segment` changed on its
    // server (ICURLDownloader::ResourceChanged).
    bool ResourceChanged(const Segment_Impl& segment) {
        return downloader_->ResourceChanged(segment);
    }

    // Under the session lock.
    CountedRef<Manifest_Impl> CurrentManifest();
    // True when the playlist is complete as it stands: it has its end mark, or it is not
    // read again (no PLAYLIST-TYPE EVENT and "Pipeline/ActiveUpdate" off, or a VOD
    // playlist, which does not change).
    bool Ended();
    // True when the playlist has no end mark and is not read again: the clip is what it
    // listed when opened (a VOD playlist, which never changes, is complete without one).
    bool ReadAsItStands();
    // True once a reading found that the live window slid (its media sequence advanced):
    // its segments are not merged, as their times would be counted from another start.
    bool WindowSlid();
    std::int32_t SegmentFormat();
    // The listed start of every segment, in listing order (nothing is fetched).
    std::vector<double> SegmentStarts();
    std::size_t RetireCount();

    const PrimaryMedia* Variant() const { return variant_; }
    const AlternateMedia* Media() const { return media_; }
    std::int32_t MediaKind() const { return kind_; }
    std::int32_t RenditionIndex() const { return index_; }
    const URI_Impl& PlaylistUri() const { return *playlist_uri_; }

private:
    // Under the session lock: whether the playlist is read again for new segments.
    bool Growing();
    std::int32_t FetchPlaylist();
    void Refresh();
    void Merge(const Manifest_Impl& fresh);
    // Under the container lock: a segment not yet asked for is loaded with the priority.
    void Request(const SegmentRef& segment, std::int32_t priority);
    void InsertMerged(Manifest_Impl::Section& into, const Manifest_Impl::Section& from,
                      double after);
    // Waits for the segment as WaitForSegment does; a wait past kLateSegmentAfter is told to
    // the asker's listener, with the seconds since the call.
    void AwaitSegment(Segment_Impl& segment, SessionClient_Impl* asker);
    // Under the session lock: adds the initialisation sections of later maps still loading
    // (a close ends them as it ends the media segments' loads).
    void LaterMapsLoading(std::vector<SegmentRef>& loading);
    // The client that last asked for a segment on this thread, while it is one of this
    // session's readers, with a reference; none otherwise.
    CountedRef<SessionClient_Impl> AskerOnThisThread();

    IRelease* observer_;
    CountedRef<URI_Impl> playlist_uri_;
    const ZipArchive* archive_;
    const PrimaryMedia* variant_;
    const AlternateMedia* media_;
    ICURLDownloader* downloader_;
    std::int32_t kind_;
    std::int32_t index_;
    CountedRef<Manifest_Impl> manifest_;
    SegmentRef playlist_segment_;
    SegmentRef init_segment_;
    // The initialisation sections of later maps that differ from the first, by resource
    // and range.
    std::map<std::string, SegmentRef> later_inits_;
    std::vector<SessionClient_Impl*> clients_;
    std::list<SegmentRef> retire_;
    bool open_ = false;
    std::int64_t last_refresh_check_;
    bool refreshing_ = false;
    std::chrono::steady_clock::time_point last_reload_;
    bool last_reload_grew_ = true;
    bool window_slid_ = false;
    TK::CriticalSection session_lock_;
};

class SessionClient_Impl : public TK::MessageQueueThread,
                           public Counted<int>,
                           public ISegmentSource {
public:
    static constexpr double kReadAhead = 15.0;

    SessionClient_Impl(std::int32_t kind, std::int32_t index);
    ~SessionClient_Impl() override;

    double GetDuration() override { return upstream_->GetDuration(); }
    void GetSegment(SegmentRef_Env& out, double t, int mode, bool wait = true) override;
    // The session's last segment (no tracking, no hold), its wait told as the others are.
    void LastSegment(SegmentRef_Env& out) override;
    bool OnIdle() override;
    // Its work is the idle pass; nothing posts it messages (the loop ends itself on quit).
    void HandleMessage(uint32_t&, int32_t, uint64_t, uint64_t) override {}

    std::int32_t MediaKind() const { return kind_; }
    std::int32_t RenditionIndex() const { return index_; }
    // The start times of the held segments.
    std::vector<double> Holds();
    double WindowEnd();

    // The reader's waits for a segment still downloading that pass kLateSegmentAfter are
    // told to `listener` (none: not told). The reader leaving (the session's
    // CancelLoadsFor) drops it: once that returns, it is told nothing more.
    void TellWaitsTo(std::shared_ptr<ISegmentWaitListener> listener);
    // Tells the listener, if any, that the reader has waited `waited` seconds for `segment`.
    void TellLate(const Segment_Impl& segment, double waited);
    // The client that last asked for a segment on the calling thread (a stream manager's
    // thread asks through its own client); it may have gone since.
    static SessionClient_Impl* AskingOnThisThread();

private:
    friend class SessionManager_Impl;
    CountedRef<SessionManager_Impl> upstream_;
    std::int32_t kind_;
    std::int32_t index_;
    std::map<double, SegmentRef_Env> holds_;
    double position_ = 0.0;
    double window_start_ = -1.0;
    double window_end_ = -1.0;
    TK::CriticalSection client_lock_;
    // Held while the listener is told, so that dropping it waits for a telling under way;
    // taken after the session's and client's locks, never under it.
    TK::CriticalSection listener_lock_;
    std::shared_ptr<ISegmentWaitListener> listener_;
};

}  // namespace HLS
