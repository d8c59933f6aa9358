// Requesters on several threads and four workers with the disk cache, over local files:
// every segment ends with its own bytes, from the file or from the cache. Runs under
// ThreadSanitizer too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "importer/net/property_bag.h"
#include "importer/net/tests/web_fixture.h"
#include "toolkit/utf.h"

namespace {

namespace fs = std::filesystem;
using namespace webtest;

TEST(DownloaderConcurrency, RequestersAndWorkersShareTheQueueAndTheDiskCache) {
    char pattern[] = "/tmp/kelix-dlconc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::vector<std::vector<std::uint8_t>> files;
    for (int f = 0; f < 3; ++f) {
        // The seeds 20, 21 and 22 give each file its own bytes, so a segment filled from the wrong
        // file shows. 60000 bytes make six ranges of 10000.
        files.push_back(RandomBytes(60000, 20 + f));
        WriteFile(dir + "/f" + std::to_string(f) + ".bin", files.back());
    }
    PropertyBag bag;
    bag.SetString(u"Cache/RootFolder", TK::Utf8ToUtf16(dir).c_str());
    bag.SetString(u"Cache/AppFolder", u"Cache");
    {
        // The inner scope destroys the downloader before the cache folder is looked at.
        HLS::CURLDownloader downloader;
        ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
        ASSERT_TRUE(downloader.HasDiskCache());
        std::vector<std::thread> requesters;
        for (int t = 0; t < 3; ++t) {
            requesters.emplace_back([&, t] {
                Requests requests;
                for (int round = 0; round < 20; ++round) {
                    // Each thread walks six pairs of file and offset and then repeats them, so
                    // later rounds can be answered from the cache: thread 0 asks for file 0 at
                    // offset 0 in rounds 0, 6, 12 and 18.
                    const int f = (t + round) % 3;
                    const std::uint64_t offset = static_cast<std::uint64_t>(round % 6) * 10000;
                    auto segment = requests.Queue(
                        downloader, "file://" + dir + "/f" + std::to_string(f) + ".bin", offset,
                        10000, round % 3);
                    // The result is left unchecked because a worker may have taken the request
                    // already, or its priority may be 1 from the start.
                    downloader.RaisePriority(segment, 1);
                    requests.Wait(*segment);
                    ASSERT_EQ(segment->state, HLS::kSegmentLoaded);
                    EXPECT_TRUE(Bytes(*segment) ==
                                std::vector<std::uint8_t>(files[f].begin() + offset,
                                                          files[f].begin() + offset + 10000));
                }
            });
        }
        // The threads use the downloader by reference, so they must end before its scope does.
        for (auto& thread : requesters) thread.join();
    }
    EXPECT_TRUE(fs::is_empty(dir + "/Cache00"));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
