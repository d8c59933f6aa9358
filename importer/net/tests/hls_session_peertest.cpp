// Download managers, session managers and session clients against nginx serving
// presentations made by ffmpeg: rendition names, the preload archive, read-ahead,
// retirement of unused segments and the refresh of a growing playlist.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "importer/net/tests/hls_media.h"
#include "importer/net/tests/web_fixture.h"
#include "testing/peers/peer_process.h"

namespace {

namespace fs = std::filesystem;
using namespace webtest;
using HLS::CountedRef;
using HLS::DownloadManager_Impl;
using HLS::SessionManager_Impl;

class HlsSession : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = testpeers::Peer::Start("nginx");
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
        ASSERT_EQ(downloader_.Start(bag_), HLS::kDownloadSuccess);
    }
    void TearDown() override { downloader_.Stop(); }

    // The presentation copied under the web root as `as`.
    std::string Serve(const std::string& presentation, const std::string& as) {
        const std::string dir = peer_->Get("root") + "/" + as;
        fs::copy(hlstest::HlsMedia::Get().Folder(presentation), dir, fs::copy_options::recursive);
        return dir;
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + peer_->Get("port") + "/" + path;
    }
    CountedRef<DownloadManager_Impl> Manager(const std::string& path, std::uint32_t* result) {
        CountedRef<DownloadManager_Impl> manager;
        *result = downloader_.GetDownloadManager(*HLS::MakeURI(Url(path)), manager);
        return manager;
    }
    // Requests of the path in the access log (after the log has caught up with `after`,
    // shown `least` times).
    int Requests(const std::string& path, const std::string& after = "", int least = 1) {
        const std::string log = after.empty()
                                    ? ReadText(peer_->Get("ranges_log"))
                                    : ReadTextOnceItHolds(peer_->Get("ranges_log"), after, least);
        return Occurrences(log, "/" + path + " ");
    }
    static CountedRef<SessionManager_Impl> Session(DownloadManager_Impl& m, std::int32_t type,
                                                   const std::string& name, std::uint32_t* result) {
        SessionManager_Impl* session = nullptr;
        *result = m.GetSessionManager(type, name, session);
        return CountedRef<SessionManager_Impl>(session);
    }
    static void Zip(const std::string& dir, const std::string& zip, const std::string& first_as,
                    bool stored_first) {
        hlstest::Shell("cd '" + dir +
                       "' && python3 -c \"import zipfile,glob\n"
                       "z=zipfile.ZipFile('" +
                       zip +
                       "','w',zipfile.ZIP_DEFLATED)\n"
                       "z.write('master.m3u8','" +
                       first_as + "'," +
                       (stored_first ? "zipfile.ZIP_STORED" : "zipfile.ZIP_DEFLATED") +
                       ")\n"
                       "[z.write(f) for f in sorted(glob.glob('stream_*.m3u8'))]\n"
                       "z.writestr('master_metadata_initial.xml','<metadata/>')\n"
                       "z.close()\"");
    }

    std::unique_ptr<testpeers::Peer> peer_;
    PropertyBag bag_;
    HLS::CURLDownloader downloader_;
};

TEST_F(HlsSession, RenditionNamesSelectSessionManagers) {
    Serve("ts", "ts");
    std::uint32_t r = 0;
    auto manager = Manager("ts/master.m3u8", &r);
    ASSERT_EQ(r, HLS::kDownloadSuccess);
    ASSERT_TRUE(manager);
    struct Case {
        std::int32_t type;
        std::string name;
        std::uint32_t result;
        std::string playlist;  // the session's playlist, "" for none
    } cases[] = {
        {2, "Vn0", 0x20000000u, "stream_0.m3u8"},
        {2, "Vn01", 0x20000000u, "stream_0.m3u8"},
        {2, "Mn0", 0x20000000u, "matte.m3u8"},
        {2, "Mn1", 0xB2E70002u, ""},
        {2, "Xn0", 0xB2E70002u, ""},
        {1, "An00", 0x20000000u, "stream_1.m3u8"},
        {1, "An01", 0x20000000u, "stream_2.m3u8"},
        {1, "An02", 0xB2E70002u, ""},
        {1, "An1", 0xB2E70002u, ""},
        {3, "Vn0", 0x20000000u, ""},
    };
    for (const auto& c : cases) {
        auto session = Session(*manager, c.type, c.name, &r);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(session ? std::string(session->PlaylistUri().Name()) : "", c.playlist) << c.name;
    }
    auto a = Session(*manager, 2, "Vn0", &r);
    auto b = Session(*manager, 2, "Vn01", &r);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_DOUBLE_EQ(a->Variant()->frame_rate, 25.0);
    EXPECT_EQ(Session(*manager, 1, "An01", &r)->Media()->name, "audio_2");
    EXPECT_EQ(Session(*manager, 1, "An01", &r)->RenditionIndex(), 1);
    ASSERT_EQ(a->Open(), HLS::kDownloadSuccess);
    EXPECT_EQ(Requests("ts/stream_0.m3u8", "/ts/stream_0.m3u8"), 1);
    a.Reset();
    b.Reset();
    // The last user has gone: the next request makes and opens a new session.
    auto fresh = Session(*manager, 2, "Vn0", &r);
    EXPECT_EQ(fresh->RefCount(), 2);
    ASSERT_EQ(fresh->Open(), HLS::kDownloadSuccess);
    EXPECT_EQ(Requests("ts/stream_0.m3u8", "/ts/stream_0.m3u8 \"-\" \"-\" 200"), 2);

    // Two callers share one manager; it leaves the registry with the last.
    auto again = Manager("ts/master.m3u8", &r);
    EXPECT_EQ(again.Get(), manager.Get());
    EXPECT_EQ(downloader_.RegistryCount(), 1u);
    fresh.Reset();
    manager.Reset();
    again.Reset();
    EXPECT_EQ(downloader_.RegistryCount(), 0u);

    // A media playlist serves every name with one session.
    auto media = Manager("ts/stream_1.m3u8", &r);
    ASSERT_EQ(r, HLS::kDownloadSuccess);
    auto one = Session(*media, 2, "Vn0", &r);
    EXPECT_EQ(Session(*media, 1, "An00", &r).Get(), one.Get());
    EXPECT_EQ(Session(*media, 2, "anything", &r).Get(), one.Get());

    EXPECT_FALSE(Manager("ts/missing.m3u8", &r));
    EXPECT_EQ(r, 0xB2E90194u);
    EXPECT_EQ(downloader_.RegistryCount(), 1u);
}

TEST_F(HlsSession, ThePreloadArchiveStandsInForThePlaylists) {
    const std::string arch = Serve("ts", "arch");
    Zip(arch, "master_preload.zip", "master.m3u8", false);
    std::uint32_t r = 0;
    auto manager = Manager("arch/master.m3u8", &r);
    ASSERT_EQ(r, HLS::kDownloadSuccess);
    EXPECT_TRUE(manager->HasArchive());
    EXPECT_EQ(manager->Manifest().variants.size(), 1u);
    auto session = Session(*manager, 1, "An01", &r);
    ASSERT_EQ(session->Open(), HLS::kDownloadSuccess);
    EXPECT_NEAR(session->GetDuration(), 10.0, 0.1);
    EXPECT_EQ(Requests("arch/master_preload.zip", "/arch/master_preload.zip"), 1);
    EXPECT_EQ(Requests("arch/master.m3u8"), 0);
    EXPECT_EQ(Requests("arch/stream_2.m3u8"), 0);

    // No archive (404), a stored first entry, a name in another case: fetched instead.
    const std::string stored = Serve("ts", "stored");
    Zip(stored, "master_preload.zip", "master.m3u8", true);
    const std::string cased = Serve("ts", "cased");
    Zip(cased, "master_preload.zip", "Master.m3u8", false);
    Serve("ts", "none");
    for (const std::string folder : {"none", "stored", "cased"}) {
        auto fetched = Manager(folder + "/master.m3u8", &r);
        ASSERT_EQ(r, HLS::kDownloadSuccess) << folder;
        EXPECT_EQ(fetched->Manifest().variants.size(), 1u) << folder;
        EXPECT_EQ(Requests(folder + "/master.m3u8", "/" + folder + "/master.m3u8"), 1) << folder;
    }
    // Other endings ask for no archive.
    fs::copy(arch + "/master.m3u8", arch + "/index.M3U8");
    for (const std::string path : {"arch/index.M3U8", "arch/master.m3u8?x=1"}) {
        auto direct = Manager(path, &r);
        ASSERT_EQ(r, HLS::kDownloadSuccess) << path;
        EXPECT_EQ(Requests(path, "/" + path), 1) << path;
    }
    EXPECT_EQ(Requests("arch/index_preload.zip"), 0);
    EXPECT_EQ(Requests("arch/master_preload.zip"), 1);
}

TEST_F(HlsSession, ALocalFileNamedByAWebPlaylistIsRefused) {
    fs::create_directories(peer_->Get("root") + "/evil");
    WriteFile(peer_->Get("root") + "/evil/list.m3u8", {'#', 'E', 'X', 'T', 'M', '3', 'U', '\n'});
    std::string text = "#EXTM3U\n#EXTINF:2.0,\nfile:///etc/hostname\n#EXT-X-ENDLIST\n";
    WriteFile(peer_->Get("root") + "/evil/list.m3u8", {text.begin(), text.end()});
    std::uint32_t r = 0;
    auto manager = Manager("evil/list.m3u8", &r);
    EXPECT_FALSE(manager);
    EXPECT_EQ(r, HLS::kLocalReferenceRefused);
}

class ReadAhead : public HlsSession {
protected:
    CountedRef<SessionManager_Impl> Open(const std::string& presentation) {
        Serve(presentation, presentation);
        std::uint32_t r = 0;
        manager_ = Manager(presentation + "/long.m3u8", &r);
        EXPECT_EQ(r, HLS::kDownloadSuccess);
        auto session = Session(*manager_, 2, "Vn0", &r);
        EXPECT_EQ(session->Open(), HLS::kDownloadSuccess);
        return session;
    }
    // Generous, for a loaded machine: a wait ends at once when its condition holds.
    static std::chrono::steady_clock::time_point Deadline() {
        return std::chrono::steady_clock::now() + std::chrono::seconds(60);
    }
    // The client's holds once they are `expected`, or as they are after a minute.
    // Holds are let go only once loaded, at an idle pass: a repeated look-up at the
    // position wakes the client again.
    static std::vector<double> HoldsOnceThey(HLS::SessionClient_Impl& client,
                                             const std::vector<double>& expected,
                                             double position = -2.0) {
        const auto deadline = Deadline();
        std::vector<double> holds = client.Holds();
        while (holds != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (position > -2.0) {
                HLS::SegmentRef_Env again;
                client.SegmentAt(again, position);
            }
            holds = client.Holds();
        }
        return holds;
    }
    static double WindowEndOnceIt(HLS::SessionClient_Impl& client, double expected) {
        const auto deadline = Deadline();
        while (client.WindowEnd() != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return client.WindowEnd();
    }
    void TearDown() override {
        manager_.Reset();
        HlsSession::TearDown();
    }
    CountedRef<DownloadManager_Impl> manager_;
};

TEST_F(ReadAhead, AClientKeepsFifteenSecondsAheadAndLetsGoBehind) {
    auto session = Open("long");
    EXPECT_EQ(session->SegmentFormat(), 1);
    auto client = session->CreateClient();
    EXPECT_EQ(HoldsOnceThey(*client, {0, 6, 12}), (std::vector<double>{0, 6, 12}));
    HLS::SegmentRef_Env segment;
    client->SegmentAt(segment, 0.0);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->state, HLS::kSegmentLoaded);
    {
        // The first window loaded (waited for through the session, not the client).
        HLS::SegmentRef_Env six, twelve;
        session->SegmentAt(six, 6.0);
        session->SegmentAt(twelve, 12.0);
        ReadTextOnceItHolds(peer_->Get("ranges_log"), "/long/long2.ts");
    }
    client->SegmentAt(segment, 12.0);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->start_time, 12.0);
    EXPECT_EQ(HoldsOnceThey(*client, {12, 18, 24}, 12.0), (std::vector<double>{12, 18, 24}));
    EXPECT_EQ(WindowEndOnceIt(*client, 30.0), 30.0);
    // 18 and 24 s are fetched side by side: either may be logged first.
    ReadTextOnceItHolds(peer_->Get("ranges_log"), "/long/long3.ts");
    const std::string log = ReadTextOnceItHolds(peer_->Get("ranges_log"), "/long/long4.ts");
    std::vector<std::size_t> at;
    for (int i = 0; i < 5; ++i) at.push_back(log.find("/long/long" + std::to_string(i) + ".ts "));
    for (int i = 0; i < 5; ++i) ASSERT_NE(at[i], std::string::npos) << i;
    // 18 and 24 s are asked for only after the position moved to 12 s.
    EXPECT_GT(std::min(at[3], at[4]), std::max({at[0], at[1], at[2]}));
    EXPECT_EQ(Occurrences(log, "/long/long5.ts "), 0);

    // A seek backwards restarts the window at the end of the segment returned.
    client->SegmentAt(segment, 6.5);
    EXPECT_EQ(segment->start_time, 6.0);
    EXPECT_EQ(WindowEndOnceIt(*client, 24.0), 24.0);
    EXPECT_EQ(HoldsOnceThey(*client, {6, 12, 18, 24}, 6.5), (std::vector<double>{6, 12, 18, 24}));
    // A jump more than a second past the window end restarts it too.
    client->SegmentAt(segment, 42.0);
    EXPECT_EQ(segment->start_time, 42.0);
    EXPECT_EQ(HoldsOnceThey(*client, {42, 48, 54}, 42.0), (std::vector<double>{42, 48, 54}));

    client->GetSegment(segment, -1.0, 0);
    EXPECT_FALSE(segment) << "a transport stream has no initialisation section";
    client->NextSegment(segment, 54.0);
    EXPECT_FALSE(segment);
    client->SegmentAt(segment, 60.5);
    EXPECT_FALSE(segment);
    client->PreviousSegment(segment, 7.0);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->start_time, 0.0);
    segment.Release();
    client.Reset();
}

TEST_F(ReadAhead, LastSegmentWaitsAndTheInitialisationSectionComesFirst) {
    auto session = Open("long_fmp4");
    EXPECT_EQ(session->SegmentFormat(), 2);
    HLS::SegmentRef_Env init;
    session->GetSegment(init, -1.0, 1);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->state, HLS::kSegmentLoaded);
    const std::string file = hlstest::FileText(peer_->Get("root") + "/long_fmp4/init.mp4");
    EXPECT_EQ(Bytes(*init.Get()), std::vector<std::uint8_t>(file.begin(), file.end()));
    HLS::SegmentRef_Env last;
    session->LastSegment(last);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->start_time, 54.0);
    EXPECT_EQ(last->state, HLS::kSegmentLoaded);
    EXPECT_DOUBLE_EQ(session->GetDuration(), 60.0);
}

TEST_F(ReadAhead, ASegmentIsFreedWhenItsLastHandleGoes) {
    auto session = Open("long");
    HLS::SegmentRef_Env first, second, wake;
    session->SegmentAt(first, 30.0);
    session->SegmentAt(second, 30.0);
    ASSERT_TRUE(first);
    HLS::Segment_Impl* segment = first.Get();
    CountedRef<HLS::Segment_Impl> keep(segment);
    EXPECT_EQ(segment->user_count.load(), 2);
    first.Release();
    session->SegmentAt(wake, 0.0);  // an idle pass
    wake.Release();
    session->SegmentAt(wake, 0.0);
    EXPECT_EQ(segment->state, HLS::kSegmentLoaded);
    EXPECT_TRUE(segment->data_buffer);
    {
        // An idle pass still due from the look-ups above would free it at once;
        // holding the container lock, which the idle pass takes, shows that
        // the release alone frees nothing.
        HLS::SegmentContainer& container = *session;
        container.Lock();
        second.Release();
        EXPECT_EQ(segment->state, HLS::kSegmentLoaded) << "freed only by the session's idle pass";
        EXPECT_TRUE(segment->data_buffer);
        container.Unlock();
    }
    session->SegmentAt(wake, 0.0);
    for (const auto deadline = Deadline(); segment->state != HLS::kSegmentNotRequested &&
                                           std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(segment->state, HLS::kSegmentNotRequested);
    EXPECT_FALSE(segment->data_buffer);
    // Asked for again, it is loaded again.
    session->SegmentAt(first, 30.0);
    EXPECT_EQ(first->state, HLS::kSegmentLoaded);
    // nginx logs the second request after its reply: waited for.
    EXPECT_EQ(Requests("long/long5.ts", "/long/long5.ts", 2), 2);
}

// Records what a reader's session tells it of its late waits.
class LateWaits final : public HLS::ISegmentWaitListener {
public:
    void SegmentIsLate(const HLS::Segment_Impl& segment, double waited) override {
        std::lock_guard<std::mutex> hold(lock_);
        urls_.push_back(segment.uri ? segment.uri->Text() : "");
        waited_.push_back(waited);
    }
    std::vector<std::string> Urls() {
        std::lock_guard<std::mutex> hold(lock_);
        return urls_;
    }
    std::vector<double> Waited() {
        std::lock_guard<std::mutex> hold(lock_);
        return waited_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> urls_;
    std::vector<double> waited_;
};

// A reader's wait for a segment that trickles in (16 bytes a second) is told to its
// listener once, naming the segment, while the wait goes on; a look without waiting and a
// segment that comes in time are never told; once the reader leaves,
// its wait ends (the load is cancelled) and nothing more is told.
TEST_F(ReadAhead, AReadersWaitForALateSegmentIsToldOnceWhileItWaits) {
    const std::string dir = Serve("long", "late");
    fs::create_directories(peer_->Get("root") + "/stall/late");
    fs::copy_file(dir + "/long2.ts", peer_->Get("root") + "/stall/late/long2.ts");
    kelix_test::WriteFile(dir + "/long.m3u8",
                          std::regex_replace(hlstest::FileText(dir + "/long.m3u8"),
                                             std::regex("\nlong2.ts"), "\n/stall/late/long2.ts"));
    std::uint32_t r = 0;
    manager_ = Manager("late/long.m3u8", &r);
    ASSERT_EQ(r, HLS::kDownloadSuccess);
    auto session = Session(*manager_, 2, "Vn0", &r);
    ASSERT_EQ(session->Open(), HLS::kDownloadSuccess);
    auto client = session->CreateClient();
    auto waits = std::make_shared<LateWaits>();
    client->TellWaitsTo(waits);
    HLS::SegmentRef_Env loaded, now;
    client->SegmentAt(loaded, 0.0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->state, HLS::kSegmentLoaded);
    client->NeighbourNow(now, 6.0, HLS::ISegmentSource::kNext);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->start_time, 12.0);
    EXPECT_EQ(now->state, HLS::kSegmentLoading);
    HLS::SegmentRef_Env late;
    std::thread reader([&] { client->SegmentAt(late, 12.0); });
    const auto deadline = Deadline();
    while (waits->Urls().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(waits->Urls(), std::vector<std::string>{Url("stall/late/long2.ts")});
    EXPECT_GE(waits->Waited()[0], 3.0);
    EXPECT_EQ(now->state, HLS::kSegmentLoading) << "told while it still waits";
    // Past a second telling's time: still once.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(waits->Urls().size(), 1u);
    session->CancelLoadsFor(client.Get());
    reader.join();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->state, HLS::kSegmentFailed);
    EXPECT_EQ(waits->Urls().size(), 1u);
    EXPECT_EQ(waits.use_count(), 1) << "the leaving reader let its listener go";
    late.Release();
    now.Release();
    loaded.Release();
    client.Reset();
}

// The wait for a later map's initialisation section (EXT-X-MAP from 30 s on) that trickles
// in is told to the reader whose client asked on the waiting thread, once; its leaving ends
// the wait, and a reader that asks again later has the section asked for again.
TEST_F(ReadAhead, AWaitForALaterMapIsToldToItsReaderAndEndsWhenTheReaderLeaves) {
    const std::string dir = Serve("long_fmp4", "latemap");
    fs::create_directories(peer_->Get("root") + "/stall/latemap");
    fs::copy_file(dir + "/init.mp4", peer_->Get("root") + "/stall/latemap/init2.mp4");
    kelix_test::WriteFile(dir + "/long.m3u8",
                          std::regex_replace(hlstest::FileText(dir + "/long.m3u8"),
                                             std::regex("(#EXTINF[^\\n]*\\nlong5)"),
                                             "#EXT-X-MAP:URI=\"/stall/latemap/init2.mp4\"\n$1"));
    std::uint32_t r = 0;
    manager_ = Manager("latemap/long.m3u8", &r);
    ASSERT_EQ(r, HLS::kDownloadSuccess);
    auto session = Session(*manager_, 2, "Vn0", &r);
    ASSERT_EQ(session->Open(), HLS::kDownloadSuccess);
    auto client = session->CreateClient();
    auto waits = std::make_shared<LateWaits>();
    client->TellWaitsTo(waits);
    HLS::SegmentRef_Env map;
    std::thread reader([&] {
        HLS::SegmentRef_Env first;
        client->SegmentAt(first, 0.0);  // the reader of this thread
        session->InitSectionFor(map, 36.0);
    });
    const auto deadline = Deadline();
    while (waits->Urls().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(waits->Urls(), std::vector<std::string>{Url("stall/latemap/init2.mp4")});
    session->CancelLoadsFor(client.Get());
    reader.join();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->state, HLS::kSegmentFailed);
    EXPECT_EQ(waits->Urls().size(), 1u);
    // Asked for again by a later caller, on a thread no reader asked on: not told.
    CountedRef<HLS::Segment_Impl> init(map.Get());
    map.Release();
    HLS::SegmentRef_Env again;
    std::thread later([&] { session->InitSectionFor(again, 36.0); });
    const auto until = Deadline();
    while ((init->state != HLS::kSegmentLoading || init->cancelled.load()) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(init->state, HLS::kSegmentLoading);
    session->CancelLoadsFor(client.Get());
    later.join();
    EXPECT_EQ(init->state, HLS::kSegmentFailed);
    EXPECT_EQ(waits->Urls().size(), 1u);
    again.Release();
    client.Reset();
}

std::atomic<std::int64_t> g_now{1000};
std::int64_t FakeSeconds() {
    return g_now.load();
}

TEST_F(ReadAhead, AGrowingPlaylistIsReadAgainWhenAnotherClientComesElevenSecondsLater) {
    const std::string dir = Serve("long", "event");
    const std::string full = hlstest::FileText(dir + "/long.m3u8");
    // The first three segments, as an EVENT playlist still growing.
    std::string part = full.substr(0, full.find("long3.ts"));
    part = std::regex_replace(part, std::regex("VOD"), "EVENT");
    kelix_test::WriteFile(dir + "/event.m3u8", part);
    g_now = 1000;
    HLS::SetSessionClock(FakeSeconds);
    std::uint32_t r = 0;
    manager_ = Manager("event/event.m3u8", &r);
    auto session = Session(*manager_, 2, "Vn0", &r);
    ASSERT_EQ(session->Open(), HLS::kDownloadSuccess);
    EXPECT_DOUBLE_EQ(session->GetDuration(), 18.0);
    EXPECT_FALSE(session->Ended());
    kelix_test::WriteFile(dir + "/event.m3u8",
                          std::regex_replace(full, std::regex("VOD"), "EVENT"));
    auto one = session->CreateClient();  // one client: never re-read
    g_now = 1010;
    auto two = session->CreateClient();  // ten seconds after the last check: not yet
    EXPECT_DOUBLE_EQ(session->GetDuration(), 18.0);
    g_now = 1021;
    auto three = session->CreateClient();
    EXPECT_DOUBLE_EQ(session->GetDuration(), 60.0);
    EXPECT_TRUE(session->Ended());
    HLS::SegmentRef_Env segment;
    three->SegmentAt(segment, 50.0);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->start_time, 48.0);
    EXPECT_EQ(segment->state, HLS::kSegmentLoaded);
    HLS::SetSessionClock(nullptr);
}

}  // namespace
