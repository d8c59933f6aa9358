#pragma once

// For the fuzz targets that drive the HLS stream managers and inspectors: one
// downloader for the process, and a local presentation per input (a master
// playlist with a video rendition and an audio group, each over the same media
// playlist) whose segments hold the input's bytes, opened through file:// as the
// product opens one.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "importer/net/curl_downloader.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "importer/net/uri.h"

namespace fuzzing {

class LocalPresentation {
public:
    struct Part {
        const std::uint8_t* data;
        std::size_t size;
    };

    // `segments`: the bytes of each media segment; `init`: the initialisation section
    // (EXT-X-MAP), none when null.
    LocalPresentation(const std::vector<Part>& segments, const Part* init) {
        static int counter = 0;
        folder_ = std::filesystem::temp_directory_path() /
                  ("kelix-fuzz-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder_);
        std::string media = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n";
        media += "#EXT-X-PLAYLIST-TYPE:VOD\n";
        if (init != nullptr) {
            Write("init.mp4", *init);
            media += "#EXT-X-MAP:URI=\"init.mp4\"\n";
        }
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::string name = "s" + std::to_string(i) + ".seg";
            Write(name, segments[i]);
            media += "#EXTINF:2.0,\n" + name + "\n";
        }
        media += "#EXT-X-ENDLIST\n";
        WriteText("media.m3u8", media);
        WriteText("master.m3u8",
                  "#EXTM3U\n#EXT-X-VERSION:7\n"
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"a0\",DEFAULT=YES,"
                  "URI=\"media.m3u8\"\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=1000000,FRAME-RATE=25.000,AUDIO=\"aud\"\n"
                  "media.m3u8\n");
    }
    ~LocalPresentation() {
        download_.Reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    LocalPresentation(const LocalPresentation&) = delete;
    LocalPresentation& operator=(const LocalPresentation&) = delete;

    // An opened session of the video ("Vn0", type 2) or the audio ("An00", type 1)
    // rendition, with the caller's reference; null when it cannot be had.
    HLS::SessionManager_Impl* Session(bool video) {
        if (!download_) {
            const std::string url = "file://" + (folder_ / "master.m3u8").string();
            if (Downloader().GetDownloadManager(*HLS::MakeURI(url), download_) !=
                HLS::kDownloadSuccess) {
                return nullptr;
            }
        }
        HLS::SessionManager_Impl* session = nullptr;
        if (download_->GetSessionManager(video ? 2 : 1, video ? "Vn0" : "An00", session) !=
            HLS::kDownloadSuccess) {
            return nullptr;
        }
        HLS::CountedRef<HLS::SessionManager_Impl> held(session);
        if (held->Open() != HLS::kDownloadSuccess) return nullptr;
        return held.Detach();
    }

private:
    static HLS::CURLDownloader& Downloader() {
        static PropertyBag bag;
        static HLS::CURLDownloader* downloader = [] {
            auto* d = new HLS::CURLDownloader();
            if (d->Start(bag) != HLS::kDownloadSuccess) std::abort();
            return d;
        }();
        return *downloader;
    }
    void Write(const std::string& name, const Part& part) {
        std::ofstream out(folder_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(part.data),
                  static_cast<std::streamsize>(part.size));
    }
    void WriteText(const std::string& name, const std::string& text) {
        Part part{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
        Write(name, part);
    }

    std::filesystem::path folder_;
    HLS::CountedRef<HLS::DownloadManager_Impl> download_;
};

// Splits the input at the first bytes' choice: the first byte picks how many parts
// (1 to 4), the parts are cut at sizes taken from the next bytes (whole 188-byte
// packets when `packets`).
inline std::vector<LocalPresentation::Part> SplitInput(const std::uint8_t* data, std::size_t size,
                                                       std::size_t skip, bool packets) {
    std::vector<LocalPresentation::Part> parts;
    if (size <= skip) return {{data + size, 0}};
    const std::size_t count = 1 + data[0] % 4;
    std::size_t at = skip;
    for (std::size_t i = 0; i + 1 < count && at < size; ++i) {
        std::size_t piece = (size - skip) / count;
        if (packets) piece = piece / 188 * 188;
        if (piece == 0) break;
        parts.push_back({data + at, piece});
        at += piece;
    }
    parts.push_back({data + at, size - at});
    return parts;
}

}  // namespace fuzzing
