#pragma once
// A fixture for transport-stream managers reading presentations nginx serves: the server,
// the downloader, and managers for a master playlist's renditions, all stopped and let go
// at the end of the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "importer/hls/ts_stream_manager.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "testing/peers/peer_process.h"

namespace tstest {

constexpr std::uint32_t kNoPacing = HLS::kStreamPrepare | HLS::kStreamNoPacing;

struct Released {
    void operator()(HLS::Counted<int>* object) const { object->Release(); }
};

class ServedTsManagers : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = testpeers::Peer::Start("nginx");
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
        ASSERT_EQ(downloader_.Start(bag_), HLS::kDownloadSuccess);
    }
    void TearDown() override {
        for (auto& manager : managers_) manager->Stop();
        managers_.clear();
        downloads_.clear();
        downloader_.Stop();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + peer_->Get("port") + "/" + path;
    }
    // A manager for the rendition (type 2 "Vn0" video, type 1 "An0x" audio) of the
    // served master playlist; null when the session cannot be had.
    HLS::TS_StreamManager_Impl* Manager(const std::string& master, std::int32_t type = 2,
                                        const std::string& name = "Vn0",
                                        std::uint32_t options = kNoPacing) {
        HLS::CountedRef<HLS::DownloadManager_Impl> download;
        if (downloader_.GetDownloadManager(*HLS::MakeURI(Url(master)), download) !=
            HLS::kDownloadSuccess)
            return nullptr;
        HLS::SessionManager_Impl* session = nullptr;
        if (download->GetSessionManager(type, name, session) != HLS::kDownloadSuccess)
            return nullptr;
        HLS::CountedRef<HLS::SessionManager_Impl> held(session);
        if (held->Open() != HLS::kDownloadSuccess) return nullptr;
        downloads_.push_back(download);
        auto* manager = new HLS::TS_StreamManager_Impl(held.Detach(), options);
        manager->AddRef();
        managers_.emplace_back(manager);
        return manager;
    }

    std::unique_ptr<testpeers::Peer> peer_;
    PropertyBag bag_;
    HLS::CURLDownloader downloader_;
    std::vector<HLS::CountedRef<HLS::DownloadManager_Impl>> downloads_;
    std::vector<std::unique_ptr<HLS::TS_StreamManager_Impl, Released>> managers_;
};

}  // namespace tstest
