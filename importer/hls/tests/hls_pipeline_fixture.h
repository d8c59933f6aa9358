#pragma once
// What the HLS source's pipeline tests over HTTP share: presentations made by ffmpeg once
// per build (under "hls_media" in the test's working folder), one nginx per test process
// serving them, an owner that keeps what the source and the end node tell it, and whole
// decode pipelines opened through the end node.
//
//   pl_ts         10 s of 640x360p25 with two B-frames in 2 s transport-stream segments;
//                 audio renditions 440 Hz at 48 kHz and 880 Hz at 44.1 kHz, both stereo;
//                 master.m3u8 declares FRAME-RATE=25.000, master_23976 and master_48
//                 declare 23.976 and 48, master_event names the video as an EVENT playlist
//                 without its end; master_metadata_initial.xml beside the playlists
//   pl_fmp4       the same in fragmented-MP4 segments
//   pl_single     the same fragmented MP4 in one file per rendition (byte ranges)
//   pl_matte      the 640x360 clip with an alpha matte: the same clip through -vf format=gray
//                 (matte.m3u8) in a group "matte" of master.m3u8, no audio
//   pl_2997       8 s of 320x180 at 30000/1001 with two B-frames in 2.002 s segments,
//                 master.m3u8 declaring FRAME-RATE=29.970
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "importer/base/extruder.h"
#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/tests/host_frame_support.h"
#include "importer/hls/hls_source.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace pltest {

inline std::string Run(const std::string& command) {
    std::string out;
    if (kelix_test::RunCommand(command, &out) != 0)
        throw std::runtime_error("command failed: " + command);
    return out;
}

// What ffmpeg writes for the arguments (its output options, without the output), through a
// file: large outputs read from a pipe a few kilobytes at a time cost seconds.
inline std::string Ffmpeg(const std::string& arguments, const std::string& folder) {
    const std::string file = folder + "/ffmpeg.out";
    Run("ffmpeg -nostdin -hide_banner -v error " + arguments + " -y '" + file + "'");
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::remove(file);
    return bytes;
}

// The sidecar every presentation carries beside its master playlist.
inline constexpr const char* kSidecar =
    "<audio timecoderate=\"29.97fps\" timecodestart=\"01:00:00;00\" starttick=\"12abc\"/>";

inline void MakePresentation(const std::string& name, const std::string& dir) {
    const std::string ff = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
    const std::string hls = " -f hls -hls_playlist_type vod -hls_time 2 ";
    const std::string x264 = " -c:v libx264 -preset ultrafast -bf 2 -sc_threshold 0 ";
    auto edit = [&](const std::string& from, const std::string& to, const std::regex& pattern,
                    const std::string& replacement) {
        const std::string text = kelix_test::ReadFile(dir + "/" + from);
        kelix_test::WriteFile(dir + "/" + to, std::regex_replace(text, pattern, replacement));
    };
    if (name == "pl_2997") {
        Run(ff + "-f lavfi -i testsrc2=size=320x180:rate=30000/1001:duration=8" + x264 +
            "-g 60 -keyint_min 60" + hls + "stream_0.m3u8");
        kelix_test::WriteFile(dir + "/master.m3u8",
                              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=500000,"
                              "RESOLUTION=320x180,FRAME-RATE=29.970\nstream_0.m3u8\n");
        return;
    }
    if (name == "pl_matte") {
        const std::string clip =
            "-f lavfi -i testsrc2=size=640x360:rate=25:duration=10" + x264 + "-g 50" + hls;
        Run(ff + clip + "stream_0.m3u8");
        Run(ff + clip + "-vf format=gray -hls_segment_filename 'matte_%d.ts' matte.m3u8");
        kelix_test::WriteFile(
            dir + "/master.m3u8",
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"matte\","
            "NAME=\"Alpha\",URI=\"matte.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=900000,"
            "RESOLUTION=640x360,FRAME-RATE=25.000\nstream_0.m3u8\n");
        return;
    }
    const std::map<std::string, std::string> formats = {
        {"pl_ts", ""},
        {"pl_fmp4", "-hls_segment_type fmp4 "},
        {"pl_single", "-hls_segment_type fmp4 -hls_flags single_file "},
    };
    const auto format = formats.find(name);
    if (format == formats.end()) throw std::runtime_error("no recipe for " + name);
    Run(ff +
        "-f lavfi -i testsrc2=size=640x360:rate=25:duration=10 "
        "-f lavfi -i sine=frequency=440:duration=10:sample_rate=48000 "
        "-f lavfi -i sine=frequency=880:duration=10:sample_rate=48000 -map 0:v -map 1:a -map 2:a" +
        x264 + "-g 50 -c:a aac -ac 2 -ar:a:1 44100" + hls + format->second +
        "-master_pl_name master.m3u8 "
        "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes a:1,agroup:aud' "
        "stream_%v.m3u8");
    // ffmpeg declares no frame rate.
    const std::regex resolution("RESOLUTION=640x360,");
    edit("master.m3u8", "master_23976.m3u8", resolution, "RESOLUTION=640x360,FRAME-RATE=23.976,");
    edit("master.m3u8", "master_48.m3u8", resolution, "RESOLUTION=640x360,FRAME-RATE=48.000,");
    edit("master.m3u8", "master.m3u8", resolution, "RESOLUTION=640x360,FRAME-RATE=25.000,");
    edit("master.m3u8", "master_event.m3u8", std::regex("stream_0[.]m3u8"), "event_0.m3u8");
    edit("stream_0.m3u8", "event_0.m3u8", std::regex("TYPE:VOD"), "TYPE:EVENT");
    edit("event_0.m3u8", "event_0.m3u8", std::regex("#EXT-X-ENDLIST\n?"), "");
    kelix_test::WriteFile(dir + "/master_metadata_initial.xml", kSidecar);
}

// The folder of a presentation, made on first use by this build's first test process
// that needs it: made aside and moved in whole, so a parallel process sees all or nothing.
inline std::string FolderOf(const std::string& name) {
    namespace fs = std::filesystem;
    const std::string dir = fs::absolute("hls_media/" + name).string();
    if (!fs::exists(dir)) {
        const std::string part = dir + ".part" + std::to_string(std::random_device()());
        fs::create_directories(part);
        MakePresentation(name, part);
        std::error_code lost;  // another process may have moved its copy in first
        fs::rename(part, dir, lost);
        if (lost) fs::remove_all(part, lost);
    }
    return dir;
}

// nginx on a free port of 127.0.0.1, started on first use and serving every
// presentation asked for.
class Server {
public:
    static Server& Get() {
        static Server server;
        return server;
    }
    // The URL of a file of a presentation, which is copied into the server's root first.
    std::string Url(const std::string& presentation, const std::string& file) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!peer_) throw std::runtime_error(testpeers::Peer::LastError());
        const std::string served = peer_->Get("root") + "/" + presentation;
        if (!std::filesystem::exists(served))
            std::filesystem::copy(FolderOf(presentation), served,
                                  std::filesystem::copy_options::recursive);
        return "http://127.0.0.1:" + peer_->Get("port") + "/" + presentation + "/" + file;
    }

private:
    Server() : peer_(testpeers::Peer::Start("nginx")) {}
    std::mutex lock_;
    std::unique_ptr<testpeers::Peer> peer_;
};

// The pipeline's owner: keeps the end node's output and what the source posts upstream.
class Owner : public TK::MessageQueue {
public:
    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t p2, uint32_t* r) override {
        if (r) *r = DPIPEL::Result::kSuccess;
        std::lock_guard<std::mutex> guard(lock_);
        switch (type) {
            case DPIPEL::MSG_OUTPUT_READY:
                output = reinterpret_cast<DPIPEL::RawSampleInterface*>(p1);
                properties = DPIPEL::StreamProperties_Env::FromMessage(p2);
                break;
            case DPIPEL::MSG_SOURCE_ACTIVITY:
                activity.push_back(p2);
                break;
            case DPIPEL::MSG_STREAM_COMPLETE:
                complete.push_back(p1);
                break;
            case DPIPEL::MSG_SOURCE_STOPPED:
                ++stopped;
                break;
            default:
                break;
        }
        return true;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        output = nullptr;
        properties = DPIPEL::StreamProperties_Env();
        activity.clear();
        complete.clear();
        stopped = 0;
    }

    DPIPEL::RawSampleInterface* output = nullptr;
    DPIPEL::StreamProperties_Env properties;
    std::vector<uint64_t> activity;  // 236's values
    std::vector<uint64_t> complete;  // 218's values, from both sides of the source
    int stopped = 0;                 // 237s

private:
    std::mutex lock_;
};

// A test that opens whole decode pipelines on the HLS source through the end node.
class PipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DPIPEL::SetCodecFolder(u"" KELIX_CODEC_FOLDER_U);
        DPIPEL::HLSSource::Register();
    }
    void SetUp() override {
        const std::u16string folder(folder_.Path().begin(), folder_.Path().end());
        config_.SetCacheDiskFolder(folder.c_str());
        config_.SetCacheStatInterval(0);
    }
    void TearDown() override { Close(); }

    uint32_t Open(const std::string& url, int32_t kind, int32_t index, uint32_t flags) {
        Close();
        owner_.Clear();
        const std::u16string wide(url.begin(), url.end());
        uint32_t result = 0;
        PRIM::Extruder::Open(result, TK::StringW::Create(wide.c_str()), end_, source_, &owner_,
                             &config_, kind, index, 5, flags);
        return result;
    }
    void Close() {
        if (source_ != nullptr) {
            uint32_t ignored = 0;
            source_->Stop(ignored);
            source_ = nullptr;
        }
    }
    DPIPEL::StreamSet_Env StreamSet() {
        DPIPEL::StreamSet_Env set;
        uint32_t r = 0;
        if (source_) source_->GetStreamSet(r, set);
        return set;
    }

    kelix_test::TempFolder folder_{"hls_pipeline"};
    DPIPEL::PipelineConfiguration config_;
    Owner owner_;
    DPIPEL::QueueHandle end_ = nullptr;
    DPIPEL::StreamSource* source_ = nullptr;
};

}  // namespace pltest
