#pragma once
// The fixture of the import host's tests against nginx on 127.0.0.1: a private
// cache folder, presentations copied into the server's root, the import host
// program and ffmpeg run with their output kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "importer/hls/tests/served_hls.h"
#include "importer/net/tests/hls_media.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace importhosttest {

namespace fs = std::filesystem;

class ImportHostHls : public hlstest::ServedHls {
protected:
    void SetUp() override {
        setenv("XDG_CACHE_HOME", folder_.Path().c_str(), 1);
        setenv("HOME", folder_.Path().c_str(), 1);
        hlstest::ServedHls::SetUp();
    }
    std::string Host(const std::string& arguments, int* status) {
        return kelix_test::CommandOutput(
            "cd " + folder_.Path() + " && " + KELIX_IMPORTHOST + " " + arguments + " 2>&1", status);
    }
    std::string Ffmpeg(const std::string& arguments) {
        int status = 0;
        std::string out = kelix_test::CommandOutput(
            "ffmpeg -nostdin -hide_banner -v error " + arguments, &status);
        EXPECT_EQ(status, 0) << arguments;
        return out;
    }

    kelix_test::TempFolder folder_{"importhost_hls"};
};

// The event the host shows for an importer's failed open.
inline std::string ErrorEvent(const std::string& text) {
    return "event type=3 title=\"ZEL Importer Error\" text=\"ZEL Importer returned an error [" +
           text + "]\"";
}

}  // namespace importhosttest
