// kelixjob with an "mxf" output: H.264 from an ffmpeg-made file passes
// through into the profile of its sound ("H264_AAC" with AAC; with 24-bit
// PCM in the file's 1,024-sample packets, "RP2027_PCM_VBE"), and every file
// is taken by ffprobe, ffmpeg's decode, MediaInfo and GStreamer.
// MPEG-2, DV100 and AVC-Intra (x264's class 100: pictures of one size)
// with PCM pass through into "MPEG2_AES", "DV100_AES" and "RP2027_PCM_CBE".
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/transport/output_target.h"
#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "plugins/mxf/mux/tests/reader_checks.h"
#include "testing/support/completion_claims.h"
#include "testing/support/small_disk.h"

namespace {

using namespace mudtest;

class KelixjobMxf : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new kelix_test::TempFolder("kelix_kelixjob_mxf");
        media = SharedMedia("kelixjob_mxf", [](const std::string& at) {
            for (const char* sound : {"aac -b:a 128k", "pcm_s24le"})
                Shell(
                    Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                           "sine=sample_rate=48000 -t 4 -map 0:v -map 1:a -c:v libx264 "
                           "-preset veryfast -bf 0 -g 25 -pix_fmt yuv420p -c:a " +
                           std::string(sound) + " -ac 2 " +
                           kelix_test::Quote(at + (sound[0] == 'a' ? "/aac.mov" : "/pcm.mov"))));
        });
    }
    static void TearDownTestSuite() { delete folder; }

    // The job's output file; the job's report in *output.
    // `values`: more job values.
    static std::string Run(const std::string& input, const std::string& profile,
                           std::string* output, const std::string& values = "") {
        const std::string out = folder->Join(profile + ".mxf");
        const std::string job = folder->Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(
            job, JobText(Input("mov", input) + Output("mxf", "file://" + out) + "<muxprofile>" +
                         profile + "</muxprofile>" + values)));
        EXPECT_EQ(
            kelix_test::RunCommand(
                kelixjob_test::CommandWithTestPlugins("", folder->Join("none.json"), job), output),
            0)
            << *output;
        return out;
    }
    // Runs a job from the input to an H264_AAC file `out`: kelixjob's exit
    // status, its report in *report.
    static int RunToFile(const std::string& input, const std::string& out, std::string* report) {
        const std::string job = folder->Join("to_file.xml");
        EXPECT_TRUE(kelix_test::WriteFile(
            job, JobText(Input("mov", input) + Output("mxf", "file://" + out) +
                         "<muxprofile>H264_AAC</muxprofile>")));
        return kelix_test::RunCommand(
            kelixjob_test::CommandWithTestPlugins("", folder->Join("none.json"), job), report,
            true);
    }
    static kelix_test::TempFolder* folder;
    static std::string media;
};

kelix_test::TempFolder* KelixjobMxf::folder = nullptr;
std::string KelixjobMxf::media;

TEST_F(KelixjobMxf, H264PassedThroughIsTakenByEveryReader) {
    const bool gstreamer = muxtest::HaveReader("gst-discoverer-1.0", "gstreamer1.0-tools");
    // A screen recorder's 60p clip, written as fragmented MP4: its tracks say "und"
    // (undetermined) where a movie names no language.
    const std::string fragmented = SharedMedia("kelixjob_mxf_fragmented", [](const std::string& at) {
        Shell(Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=60 -f lavfi -i "
                     "sine=sample_rate=48000 -t 4 -map 0:v -map 1:a -c:v libx264 -preset veryfast "
                     "-bf 0 -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -movflags "
                     "frag_keyframe+empty_moov+delay_moov+default_base_moof " +
                     kelix_test::Quote(at + "/fragmented.mp4")));
    });
    const struct {
        std::string input;
        const char* profile;
        const char* sound;  // ffprobe's codec name
        const char* pictures;  // ffprobe's count
    } cases[] = {
        {media + "/aac.mov", "H264_AAC", "aac", "100"},
        {media + "/pcm.mov", "RP2027_PCM_VBE", "pcm_s24le", "100"},
        {fragmented + "/fragmented.mp4", "H264_AAC", "aac", "240"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::string report;
        const std::string mxf = Run(c.input, c.profile, &report);
        const std::string probe = kelix_test::CommandOutput(
            "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
            "-of csv=p=0 " +
            kelix_test::Quote(mxf));
        EXPECT_NE(probe.find(std::string("h264,") + c.pictures), std::string::npos) << probe;
        EXPECT_NE(probe.find(c.sound), std::string::npos) << probe;
        std::string errors;
        kelix_test::RunCommand("ffmpeg -v error -i " + kelix_test::Quote(mxf) + " -f null - 2>&1",
                               &errors);
        EXPECT_EQ(errors, "");
        // Four seconds of sound come back whole, at 48 kHz.
        const auto sound = muxtest::DecodedSound(mxf);
        EXPECT_GE(sound.size(), 4u * 48000);
        EXPECT_LT(sound.size(), 4u * 48000 + 1024);
        const std::string info = kelix_test::CommandOutput("mediainfo " + kelix_test::Quote(mxf));
        EXPECT_NE(info.find("AVC"), std::string::npos) << info;
        EXPECT_EQ(muxtest::PartitionSidFaults(muxtest::FileBytes(mxf)), "");
        if (!gstreamer) continue;
        int status = -1;
        const std::string found = muxtest::Discover(mxf, &status);
        EXPECT_EQ(status, 0) << found;
        EXPECT_NE(found.find("H.264"), std::string::npos) << found;
        std::string played;
        EXPECT_TRUE(muxtest::PlaysToTheEnd(mxf, &played)) << played;
    }
}

// Four seconds of 1080p25 in each profile's picture coding with stereo PCM.
TEST_F(KelixjobMxf, EveryPcmProfileIsTakenByEveryReader) {
    const bool gstreamer = muxtest::HaveReader("gst-launch-1.0", "gstreamer1.0-tools");
    const struct {
        const char* profile;
        const char* input;  // ffmpeg's picture and sound options
        const char* picture;
        const char* sound;        // ffprobe's codec names
        const char* pictureInfo;  // MediaInfo's format name
        bool decodedByGStreamer;  // else only its demuxer is asked
        const char* values;       // more job values
    } cases[] = {
        {"MPEG2_AES", "-c:v mpeg2video -bf 0 -b:v 20M -pix_fmt yuv420p -c:a pcm_s24le",
         "mpeg2video", "pcm_s24le", "MPEG Video", true, ""},
        {"DV100_AES", "-s 1440x1080 -c:v dvvideo -pix_fmt yuv422p -c:a pcm_s16le", "dvvideo",
         "pcm_s16le", "DV", false, ""},
        // AVC-Intra class 100 (4:2:2, 10 bits): pictures of one size. The
        // job passes them on without decoding them (its H.264 decoder takes
        // 8-bit 4:2:0 only).
        {"RP2027_PCM_CBE",
         "-c:v libx264 -x264-params avcintra-class=100 -pix_fmt yuv422p10le -c:a pcm_s24le", "h264",
         "pcm_s24le", "AVC", true, "<h264processing>disabled</h264processing>"},
    };
    const std::string inputs = SharedMedia("kelixjob_mxf_profiles", [&](const std::string& at) {
        for (const auto& c : cases) {
            // The pictures are made alone first, then put beside the sound.
            const std::string pictures = at + "/" + c.profile + ".pictures";
            // (x264 keeps its headers in every AVC-Intra picture, which a
            // file's writer refuses: those are made raw.)
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 4 " +
                         std::string(c.input) + " -an -f " +
                         (c.picture == std::string("h264") ? "h264 " : "mov ") +
                         kelix_test::Quote(pictures)));
            Shell(Ffmpeg(
                "-i " + kelix_test::Quote(pictures) +
                " -f lavfi -i sine=sample_rate=48000 -t 4 -map 0:v -map 1:a -ac 2 -c:v copy " +
                std::string(std::strstr(c.input, "-c:a")) + " -f mov " +
                kelix_test::Quote(at + "/" + c.profile + ".mov")));
        }
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        std::string report;
        const std::string mxf =
            Run(inputs + "/" + c.profile + ".mov", c.profile, &report, c.values);
        EXPECT_NE(report.find("result: 0x00000000"), std::string::npos) << report;
        const std::string probe = kelix_test::CommandOutput(
            "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
            "-of csv=p=0 " +
            kelix_test::Quote(mxf));
        EXPECT_NE(probe.find(std::string(c.picture) + ",100"), std::string::npos) << probe;
        EXPECT_NE(probe.find(c.sound), std::string::npos) << probe;
        std::string errors;
        kelix_test::RunCommand(
            "ffmpeg -v error -i " + kelix_test::Quote(mxf) + " -map 0 -f null - 2>&1", &errors);
        EXPECT_EQ(errors, "");
        const auto sound = muxtest::DecodedSound(mxf);
        EXPECT_EQ(sound.size(), 4u * 48000);
        const std::string info = kelix_test::CommandOutput("mediainfo " + kelix_test::Quote(mxf));
        for (const char* want : {"MXF", c.pictureInfo, "PCM"})
            EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
        EXPECT_EQ(muxtest::PartitionSidFaults(muxtest::FileBytes(mxf)), "");
        if (!gstreamer) continue;
        if (c.decodedByGStreamer) {
            int status = -1;
            const std::string found = muxtest::Discover(mxf, &status);
            EXPECT_EQ(status, 0) << found;
            EXPECT_NE(found.find("audio #"), std::string::npos) << found;
            std::string played;
            EXPECT_TRUE(muxtest::PlaysToTheEnd(mxf, &played)) << played;
        } else {
            // GStreamer has no DV100 picture decoder; its demuxer, which
            // follows the index, gives every picture and sound sample.
            std::string demuxed;
            const auto streams = muxtest::GStreamerDemuxed(mxf, 2, &demuxed);
            ASSERT_EQ(streams.size(), 2u) << demuxed;
            std::vector<std::size_t> sizes{streams[0].size(), streams[1].size()};
            std::sort(sizes.begin(), sizes.end());
            EXPECT_EQ(sizes, (std::vector<std::size_t>{4u * 48000 * 2 * 2, 100u * 576000}));
        }
    }
}

// The picture descriptor states the colour the passed-through pictures hold, as their
// sequence parameter set states it: the range in its levels (full range: every code),
// the matrix in its coding equations; pictures that state nothing keep video range.
TEST_F(KelixjobMxf, TheDescriptorStatesTheColourThePicturesHold) {
    const struct {
        const char* name;
        const char* colour;         // ffmpeg's options for the pictures
        const char* range;          // MediaInfo's colour range, ffprobe's
        const char* ffprobeRange;
        const char* equations;      // MediaInfo's coding equations ("" none)
        const char* levels[3];      // black, white, range in the descriptor
    } cases[] = {
        {"untagged", "-pix_fmt yuv420p", "Limited", "tv", "",
         {"16 (0x10)", "235 (0xEB)", "225"}},
        {"bt709", "-pix_fmt yuv420p -color_range tv -colorspace bt709 -color_primaries bt709 "
                  "-color_trc bt709",
         "Limited", "tv", "BT.709", {"16 (0x10)", "235 (0xEB)", "225"}},
        {"yuvj420p", "-pix_fmt yuvj420p", "Full", "pc", "", {"0 (0x0)", "255 (0xFF)", "256"}},
        {"pc601", "-pix_fmt yuv420p -color_range pc -colorspace smpte170m", "Full", "pc",
         "BT.601", {"0 (0x0)", "255 (0xFF)", "256"}},
    };
    const std::string inputs = SharedMedia("kelixjob_mxf_colour", [&](const std::string& at) {
        for (const auto& c : cases)
            Shell(Ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i "
                         "sine=sample_rate=48000 -t 2 -map 0:v -map 1:a -c:v libx264 -preset "
                         "veryfast -bf 0 -g 25 " +
                         std::string(c.colour) + " -c:a aac -b:a 128k -ac 2 " +
                         kelix_test::Quote(at + "/" + c.name + ".mov")));
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = inputs + "/" + c.name + ".mov";
        std::string report;
        const std::string mxf = Run(input, "H264_AAC", &report);
        EXPECT_NE(report.find("result: 0x00000000"), std::string::npos) << report;
        const std::string info = kelix_test::CommandOutput(
            "mediainfo --Inform='Video;%colour_range%|%matrix_coefficients%' " +
            kelix_test::Quote(mxf));
        EXPECT_EQ(info, std::string(c.range) + "|" + c.equations + "\n");
        const std::string details =
            kelix_test::CommandOutput("mediainfo --Details=1 " + kelix_test::Quote(mxf));
        // (MediaInfo spells the black level's name "refernece".)
        std::vector<std::string> wants{std::string("level - ") + c.levels[0] + " (8 bytes)",
                                       std::string("White reference level - ") + c.levels[1],
                                       std::string("Color range - ") + c.levels[2] + " ("};
        if (*c.equations != 0) wants.push_back(std::string("Coding Equations - ") + c.equations);
        // The descriptor's colour lines, for a failure to show.
        std::string colourLines;
        for (std::size_t at = 0, end; at < details.size(); at = end + 1) {
            end = std::min(details.find('\n', at), details.size());
            const std::string line = details.substr(at, end - at);
            if (line.find("level") != std::string::npos ||
                line.find("range") != std::string::npos ||
                line.find("Equations") != std::string::npos)
                colourLines += line + "\n";
        }
        for (const std::string& want : wants)
            EXPECT_NE(details.find(want), std::string::npos) << want << "\n" << colourLines;
        if (*c.equations == 0) {
            EXPECT_EQ(details.find("Coding Equations"), std::string::npos) << colourLines;
        }
        // ffmpeg reads the file's pictures in the range the input's hold, and turns them
        // into the same RGB as the input's.
        const std::string probe = kelix_test::CommandOutput(
            "ffprobe -v error -select_streams v -show_entries stream=color_range -of csv=p=0 " +
            kelix_test::Quote(mxf));
        EXPECT_EQ(probe, std::string(c.ffprobeRange) + "\n");
        const auto rgb = [](const std::string& file) {
            return kelix_test::CommandOutput("ffmpeg -v error -i " + kelix_test::Quote(file) +
                                             " -map 0:v -pix_fmt rgb24 -f md5 -");
        };
        const std::string want = rgb(input);
        EXPECT_NE(want.find("MD5="), std::string::npos) << want;
        EXPECT_EQ(rgb(mxf), want);
    }
}

// An MXF file output whose disk fills up (a 256 KiB tmpfs) fails the job
// with the cause (the target named), and what was written beside the target
// goes: nothing there looks like a finished file.
TEST_F(KelixjobMxf, AFullDiskFailsTheJobAndLeavesNoFinishedFile) {
    const std::string disk = folder->Join("full");
    std::filesystem::create_directory(disk);
    kelix_test::SmallDisk small(disk, "256k");
    if (!small.Mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root): " << small.Error();
    const std::string job = folder->Join("full.xml");
    ASSERT_TRUE(kelix_test::WriteFile(
        job, JobText(Input("mov", media + "/aac.mov") + Output("mxf", "file://" + disk + "/x.mxf") +
                     "<muxprofile>H264_AAC</muxprofile>")));
    std::string report;
    const int status = kelix_test::RunCommand(
        kelixjob_test::CommandWithTestPlugins("", folder->Join("none.json"), job), &report, true);
    EXPECT_EQ(status, 1) << report;
    EXPECT_NE(report.find("result: 0xB0010018 Socket: disk full: " + disk +
                          "/x.mxf: No space left on device\n"),
              std::string::npos)
        << report;
    EXPECT_FALSE(std::filesystem::exists(disk + "/x.mxf"));
    EXPECT_FALSE(std::filesystem::exists(disk + "/x.mxf.new"));
    EXPECT_EQ(kelix_test::CompletionClaims(disk), "");
}

// The file's disk fills up in its last pages (the footer's, the random index
// pack's): the job fails with the cause and the file is cut back to what it
// held before its ending, so no footer is left. The disk is sized from the
// same job's file; with its full size the job succeeds.
TEST_F(KelixjobMxf, ADiskThatFillsInTheLastPagesLeavesNoFooter) {
    const std::string disk = folder->Join("last_pages");
    std::filesystem::create_directory(disk);
    const std::string job = folder->Join("last_pages.xml");
    ASSERT_TRUE(kelix_test::WriteFile(
        job, JobText(Input("mov", media + "/aac.mov") + Output("mxf", "file://" + disk + "/x.mxf") +
                     "<muxprofile>H264_AAC</muxprofile>")));
    const std::string command =
        kelixjob_test::CommandWithTestPlugins("", folder->Join("none.json"), job);
    std::uintmax_t pages = 0;
    {
        kelix_test::SmallDisk large(disk, "64m");
        if (!large.Mounted())
            GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root): " << large.Error();
        std::string report;
        ASSERT_EQ(kelix_test::RunCommand(command, &report, true), 0) << report;
        pages = (std::filesystem::file_size(disk + "/x.mxf") + 4095) / 4096;
    }
    for (std::uintmax_t shortBy : {0, 1, 2, 3}) {
        SCOPED_TRACE(std::to_string(shortBy) + " pages short");
        const std::string size = std::to_string((pages - shortBy) * 4096);
        kelix_test::SmallDisk small(disk, size.c_str());
        ASSERT_TRUE(small.Mounted()) << small.Error();
        std::string report;
        const int status = kelix_test::RunCommand(command, &report, true);
        if (shortBy == 0) {
            EXPECT_EQ(status, 0) << report;
            EXPECT_NE(kelix_test::CompletionClaims(disk).find("MXF footer partition"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(status, 1) << report;
        EXPECT_NE(report.find("result: 0xB0010018 Socket: disk full"), std::string::npos) << report;
        EXPECT_EQ(kelix_test::CompletionClaims(disk), "");
        EXPECT_FALSE(std::filesystem::exists(disk + "/x.mxf.lock"));
    }
}

// A file that another export holds (its lock beside it) is not written: the
// job is refused with the cause, and takes the file once it is free.
TEST_F(KelixjobMxf, AFileAnotherExportHoldsIsRefused) {
    const std::string out = folder->Join("held.mxf");
    kelix_test::WriteFile(out, "another export's bytes");
    const std::string job = folder->Join("held.xml");
    ASSERT_TRUE(kelix_test::WriteFile(
        job, JobText(Input("mov", media + "/aac.mov") + Output("mxf", "file://" + out) +
                     "<muxprofile>H264_AAC</muxprofile>")));
    const std::string command =
        kelixjob_test::CommandWithTestPlugins("", folder->Join("none.json"), job);
    QXLibrary::OUTPUTTARGETLOCK other;
    ASSERT_EQ(other.Take(out, true), 0);
    std::string report;
    EXPECT_EQ(kelix_test::RunCommand(command, &report, true), 1) << report;
    EXPECT_NE(
        report.find("result: 0xB0010019 Socket: output in use by another job or export: " + out +
                    " (held by " + kelixjob_test::HeldBy() + ")\n"),
        std::string::npos)
        << report;
    EXPECT_EQ(kelix_test::ReadFile(out), "another export's bytes");
    other.Release();
    EXPECT_EQ(kelix_test::RunCommand(command, &report, true), 0) << report;
    EXPECT_NE(kelix_test::CompletionClaims(folder->Path()).find("held.mxf: MXF footer partition"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out + ".lock"));
}

// An output that cannot be opened is named with the system's cause, and the
// folders made for it go again when nothing was written into them.
TEST_F(KelixjobMxf, AnOutputThatCannotBeOpenedIsNamedAndLeavesNoFolders) {
    kelix_test::TempFolder target("kelixjob_unopened");
    const std::string blocked = target.MakeFolder("blocked.mxf");
    // Its lock file beside it would be longer than a name may be.
    const std::string tooLong = target.Join("new/deeper/" + std::string(251, 'x') + ".mxf");
    const struct {
        std::string out;
        std::string said;
    } cases[] = {
        {blocked, "result: 0xB018001E Remultiplexer: failed to open 'mxf' output URL: " + blocked +
                      ": Is a directory\n"},
        {tooLong, "result: 0xB018001E Remultiplexer: failed to open 'mxf' output URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        std::string report;
        EXPECT_EQ(RunToFile(media + "/aac.mov", c.out, &report), 1) << report;
        EXPECT_NE(report.find(c.said), std::string::npos) << report;
        EXPECT_FALSE(std::filesystem::exists(target.Join("new"))) << report;
    }
}

// A target that is a link, or a link as its lock file, is refused: nothing is
// written through it, so two jobs onto one link cannot both write the file.
TEST_F(KelixjobMxf, ATargetOrLockThatIsALinkIsRefused) {
    const std::string outside = folder->Join("outside");
    std::filesystem::create_directory(outside);
    const std::string victim = outside + "/victim.mxf";
    const std::string absent = outside + "/absent.mxf";
    const std::string out = folder->Join("linked.mxf");
    const struct {
        const char* name;
        std::string link;
        std::string to;
    } cases[] = {
        {"target", out, victim},
        {"target that is not there yet", out, absent},
        {"lock file", out + ".lock", victim},
    };
    const std::string job = folder->Join("linked.xml");
    ASSERT_TRUE(kelix_test::WriteFile(
        job, JobText(Input("mov", media + "/aac.mov") + Output("mxf", "file://" + out) +
                     "<muxprofile>H264_AAC</muxprofile>")));
    const std::string command =
        kelixjob_test::CommandWithTestPlugins("", folder->Join("none.json"), job);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kelix_test::WriteFile(victim, "not to be written");
        std::filesystem::create_symlink(c.to, c.link);
        std::string report;
        EXPECT_EQ(kelix_test::RunCommand(command, &report, true), 1) << report;
        // The link the refusal is about is named.
        EXPECT_NE(report.find("result: 0xB001001A Socket: output is a link: " + c.link + "\n"),
                  std::string::npos)
            << report;
        EXPECT_EQ(kelix_test::ReadFile(victim), "not to be written");
        EXPECT_FALSE(std::filesystem::exists(absent));
        EXPECT_TRUE(std::filesystem::is_symlink(c.link));
        std::filesystem::remove(c.link);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(out)));
    }
}

// An output file that has another name too (a hard link) is written as a
// new file: the other name keeps its bytes.
TEST_F(KelixjobMxf, AnOutputWithAnotherNameIsWrittenAsANewFile) {
    const std::string other = folder->Join("other_name.mxf");
    const std::string out = folder->Join("hard_linked.mxf");
    std::filesystem::remove(out);
    ASSERT_TRUE(kelix_test::WriteFile(other, "the other name's bytes"));
    std::filesystem::create_hard_link(other, out);
    std::string report;
    EXPECT_EQ(RunToFile(media + "/aac.mov", out, &report), 0) << report;
    EXPECT_EQ(kelix_test::ReadFile(other), "the other name's bytes");
    EXPECT_EQ(std::filesystem::hard_link_count(out), 1u);
    EXPECT_EQ(std::filesystem::hard_link_count(other), 1u);
    EXPECT_EQ(kelix_test::CommandOutput("ffprobe -v error -count_frames -select_streams v:0 "
                                        "-show_entries stream=nb_read_frames -of csv=p=0 " +
                                        kelix_test::Quote(out)),
              "100\n");
}

// A job that fails leaves no empty output behind: a picture file named as a
// movie yields no media, and the MXF file made for it goes again.
TEST_F(KelixjobMxf, AFailedJobLeavesNoEmptyOutput) {
    kelix_test::TempFolder target("kelixjob_failed");
    const std::string picture = target.Join("picture.mov");
    Shell(Ffmpeg("-f lavfi -i testsrc2=size=64x64 -frames:v 1 -f image2 -c:v mjpeg " +
                 kelix_test::Quote(picture)));
    const std::string out = target.Join("out.mxf");
    std::string report;
    EXPECT_NE(RunToFile(picture, out, &report), 0) << report;
    EXPECT_FALSE(std::filesystem::exists(out)) << report;
    EXPECT_FALSE(std::filesystem::exists(out + ".lock")) << report;
}

}  // namespace
