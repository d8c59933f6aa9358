#pragma once
// A test that serves the HLS test presentations from nginx on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "importer/net/tests/hls_media.h"
#include "testing/peers/peer_process.h"

namespace hlstest {

class ServedHls : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = testpeers::Peer::Start("nginx");
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
    }
    // Copies a presentation into the server's root; its folder there.
    std::string Serve(const std::string& presentation) {
        const std::string dir = peer_->Get("root") + "/" + presentation;
        std::filesystem::copy(HlsMedia::Get().Folder(presentation), dir,
                              std::filesystem::copy_options::recursive);
        return dir;
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + peer_->Get("port") + "/" + path;
    }

    std::unique_ptr<testpeers::Peer> peer_;
};

}  // namespace hlstest
