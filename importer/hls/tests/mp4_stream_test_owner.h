/*
 * Runs a real stream manager against playlists on disk and turns what it sends into plain records
 * a test can compare. A test writes its files under the fixture's folder, passes the playlist
 * through Session and then Manager, starts the manager with an Owner as receiver, and waits on
 * that Owner before looking at the records. Messages arrive on the sender's thread while the test
 * waits on its own, so one mutex and condition variable join the two. The fixture holds its
 * managers until TearDown, so stop a manager before an Owner local to the test goes out of scope.
 */
#pragma once
// What the MP4 stream-manager and inspector tests share: a local rendition opened
// through the shared downloader's file:// path, and an owner queue that takes the
// manager's messages on the sending thread and records them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "importer/base/counted_bytes.h"
#include "importer/hls/mp4_stream_manager.h"
#include "importer/hls/stream_manager.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "toolkit/message_queue.h"

namespace mp4test {

// Times count ten million to the second: 3003 ticks at 90000 per second end the first sample at
// 333666. The second lasts 667333 - 333666 = 333667, the difference of two rounded-down times.
struct Got {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    std::uint32_t flags = 0;
    std::vector<std::uint8_t> bytes;
    bool silent = false;
};

// The records are public but the lock is not, so read them only after a wait has returned and the
// sender is quiet.
class Owner : public TK::MessageQueue {
public:
    bool InterceptMessage(bool, std::int32_t type, std::uint64_t p1, std::uint64_t,
                          std::uint32_t* result) override {
        std::lock_guard<std::mutex> hold(lock_);
        switch (type) {
            // p1 points at the sender's handle, which is filled in place; with give_buffers off it
            // is left untouched.
            case HLS::MSG_STREAM_NEED_BUFFER:
                if (give_buffers)
                    *reinterpret_cast<TK::StreamBuffer_Impl::Handle*>(p1) =
                        TK::StreamBuffer_Impl::Construct();
                break;
            case HLS::MSG_STREAM_SAMPLE: {
                const auto& record = *reinterpret_cast<HLS::StreamSampleRecord*>(p1);
                // The end of the stream comes as a sample message too; it is counted, not
                // recorded, so samples holds media only.
                if (record.IsEndOfStream()) {
                    ++ends;
                    break;
                }
                Got got{record.start, record.duration, record.flags, {}, record.silent};
                // Copies just the written part; a sample without a buffer is kept with empty
                // bytes.
                if (record.buffer)
                    got.bytes.assign(record.buffer->Data(), record.buffer->WritePosition());
                samples.push_back(std::move(got));
                break;
            }
            case HLS::MSG_STREAM_FLUSHED:
                ++flushes;
                // After six samples this records 6, so samples[6] is the first one sent after the
                // flush.
                flush_at.push_back(samples.size());
                break;
            case HLS::MSG_STREAM_VIDEO_CONFIG:
            case HLS::MSG_STREAM_AUDIO_CONFIG: {
                // The receiver owns a reference here, as with the segment error below: copy first,
                // then release.
                auto* config = reinterpret_cast<DPIPEL::CountedBytes*>(p1);
                configs.emplace_back(config->bytes, config->bytes + config->length);
                config_ids.push_back(type);
                DPIPEL::CountedBytes::Release(config);
                break;
            }
            case HLS::MSG_STREAM_SEGMENT_ERROR: {
                auto* error = reinterpret_cast<HLS::StreamSegmentError*>(p1);
                errors.push_back(
                    {error->result, std::string(error->detail.begin(), error->detail.end())});
                error->Release();
                break;
            }
            default:
                break;
        }
        if (result) *result = 0x20000000u;
        changed_.notify_all();
        return true;
    }

    // Waits until the end of the stream has been sent `count` times.
    bool WaitForEnd(int count = 1) {
        // The count covers the Owner's whole life: a replay after one full play needs 2. Gives
        // false after 60 seconds.
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return ends >= count; });
    }
    bool WaitForSamples(std::size_t count) {
        std::unique_lock<std::mutex> hold(lock_);
        // An ended stream also satisfies this, with fewer samples than asked, so check the size
        // before indexing.
        return changed_.wait_for(hold, std::chrono::seconds(60),
                                 [&] { return samples.size() >= count || ends > 0; });
    }

    struct Error {
        std::uint32_t result;
        std::string detail;
    };
    bool give_buffers = true;
    std::vector<Got> samples;
    int ends = 0;
    int flushes = 0;
    std::vector<std::size_t> flush_at;  // samples received before each flush
    std::vector<std::vector<std::uint8_t>> configs;
    std::vector<std::int32_t> config_ids;
    std::vector<Error> errors;

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

// A folder of its own per test, a started downloader, and sessions of local playlists.
class LocalRendition : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/mp4manager.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(downloader_.Start(bag_), HLS::kDownloadSuccess);
    }
    void TearDown() override {
        // Users are released before what they use, and the folder is removed last, once the
        // downloader has stopped.
        managers_.clear();
        sessions_.clear();
        downloads_.clear();
        downloader_.Stop();
        std::filesystem::remove_all(dir_);
    }
    std::string Url(const std::string& path) const { return "file://" + path; }

    // The opened session of a playlist (a media playlist, or a master's rendition).
    HLS::CountedRef<HLS::SessionManager_Impl> Session(const std::string& playlist,
                                                      std::int32_t type = 2,
                                                      const std::string& name = "Vn0") {
        HLS::CountedRef<HLS::DownloadManager_Impl> manager;
        // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value; hence
        // the explicit empty return below.
        EXPECT_EQ(downloader_.GetDownloadManager(*HLS::MakeURI(Url(playlist)), manager),
                  HLS::kDownloadSuccess);
        if (!manager) return {};
        downloads_.push_back(manager);
        HLS::SessionManager_Impl* session = nullptr;
        EXPECT_EQ(manager->GetSessionManager(type, name, session), HLS::kDownloadSuccess);
        HLS::CountedRef<HLS::SessionManager_Impl> held(session);
        if (held) EXPECT_EQ(held->Open(), HLS::kDownloadSuccess);
        return held;
    }
    // A manager with one reference held by the test.
    HLS::MP4_StreamManager_Impl* Manager(HLS::CountedRef<HLS::SessionManager_Impl> session,
                                          std::uint32_t options = 0x3) {
        auto* manager = new HLS::MP4_StreamManager_Impl(std::move(session), options);
        // Keeps the returned raw pointer valid until TearDown.
        managers_.emplace_back(manager);
        return manager;
    }

    PropertyBag bag_;
    HLS::CURLDownloader downloader_;
    std::string dir_;
    std::vector<HLS::CountedRef<HLS::DownloadManager_Impl>> downloads_;
    std::vector<HLS::CountedRef<HLS::MP4_StreamManager_Impl>> managers_;
    std::vector<HLS::CountedRef<HLS::SessionManager_Impl>> sessions_;
};

}  // namespace mp4test
