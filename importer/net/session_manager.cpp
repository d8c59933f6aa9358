/*
 * Opens a media playlist, then finds its segments by time, has them downloaded and frees them once
 * unused. A look-up finds the segment in the manifest under the session lock, then checks and
 * changes its state under the container lock; where both are held, the session lock is taken
 * first. Waits for a segment run without the container lock, because the download workers need it
 * to finish. Handles that let go of a segment put it on the retire list, which the session
 * thread's idle pass empties. A new reader can trigger another reading of a growing playlist,
 * whose later segments are merged into the current manifest.
 */
#include "importer/net/session_manager.h"

#include <algorithm>
#include <chrono>

#include "importer/net/variant_choice.h"

namespace HLS {

namespace {

std::int64_t SystemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Atomic, because the clock can be replaced while sessions read it.
std::atomic<SecondsClock> g_clock{SystemSeconds};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Null puts the system clock back.
void SetSessionClock(SecondsClock clock) {
    g_clock = clock ? clock : SystemSeconds;
}

// In "a%2Fb" the '%' at index 1 gives 2 * 16 + 15 = 47, the byte '/', and the index moves past
// both digits to 'b'. On failure `out` keeps what was decoded before the bad '%'.
bool DecodedText(const URI_Impl& uri, std::string& out) {
    const std::string& text = uri.Text();
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// Loads nothing; Open does that. The downloader is kept as a plain pointer and is still called by
// the destructor, so it must outlive the session. Starting the refresh check at the current time
// means a reader created within the first 10 seconds causes no new reading.
SessionManager_Impl::SessionManager_Impl(IRelease* observer, CountedRef<URI_Impl> playlist,
                                         const ZipArchive* archive, const PrimaryMedia* variant,
                                         const AlternateMedia* media, ICURLDownloader* downloader,
                                         std::int32_t kind, std::int32_t index)
    : observer_(observer),
      playlist_uri_(std::move(playlist)),
      archive_(archive),
      variant_(variant),
      media_(media),
      downloader_(downloader),
      kind_(kind),
      index_(index),
      manifest_(new Manifest_Impl()),
      playlist_segment_(NewSegment()),
      init_segment_(NewSegment()),
      last_refresh_check_(g_clock.load()()) {}

namespace {

// Never asked for, or cancelled when its readers stopped (asked for again).
bool Unrequested(const Segment_Impl& segment) {
    // A segment that failed without being cancelled does not count, so a look-up returns it as
    // failed instead of queuing it again.
    return segment.state == kSegmentNotRequested ||
           (segment.state == kSegmentFailed && segment.cancelled.load());
}

}  // namespace

SessionManager_Impl::~SessionManager_Impl() {
    Stop();
    // Downloads still running write into segments of this container: nobody reads them
    // any more, so they are ended (at once, or within a second for one in flight) and
    // waited for, without holding the container lock (the workers need it to finish).
    for (bool again = true; again;) {
        // A worker may request another segment while this thread waits, so the loop ends only
        // after a pass that finds nothing loading.
        again = false;
        std::vector<SegmentRef> loading;
        {
            TK::CSGuard hold(session_lock_);
            // A worker's request stores the segment under the container lock alone.
            TK::ScopedLock<SegmentContainer> container(*this);
            for (const auto& [start, section] : manifest_->sections) {
                for (const auto& [t, segment] : section.segments) {
                    if (segment->owner == this && segment->state == kSegmentLoading) {
                        loading.push_back(segment);
                    }
                }
            }
            LaterMapsLoading(loading);
        }
        // All are cancelled before the first wait, so the downloads end side by side and their
        // delays do not add up.
        for (const SegmentRef& segment : loading) downloader_->Cancel(segment);
        for (const SegmentRef& segment : loading) {
            WaitForSegment(*segment);
            again = true;
        }
    }
    TK::ScopedLock<SegmentContainer> hold(*this);
    retire_.clear();
}

int SessionManager_Impl::Release() {
    const int count = Counted<int>::Release();
    if (observer_) observer_->OnRelease(this, count);
    return count;
}

// Loads the playlist through the same container and downloader as the segments and returns the
// final state. The start time of -2 keeps it apart from the media times.
std::int32_t SessionManager_Impl::FetchPlaylist() {
    Segment_Impl& playlist = *playlist_segment_;
    playlist.start_time = -2.0;
    playlist.duration = 0.0;
    playlist.cacheable = false;
    // Must be set before the wait, which returns at once for a segment that is not loading.
    playlist.state = kSegmentLoading;
    playlist.SetURI(playlist_uri_->Text());
    InsertSegment(playlist_segment_);
    downloader_->Queue(playlist_segment_, 1);
    WaitForSegment(playlist);
    // Frees the place at -2, so that the next reading can be stored there.
    RemoveSegment(playlist);
    return playlist.state;
}

// Holds the session lock throughout, downloads included, so look-ups from other threads wait until
// the session is open. A second call after success returns at once; after a failure open_ is still
// false and the call tries again.
std::uint32_t SessionManager_Impl::Open() {
    TK::CSGuard hold(session_lock_);
    if (open_) return kDownloadSuccess;
    manifest_->SetBase(playlist_uri_);
    bool loaded = false;
    if (archive_) {
        manifest_->Reset();
        std::string name;
        // The archive feeds the text to the manifest block by block, so Finish may run only after
        // the whole entry was extracted.
        if (DecodedText(*playlist_uri_, name) &&
            archive_->Extract(name, Manifest_Impl::FeedBlock, nullptr, manifest_.Get())) {
            manifest_->Finish();
            loaded = true;
        } else {
            // Drops whatever a failed extraction has already fed in, before the downloaded
            // playlist is parsed into the same manifest.
            manifest_->Reset();
        }
    }
    if (!loaded) {
        if (FetchPlaylist() == kSegmentFailed) return playlist_segment_->error;
        if (!manifest_->ParseSegment(*playlist_segment_)) {
            return manifest_->FailureResult();
        }
    }
    // A rendition is a media playlist; another master here (nested, or two masters
    // naming each other) has no segments to give.
    if (manifest_->kind == Manifest_Impl::kMaster) return kNestedMasterRefused;
    // Only the first section's map is loaded here; a different one further on waits for
    // InitSectionFor.
    if (!manifest_->sections.empty()) {
        const Manifest_Impl::Section& first = manifest_->sections.begin()->second;
        if (first.init_uri && !first.init_uri->Text().empty()) {
            Segment_Impl& init = *init_segment_;
            init.uri = first.init_uri;
            if (first.init_length != 0) {
                init.range_offset = first.init_offset;
                init.range_length = first.init_length;
            }
            init.start_time = -1.0;
            init.duration = 0.0;
            init.state = kSegmentLoading;
            InsertSegment(init_segment_);
            downloader_->Queue(init_segment_, 1);
            WaitForSegment(init);
            if (init.state == kSegmentFailed) return init.error;
        } else {
            // Without a map the reference is emptied, so a look-up with a negative time returns an
            // empty handle.
            init_segment_.Reset();
        }
    }
    // Set once the playlist and the first map are in; the thread starts last, so its idle pass
    // runs on an opened session.
    open_ = true;
    last_reload_ = std::chrono::steady_clock::now();
    Start();
    return kDownloadSuccess;
}

double SessionManager_Impl::GetDuration() {
    TK::CSGuard hold(session_lock_);
    return manifest_->TotalDuration();
}

CountedRef<Manifest_Impl> SessionManager_Impl::CurrentManifest() {
    TK::CSGuard hold(session_lock_);
    return manifest_;
}

bool SessionManager_Impl::Ended() {
    TK::CSGuard hold(session_lock_);
    return !Growing();
}

bool SessionManager_Impl::ReadAsItStands() {
    TK::CSGuard hold(session_lock_);
    return !manifest_->ended && manifest_->playlist_type != HLSParser::kValueVod && !Growing();
}

bool SessionManager_Impl::WindowSlid() {
    TK::CSGuard hold(session_lock_);
    return window_slid_;
}

// The end mark and the VOD type are tested first, so they outrank the ActiveUpdate setting. An
// EVENT playlist grows even with that setting off.
bool SessionManager_Impl::Growing() {
    const Manifest_Impl& m = *manifest_;
    if (m.ended || m.playlist_type == HLSParser::kValueVod) return false;
    return m.playlist_type == HLSParser::kValueEvent || downloader_->ActiveUpdate();
}

std::int32_t SessionManager_Impl::SegmentFormat() {
    TK::CSGuard hold(session_lock_);
    return manifest_->segment_format;
}

std::vector<double> SessionManager_Impl::SegmentStarts() {
    TK::CSGuard hold(session_lock_);
    std::vector<double> starts;
    for (const auto& [key, section] : manifest_->sections)
        for (const auto& [start, segment] : section.segments) starts.push_back(start);
    return starts;
}

std::size_t SessionManager_Impl::RetireCount() {
    TK::ScopedLock<SegmentContainer> hold(*this);
    return retire_.size();
}

void SessionManager_Impl::GetSegmentFor(SegmentRef_Env& out, double t, int mode, bool wait,
                                        SessionClient_Impl* asker) {
    out = SegmentRef_Env();
    // Any negative time means the initialisation section, whatever the mode. No wait is needed, as
    // Open has already waited for it.
    if (t < 0) {
        if (init_segment_) out = SegmentRef_Env(init_segment_);
        // The message has no handler of its own; it wakes the session thread, whose idle pass can
        // free what the emptied handle let go.
        Post(MSG_WAKE, 0, 0);
        return;
    }
    SegmentRef segment;
    {
        // Looked up before the container lock is taken: Open holds the session lock
        // while it takes the container lock, so the two are always taken in that order.
        TK::CSGuard hold(session_lock_);
        if (mode == kNext) {
            segment = manifest_->SegmentAfter(t);
        } else if (mode == kPrevious) {
            segment = manifest_->SegmentBefore(t);
        } else if (mode == kLast) {
            segment = manifest_->LastSegment();
        } else {
            segment = manifest_->SegmentAtTime(t);
        }
    }
    if (!segment) {
        Post(MSG_WAKE, 0, 0);
        return;
    }
    // The state check and the request are one step under this lock; otherwise two readers could
    // both find the segment unrequested and queue it twice.
    Lock();
    if (Unrequested(*segment)) Request(segment, 1);
    // Taken before the wait, so the user count is above 0 and the idle pass does not clear the
    // segment as soon as it is loaded.
    out = SegmentRef_Env(segment);
    if (segment->state == kSegmentLoading) {
        // A segment that was read ahead was queued with priority 0; now that a reader needs it, it
        // is raised to 1.
        downloader_->RaisePriority(segment, 1);
        if (wait) {
            Unlock();
            AwaitSegment(*segment, asker);
            Lock();
        }
    }
    // Also reached without a wait, for a segment that had already failed or that Request marked
    // failed as a gap.
    if (segment->state == kSegmentFailed) segment->error = downloader_->FailureOf(*segment);
    Unlock();
    Post(MSG_WAKE, 0, 0);
}

void SessionManager_Impl::InitSectionFor(SegmentRef_Env& out, double t) {
    out = SegmentRef_Env();
    SegmentRef init;
    {
        TK::CSGuard hold(session_lock_);
        const Manifest_Impl::Section* section = manifest_->SectionAtTime(t);
        if (!section || !section->init_uri || manifest_->sections.empty()) return;
        // A later section that repeats the first map shares the segment Open loaded.
        if (section->SameMap(manifest_->sections.begin()->second)) {
            init = init_segment_;
        } else {
            // The range is part of the key, so two maps cut from one resource get separate
            // segments, while sections with the same map share one.
            const std::string key = section->init_uri->Text() + " " +
                                    std::to_string(section->init_offset) + " " +
                                    std::to_string(section->init_length);
            // The subscript adds the empty slot at once, so the size used for the start time below
            // already counts it: the first section gets -16 - 1 = -17, the second -18.
            SegmentRef& slot = later_inits_[key];
            if (!slot) {
                slot = NewSegment();
                slot->uri = section->init_uri;
                slot->range_offset = section->init_offset;
                slot->range_length = section->init_length;
                // A place of its own in the container, below the playlist's (-2) and the
                // preload archive's (-3).
                slot->start_time = kLaterInitTime - static_cast<double>(later_inits_.size());
                slot->duration = 0.0;
            }
            init = slot;
        }
    }
    if (!init) return;
    // Done before Lock because it takes the session lock, which comes first. The reference keeps
    // the client alive during the wait.
    CountedRef<SessionClient_Impl> asker = AskerOnThisThread();
    Lock();
    // A load cancelled when its readers stopped is asked for again, as a media segment's is.
    if (Unrequested(*init)) {
        AddSegment(init, init->start_time);
        init->cancelled.store(false);
        init->state = kSegmentLoading;
        downloader_->Queue(init, 1);
    }
    out = SegmentRef_Env(init);
    if (init->state == kSegmentLoading) {
        Unlock();
        AwaitSegment(*init, asker.Get());
    } else {
        Unlock();
    }
}

// The time is noted before the wait, so the seconds told cover all of it. The lambda may capture
// by reference, as it runs on this thread before WaitForSegment returns.
void SessionManager_Impl::AwaitSegment(Segment_Impl& segment, SessionClient_Impl* asker) {
    if (asker == nullptr) {
        WaitForSegment(segment);
        return;
    }
    const auto asked = std::chrono::steady_clock::now();
    WaitForSegment(segment, kLateSegmentAfter, [&] {
        asker->TellLate(
            segment,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    });
}

// The remembered pointer may belong to a client that is gone, so it is only compared with the
// listed ones. A count of 0 marks a client already being destroyed that has not yet left the list;
// it must not get a new reference.
CountedRef<SessionClient_Impl> SessionManager_Impl::AskerOnThisThread() {
    SessionClient_Impl* asking = SessionClient_Impl::AskingOnThisThread();
    TK::CSGuard hold(session_lock_);
    // A client on the list is alive: it leaves the list before it goes.
    for (SessionClient_Impl* client : clients_)
        if (client == asking && client->RefCount() > 0)
            return CountedRef<SessionClient_Impl>(client);
    return {};
}

// Priority 0 lets segments a reader is waiting for go ahead. The handle is returned without
// waiting, so the segment may still be loading.
void SessionManager_Impl::PreloadSegment(SegmentRef_Env& out, double t) {
    out = SegmentRef_Env();
    SegmentRef segment;
    {
        TK::CSGuard session(session_lock_);  // before the container lock, as in Open
        segment = manifest_->SegmentAfter(t);
    }
    if (!segment) return;
    TK::ScopedLock<SegmentContainer> hold(*this);
    if (Unrequested(*segment)) Request(segment, 0);
    out = SegmentRef_Env(segment);
}

// Storing comes first because it also sets the owner, which the handles need for locking and
// retiring.
void SessionManager_Impl::Request(const SegmentRef& segment, std::int32_t priority) {
    AddSegment(segment, segment->start_time);
    if (segment->gap) {
        // Nothing to fetch: it reads as a segment that did not come.
        segment->state = kSegmentFailed;
        return;
    }
    // Left set, it would make a real failure of this load look like a cancelled one, and the
    // segment would be queued again on the next look-up.
    segment->cancelled.store(false);
    segment->state = kSegmentLoading;
    downloader_->Queue(segment, priority);
}

// Runs inside the release of a handle, which already holds this recursive lock. It only queues a
// reference, which keeps the segment alive until the idle pass.
void SessionManager_Impl::Retire(SegmentRef& segment) {
    TK::ScopedLock<SegmentContainer> hold(*this);
    retire_.push_back(segment);
}

bool SessionManager_Impl::OnIdle() {
    TK::ScopedLock<SegmentContainer> hold(*this);
    for (auto it = retire_.begin(); it != retire_.end();) {
        Segment_Impl& segment = **it;
        // The segment may have found a new user since it was queued. Then only the list entry
        // goes; the next fall to 0 queues it again.
        if (segment.user_count.load() == 0) {
            // A segment still loading is being written by a worker: freed on a later pass.
            if (segment.state == kSegmentLoading) {
                ++it;
                continue;
            }
            segment.Clear();
            // With its data gone the segment must read as not requested, so that the next look-up
            // downloads it again.
            segment.state = kSegmentNotRequested;
            // The container is searched by time, so this may take out a different segment stored
            // at the same start; that one is put back.
            SegmentRef stored = TakeSegment(segment.start_time);
            if (stored && stored.Get() != &segment) AddSegment(stored, segment.start_time);
        }
        it = retire_.erase(it);
    }
    return true;
}

// The client is listed before Refresh, which therefore counts it: the second reader can already
// cause a new reading. The caller waits while that reading is fetched.
CountedRef<SessionClient_Impl> SessionManager_Impl::CreateClient() {
    CountedRef<SessionClient_Impl> client(new SessionClient_Impl(kind_, index_));
    {
        TK::CSGuard hold(session_lock_);
        // A plain pointer that holds no reference; the client's destructor takes it off the list
        // through RemoveClient.
        clients_.push_back(client.Get());
    }
    Refresh();
    // Set before Start, because the client's idle pass uses it. It also keeps the session alive as
    // long as the client.
    client->upstream_ = CountedRef<SessionManager_Impl>(this);
    client->Start();
    return client;
}

void SessionManager_Impl::CancelLoadsFor(SessionClient_Impl* leaving) {
    // Its owner goes after it: nothing more is told.
    if (leaving) leaving->TellWaitsTo(nullptr);
    // The references collected here keep the segments alive after both locks are released, so
    // Cancel is called with neither held. Nothing waits here for the downloads to end.
    std::vector<SegmentRef> loading;
    {
        TK::CSGuard hold(session_lock_);
        for (SessionClient_Impl* client : clients_)
            if (client != leaving) return;  // another reader may wait for them
        // A worker's request stores the segment under the container lock alone.
        TK::ScopedLock<SegmentContainer> container(*this);
        for (const auto& [start, section] : manifest_->sections) {
            for (const auto& [t, segment] : section.segments) {
                if (segment->owner == this && segment->state == kSegmentLoading)
                    loading.push_back(segment);
            }
        }
        LaterMapsLoading(loading);
    }
    for (const SegmentRef& segment : loading) downloader_->Cancel(segment);
}

// Reads segment states, so callers hold the container lock as well as the session lock.
void SessionManager_Impl::LaterMapsLoading(std::vector<SegmentRef>& loading) {
    for (const auto& [key, init] : later_inits_)
        if (init->state == kSegmentLoading) loading.push_back(init);
}

void SessionManager_Impl::RemoveClient(SessionClient_Impl* client) {
    TK::CSGuard hold(session_lock_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

// Fetches and parses into a separate manifest without the session lock, so readers go on using the
// current one. If the fetch or the parse fails, that one stays unchanged.
void SessionManager_Impl::Refresh() {
    {
        TK::CSGuard hold(session_lock_);
        const std::int64_t now = g_clock.load()();
        // After a check at second 100, one at 110 is not due and one at 111 is.
        const bool due =
            Growing() && !refreshing_ && clients_.size() >= 2 && now > last_refresh_check_ + 10;
        // Stored whether or not a reading is due, so checks at 100, 109 and 118 start none.
        last_refresh_check_ = now;
        if (!due) return;
        // Keeps a second Refresh from using playlist_segment_ while this one is fetching into it.
        refreshing_ = true;
    }
    CountedRef<Manifest_Impl> fresh(new Manifest_Impl());
    fresh->SetBase(playlist_uri_);
    playlist_segment_->Clear();
    if (FetchPlaylist() == kSegmentLoaded) {
        if (fresh->ParseSegment(*playlist_segment_)) {
            Merge(*fresh);
        }
    }
    TK::CSGuard hold(session_lock_);
    refreshing_ = false;
}

// Adds the segments that start later than `after`, beyond the tolerance. The lock is taken anew
// for each one, so look-ups can run in between.
void SessionManager_Impl::InsertMerged(Manifest_Impl::Section& into,
                                       const Manifest_Impl::Section& from, double after) {
    for (const auto& [start, segment] : from.segments) {
        if (start <= after + kTimeTolerance) continue;
        TK::CSGuard hold(session_lock_);
        // A negative start marks a section just created by Merge; its first segment sets the
        // start.
        if (into.start < 0) into.start = start;
        // A segment already listed at that start is kept, with its state and its users.
        into.segments.try_emplace(start, segment);
    }
    TK::CSGuard hold(session_lock_);
    into.UpdateDuration();
}

// Anchors the new reading to the last segment of the last known section. Pointers to sections stay
// valid after the lock is released, because inserting into a std::map does not move its entries.
void SessionManager_Impl::Merge(const Manifest_Impl& fresh) {
    Manifest_Impl::Section* anchor_section = nullptr;
    double anchor_start = 0.0;
    {
        TK::CSGuard hold(session_lock_);
        // Segments gone from the start move every later one's listed time back: matched
        // by time, a new segment would be placed where an earlier one was.
        if (window_slid_ || fresh.media_sequence > manifest_->media_sequence) {
            // Never set back here, so every later merge stops at this check too.
            window_slid_ = true;
            return;
        }
        if (!manifest_->sections.empty()) {
            anchor_section = &manifest_->sections.rbegin()->second;
            if (!anchor_section->segments.empty()) {
                anchor_start = anchor_section->segments.rbegin()->first;
            } else {
                anchor_section = nullptr;
            }
        }
    }
    // Without a last known segment there is nothing to anchor the new segments to: the
    // current manifest stays as it is.
    if (!anchor_section) return;
    // Searches from the back for the last new section that starts no later than the anchor's. With
    // starts 0, 20 and 40 and an anchor section at 20, the match is 20; base() points at 40, one
    // further on, so std::prev steps back.
    auto from = fresh.sections.end();
    for (auto it = fresh.sections.rbegin(); it != fresh.sections.rend(); ++it) {
        if (it->second.start <= anchor_section->start) {
            from = std::prev(it.base());
            break;
        }
    }
    if (from != fresh.sections.end()) {
        // With the last known segment at 30 and new ones at 20, 30 and 40, only 40 is added.
        InsertMerged(*anchor_section, from->second, anchor_start);
        for (auto it = std::next(from); it != fresh.sections.end(); ++it) {
            Manifest_Impl::Section* added = nullptr;
            {
                TK::CSGuard hold(session_lock_);
                auto [at, inserted] = manifest_->sections.try_emplace(it->second.start);
                // A section already known at that start ends the merge of further sections.
                if (!inserted) break;
                added = &at->second;
            }
            // A new section has no known segment to start after, so -1.0 stands in for the anchor.
            InsertMerged(*added, it->second, -1.0);
        }
    }
    // Set after the inserts, so a reader that sees the playlist ended can already find its last
    // segments.
    TK::CSGuard hold(session_lock_);
    manifest_->ended = fresh.ended;
}

}  // namespace HLS
