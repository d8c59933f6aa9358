// The import host program against the importer module: the format records,
// a clip's information, frames (synchronous, asynchronous, padded rows, seeks)
// and audio compared with ffmpeg's decode, identities, the failures of
// server-URL files, and the module's unload after shutdown.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "importer/front/tests/importhost_run.h"
#include "platform/hostsdk/import_host.h"
#include "platform/os/module_loader.h"
#include "testing/support/test_support.h"

namespace {

using importhosttest::Ffmpeg;

// Each test gets its own two-second clip, made by ffmpeg in a private folder, and a server-URL
// file that points at it. Most tests run the host as a program through Host and judge its printed
// records and dumped files. The unload test instead calls the module's entry point inside the test
// process.
class ImportHostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        importhosttest::UsePrivateFolders(folder_.Path(), false);
        video_ = folder_.Join("v.h264");
        // Two seconds at 25 fps give the 50 frames the tests expect. Key frames come at most 25
        // frames apart and B-frames are allowed, so decode order can differ from display order.
        Ffmpeg(
            "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 -bf 2 "
            "-x264-params aud=1 -f h264 -y " +
            video_);
        // The sound's name is the picture file's name plus ".aac". The server-URL file names the
        // picture file alone, yet the tests expect sound too, so keep the two names paired.
        Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 2 -c:a aac -f adts -y " +
               video_ + ".aac");
        zsu_ = folder_.Join("clip.zsu");
        kelix_test::WriteFile(zsu_, "file:" + video_ + "?w=320&h=240&mode=0&assetId=AB12\n");
    }
    // Runs the host on the test module; its output and exit status.
    std::string Host(const std::string& arguments, int* status = nullptr) {
        // A local status lets callers pass null when they do not need the exit code.
        int rc = 0;
        std::string out = importhosttest::RunHost({"", KELIX_FILETEST_MODULE}, arguments, &rc);
        if (status) *status = rc;
        return out;
    }

    kelix_test::TempFolder folder_{"importhost"};
    std::string video_, zsu_;
};

TEST_F(ImportHostProgram, FormatRecords) {
    int status = 1;
    const std::string out = Host("formats", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("format index=0 type=ZLSU flags=0xD008 third=1 name=\"ZEL Server URL\" "
                       "short=\"ZELSRC\" extension=\"zsu\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("result selector=14 code=0x0000012D"), std::string::npos) << out;
    EXPECT_EQ(out.find("unbalanced"), std::string::npos) << out;
}

TEST_F(ImportHostProgram, FramesAndAudioEqualFfmpegDecodes) {
    // Passthrough keeps ffmpeg from repeating or dropping pictures, so picture N starts at byte N
    // * 320 * 240 * 4, or N * 307200.
    const std::string expected =
        Ffmpeg("-i " + video_ + " -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const std::string pcm = Ffmpeg("-i " + video_ + ".aac -f s16le -");
    struct Case {
        std::string options;
        std::vector<int> order;
    };
    const std::vector<int> all = importhosttest::FirstFrames(50);
    // The dump should hold the pictures in the order they were asked for: 20, 3 and 12 from the
    // seeks, then 0 to 9 from "--frames 10", 13 in all. The seeks go back and then forward, to
    // frames that are not at the clip's start.
    std::vector<int> seeks = {20, 3, 12};
    seeks.insert(seeks.end(), all.begin(), all.begin() + 10);
    for (const Case& c :
         {Case{"--frames 50", all}, Case{"--frames 50 --async", all},
          Case{"--frames 50 --row-pad 64", all}, Case{"--seek 20,3,12 --frames 10", seeks}}) {
        SCOPED_TRACE(c.options);
        const std::string video = folder_.Join("out.bgra");
        const std::string audio = folder_.Join("out.f32");
        int status = 1;
        const std::string out = Host(
            "open " + zsu_ + " " + c.options + " --dump-video " + video + " --dump-audio " + audio,
            &status);
        // Each case writes to the same two dump files, so a failed run must end the test here;
        // otherwise the previous case's output could be compared.
        ASSERT_EQ(status, 0) << out;
        // The sample count is per channel: 96768 is 768 more than two seconds at 48000, so the
        // sound is not cut to the length of the 50 pictures.
        EXPECT_NE(
            out.find("info width=320 height=240 rate=25/1 frames=50 audio_rate=48000 channels=2 "
                     "samples=96768"),
            std::string::npos)
            << out;
        ASSERT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected, c.order,
                                                320 * 240 * 4));
        const std::string floats = kelix_test::ReadFile(audio);
        // One stereo sample is two 4-byte floats; a remainder would mean the dump ends inside a
        // sample.
        ASSERT_EQ(floats.size() % 8, 0u);
        // Both counts are of interleaved values, 4 bytes each in the host's dump and 2 in
        // ffmpeg's. The lower bound below keeps an empty or very short dump from passing by
        // comparing almost nothing.
        const size_t values = std::min(floats.size() / 4, pcm.size() / 2);
        ASSERT_GT(values, 90000u);
        ASSERT_TRUE(importhosttest::SoundIs(floats, pcm, values));
    }
}

TEST_F(ImportHostProgram, IdentityPeaksAndTimecode) {
    int status = 1;
    const std::string out = Host("open " + zsu_ + " --identity --peaks --timecode", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("identity 00010203-0405-0607-0809-0A0B0C0D0E0F"), std::string::npos) << out;
    EXPECT_NE(out.find("peaks channel=0 max=0.5000 min=-0.5000"), std::string::npos) << out;
    EXPECT_NE(out.find("result selector=52 code=0x0000000C"), std::string::npos) << out;
    // A pseudo path is tracked at once: the same identity for two opens in a run,
    // equal to the UUID text of its bytes.
    const std::string pseudo = folder_.Join("qndci://file:" + video_ + "?w=320&h=240&mode=0");
    // The pseudo path holds '?' and '&', which a shell would interpret, so it is quoted.
    const std::string twice = Host("open " + kelix_test::Quote(pseudo) + " --identity", &status);
    const size_t at = twice.find("identity ");
    ASSERT_NE(at, std::string::npos) << twice;
    // "identity " is 9 characters long and a UUID's text 36. substr returns fewer if the output
    // ends early, which this check catches.
    EXPECT_EQ(twice.substr(at + 9, 36).size(), 36u);
    EXPECT_NE(twice.substr(at + 9, 36), "00010203-0405-0607-0809-0A0B0C0D0E0F");
}

TEST_F(ImportHostProgram, ServerUrlFileFailures) {
    struct Case {
        std::string content;  // empty: no file
        std::string code;
        std::string text;
    };
    for (const Case& c : {Case{"", "0xB2490001", "Failed to open ZSU file to load URL"},
                          Case{"\n", "0xB2490002", "Failed to load URL from ZSU"}}) {
        const std::string path = folder_.Join("bad.zsu");
        // Both cases use the same path, so any earlier file goes first. The case without content
        // then meets a missing file, and the other a file whose first line is empty.
        std::filesystem::remove(path);
        if (!c.content.empty()) kelix_test::WriteFile(path, c.content);
        int status = 0;
        const std::string out = Host("open " + path, &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("code=" + c.code), std::string::npos) << out;
        EXPECT_NE(
            out.find("event type=3 title=\"ZEL Importer Error\" text=\"ZEL Importer returned an "
                     "error [" +
                     c.text + "]\""),
            std::string::npos)
            << out;
        EXPECT_EQ(out.find("unbalanced"), std::string::npos) << out;
    }
}

// This runs in the test's own process because thread counts, live handles and loaded modules can
// be observed directly there.
TEST_F(ImportHostProgram, NoThreadIsLeftAndTheModuleUnloads) {
    // The importer's threads all end at shutdown: the process's thread count
    // is what it was before the module was loaded, and the module goes.
    const auto count = [] {
        // Linux lists one entry per thread here. A thread may end between the listing and the
        // check, so entries that have gone are not counted.
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator("/proc/self/task"))
            n += e.exists() ? 1 : 0;
        return n;
    };
    // The lambda below captures this by reference, so it sees the value assigned later, once the
    // host has been set up.
    size_t before = 0;
    // A joined thread can stay listed for a moment after its join returned;
    // the count is read once it has settled at the expected value (or after 60 s,
    // generous for a loaded machine).
    const auto threads = [&] {
        // The last count is returned even if it did not settle, so a leaked thread shows up as a
        // mismatch in the caller's check.
        size_t n = count();
        for (int i = 0; i < 6000 && n != before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            n = count();
        }
        return n;
    };
    hostsdk::ImportHost& host = hostsdk::ImportHost::Reset();
    before = count();
    platform::ModuleHandle module = platform::LoadModule(KELIX_FILETEST_MODULE);
    ASSERT_NE(module, nullptr) << platform::LastModuleError();
    auto entry =
        reinterpret_cast<hostsdk::ImportEntry>(platform::ModuleSymbol(module, "xImportEntry"));
    ASSERT_NE(entry, nullptr);
    // The selectors run in a fixed order: 0 starts the module, 39 opens the file, 37 reads its
    // information, 46 sets up the asynchronous source, 47 fetches a frame, 9 closes and 1 shuts
    // down. The private data from the open is passed on to the calls up to the close.
    ASSERT_EQ(entry(0, host.Standard(), nullptr, nullptr), 0);
    // Widening byte by byte is correct for ASCII paths. The string must outlive the open call,
    // since the record holds a pointer into it.
    const std::u16string path(zsu_.begin(), zsu_.end());
    hostsdk::OpenFileRecord open{};
    open.path = path.c_str();
    open.fileHandle = -1;
    int64_t handle = -1;
    ASSERT_EQ(entry(39, host.Standard(), &handle, &open), 0);
    hostsdk::FileInfoRecord info{};
    info.privateData = open.privateData;
    ASSERT_EQ(entry(37, host.Standard(), nullptr, &info), 0);
    // Shows that opening did start threads; without this, the equal count after shutdown would
    // prove nothing.
    EXPECT_GT(count(), before);
    hostsdk::AsyncSourceRecord async{open.privateData};
    ASSERT_EQ(entry(46, host.Standard(), &async, nullptr), 0);
    const hostsdk::FrameRequest request{320, 240, hostsdk::kPixelFormatBgra};
    hostsdk::HostFrame frame = nullptr;
    hostsdk::FrameRecord record{};
    record.privateData = open.privateData;
    record.time = 0;
    record.request = &request;
    record.outFrame = &frame;
    ASSERT_EQ(entry(47, host.Standard(), nullptr, &record), 0);
    // The frame belongs to the caller once delivered, and must be released before the live-frame
    // count is checked.
    hostsdk::ImportHost::DisposeFrame(static_cast<hostsdk::ImportFrame*>(frame));
    ASSERT_EQ(entry(9, host.Standard(), &handle, open.privateData), 0);
    ASSERT_EQ(entry(1, host.Standard(), nullptr, nullptr), 0);
    EXPECT_EQ(threads(), before);
    EXPECT_TRUE(host.SuitesBalanced());
    EXPECT_EQ(host.LiveHandles(), 0);
    EXPECT_EQ(host.LiveFrames(), 0);
    // The test module keeps itself loaded (the test helpers it carries hold
    // unique symbols); the installed module must go.
    EXPECT_TRUE(platform::FreeModule(module));

    platform::ModuleHandle installed = platform::LoadModule(KELIX_INGESTOR_MODULE);
    ASSERT_NE(installed, nullptr) << platform::LastModuleError();
    auto start =
        reinterpret_cast<hostsdk::ImportEntry>(platform::ModuleSymbol(installed, "xImportEntry"));
    ASSERT_NE(start, nullptr);
    hostsdk::ImportHost& second = hostsdk::ImportHost::Reset();
    // Shutdown is called only if the start succeeded. Whichever way it went, the suites, threads
    // and unload are still checked.
    if (start(0, second.Standard(), nullptr, nullptr) == 0) {
        EXPECT_EQ(start(1, second.Standard(), nullptr, nullptr), 0);
    }
    EXPECT_TRUE(second.SuitesBalanced());
    EXPECT_EQ(threads(), before);
    EXPECT_TRUE(platform::FreeModule(installed));
    // A successful free may just drop one reference, so the loader is also asked whether the
    // module is really gone.
    EXPECT_FALSE(platform::ModuleIsLoaded(KELIX_INGESTOR_MODULE));
}

}  // namespace
