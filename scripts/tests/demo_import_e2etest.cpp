// scripts/demo-import FILE.mxf run as a user runs it: a file that is missing, empty or no
// regular file is refused naming it before anything runs; a file the importer refuses (a JPEG
// named .mxf, an ffmpeg-made MPEG-2 MXF) ends the run non-zero with the importer's own text;
// an ffmpeg-made H.264 MXF is imported and compared with ffmpeg's decode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

class DemoImport : public ::testing::Test {
protected:
    static int Run(const std::string& file, std::string* output,
                   const std::string& build = KELIX_BUILD_DIR, const std::string& env = "") {
        return kelix_test::RunCommand(env + " BUILD_DIR=" + kelix_test::Quote(build) +
                                          " timeout 900 " +
                                          std::string(KELIX_SOURCE_ROOT) + "/scripts/demo-import " +
                                          kelix_test::Quote(file),
                                      output, true);
    }
    // A build folder whose importhost is `script` (a shell script that ends by running the
    // real importhost, IMPORTHOST, with its arguments in "$@") and whose stashd and importer
    // module are the build's own: an importer or a server that misbehaves as the script says.
    std::string BuildWithImporthost(const std::string& script) {
        const std::string build = folder_.MakeFolder("build");
        std::filesystem::create_directories(build + "/hosts/importhost");
        std::filesystem::create_directories(build + "/stashd");
        std::filesystem::create_directories(build + "/install");
        const std::string real = std::string(KELIX_BUILD_DIR);
        std::filesystem::create_symlink(real + "/stashd/stashd", build + "/stashd/stashd");
        std::filesystem::create_symlink(real + "/install/ingestor.so",
                                        build + "/install/ingestor.so");
        const std::string importhost = build + "/hosts/importhost/importhost";
        EXPECT_TRUE(kelix_test::WriteFile(
            importhost, "#!/usr/bin/env bash\nIMPORTHOST=" +
                            kelix_test::Quote(real + "/hosts/importhost/importhost") + "\n" +
                            script));
        std::filesystem::permissions(importhost, std::filesystem::perms::owner_all);
        return build;
    }
    // An H.264 MXF file the web part's failures never reach.
    std::string SomeMxf() {
        const std::string clip = folder_.Join("clip.mxf");
        EXPECT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -bf 0 "
                         "-pix_fmt yuv420p -f mxf " +
                         kelix_test::Quote(clip)),
                  0);
        return clip;
    }
    // ffmpeg's exit status.
    static int Ffmpeg(const std::string& arguments) {
        return kelix_test::RunCommand("ffmpeg -hide_banner -v error -y " + arguments);
    }
    kelix_test::TempFolder folder_{"kelix_demo_import"};
};

TEST_F(DemoImport, AFileThatIsNotThereOrHoldsNothingIsRefusedNamingIt) {
    const std::string empty = folder_.WriteFile("empty.mxf", "");
    // A picture named .mxf is no MXF file: refused before the sign-in and web runs.
    const std::string jpeg = folder_.Join("photo.mxf");
    ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=320x240 -frames:v 1 -f image2 -c:v mjpeg " +
                     kelix_test::Quote(jpeg)),
              0);
    const std::string missing = folder_.Join("misspelt.mxf");
    const std::string dir = folder_.MakeFolder("folder.mxf");
    struct Case {
        std::string file;
        std::string says;
    };
    std::vector<Case> cases = {
        {missing, "demo-import: " + missing + ": no such file\n"},
        {empty, "demo-import: " + empty + ": empty file\n"},
        {dir, "demo-import: " + dir + ": not a regular file\n"},
        {jpeg, "demo-import: " + jpeg + ": not an MXF file (no MXF header partition at its start)\n"},
    };
    // A file its user may not read (root reads every file).
    if (geteuid() != 0) {
        const std::string locked = folder_.WriteFile("locked.mxf", "MXF");
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        cases.push_back(
            {locked, "demo-import: " + locked + ": cannot be read (permission denied)\n"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string output;
        EXPECT_EQ(Run(c.file, &output), 1) << output;
        // Refused before anything runs: no step, no other file imported.
        EXPECT_EQ(output, c.says);
    }
}

TEST_F(DemoImport, TheImportersRefusalEndsTheRunWithItsText) {
    const std::string mpeg2 = folder_.Join("mpeg2.mxf");
    ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440 "
                     "-t 2 -c:v mpeg2video -c:a pcm_s16le -ar 48000 -ac 2 " +
                     kelix_test::Quote(mpeg2)),
              0);
    const struct {
        std::string file;
        std::string says;
    } cases[] = {
        {mpeg2, "only H.264 video is read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string output;
        EXPECT_EQ(Run(c.file, &output), 1) << output;
        EXPECT_NE(output.find("the file named: " + c.file + "\n"), std::string::npos) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_NE(output.find("demo-import: the import failed (importhost exit status "),
                  std::string::npos)
            << output;
        // No comparison follows a failed import.
        EXPECT_EQ(output.find("ffmpeg's decode of the same file"), std::string::npos) << output;
    }
}

TEST_F(DemoImport, AnH264FileIsImportedAndComparedWithFfmpegsDecode) {
    const std::string clip = folder_.Join("clip.mxf");
    ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                     "sine=frequency=1000:sample_rate=48000 -t 10 -map 0:v -map 1:a -c:v libx264 "
                     "-bf 0 -g 25 -pix_fmt yuv420p -c:a pcm_s16le -f mxf " +
                     kelix_test::Quote(clip)),
              0);
    std::string output;
    ASSERT_EQ(Run(clip, &output), 0) << output;
    EXPECT_NE(output.find("the file named: " + clip + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("writes 250 frames"), std::string::npos) << output;
    EXPECT_NE(output.find("average:inf"), std::string::npos) << output;
    // The web part's second run was judged: nginx sent no segment again.
    EXPECT_NE(output.find("nginx sent no segment again: it answered "), std::string::npos)
        << output;
}

// An MXF file whose AAC sound is at 44.1 kHz (the README's MXF job over a 44.1 kHz movie with a
// burst at 4 s): the sound is compared with ffmpeg's decode at the file's own rate, counted in
// sample frames.
TEST_F(DemoImport, SoundIsJudgedAtTheFilesOwnRate) {
    const std::string in = folder_.Join("in.mov");
    ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                     "\"sine=frequency=1000:sample_rate=44100,volume='if(between(t,4,4.1),1,0.2)':"
                     "eval=frame\" -t 10 -map 0:v -map 1:a -c:v libx264 -bf 0 -g 25 "
                     "-pix_fmt yuv420p -c:a aac -ac 2 " +
                     kelix_test::Quote(in)),
              0);
    std::string job = kelix_test::ReadFile(std::string(KELIX_SOURCE_ROOT) +
                                           "/docs/jobs/mxf-h264-aac.xml");
    const std::string define = "<?define folder=\"/tmp/kelix-export\"?>";
    ASSERT_NE(job.find(define), std::string::npos);
    job.replace(job.find(define), define.size(), "<?define folder=\"" + folder_.Path() + "\"?>");
    const std::string jobFile = folder_.WriteFile("job.xml", job);
    std::string report;
    std::string command = KELIXJOB_PROGRAM;
    for (const char* plugins : {KELIX_TEST_PLUGINS_DIR, KELIX_TEST_LAVF_DIR,
                                KELIX_TEST_H264_DECODER_DIR, KELIX_PLUGIN_FOLDER})
        command += " --plugins " + kelix_test::Quote(plugins);
    ASSERT_EQ(kelix_test::RunCommand(command + " --alias 86:86 " + kelix_test::Quote(jobFile),
                                     &report, true),
              0)
        << report;
    const std::string clip = folder_.Join("clip.mxf");
    std::string output;
    ASSERT_EQ(Run(clip, &output), 0) << output;
    // "audio: N sample frames of 2 channels, PSNR X dB (...)": 10 s at 44.1 kHz, the burst in
    // place.
    const std::size_t at = output.rfind("audio: ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string line = output.substr(at, output.find('\n', at) - at);
    const std::size_t frames = std::stoul(line.substr(7));
    EXPECT_GE(frames, 440000u) << line;
    EXPECT_LE(frames, 441000u) << line;
    EXPECT_NE(line.find(" sample frames of 2 channels, PSNR "), std::string::npos) << line;
    EXPECT_GE(std::stod(line.substr(line.find("PSNR ") + 5)), 40.0) << line;
}

// An importer that delivers 1 s of the 10 s of sound asked: the part it has is the same as
// ffmpeg's decode, yet the run fails naming both lengths.
TEST_F(DemoImport, SoundShorterThanAskedFailsTheRun) {
    const std::string build = BuildWithImporthost(
        "args=() before=\n"
        "for a in \"$@\"; do\n"
        "  [ \"$before\" = --audio-seconds ] && a=1\n"
        "  args+=(\"$a\") before=$a\n"
        "done\n"
        "exec \"$IMPORTHOST\" \"${args[@]}\"\n");
    std::string output;
    EXPECT_EQ(Run(SomeMxf(), &output, build), 1) << output;
    EXPECT_NE(output.find("demo-import: the import's sound is 1.000 s (48000 sample frames at "
                          "48000 Hz) where ffmpeg's decode has 10.000 s (480000)\n"),
              std::string::npos)
        << output;
    // It ends there: no line says the sound was compared.
    EXPECT_EQ(output.find("audio: "), std::string::npos) << output;
    EXPECT_EQ(output.find("A second run"), std::string::npos) << output;
}

// The second run's segments changed on nginx (a new time, so new validators) before it
// starts: nginx sends them again instead of answering 304, and the run fails saying so.
TEST_F(DemoImport, ASecondRunThatNginxSendsSegmentsToAgainFails) {
    const std::string build = BuildWithImporthost(
        "for a in \"$@\"; do\n"
        "  case \"$a\" in\n"
        "    */second.bgra)\n"
        "      root=\"$(sed -n 's/^root=//p' \"$(dirname \"$a\")/peers.info\")\"\n"
        "      touch -d 2001-01-01 \"$root\"/secure/show/seg_*.ts ;;\n"
        "  esac\n"
        "done\n"
        "exec \"$IMPORTHOST\" \"$@\"\n");
    std::string output;
    EXPECT_EQ(Run(SomeMxf(), &output, build), 1) << output;
    // The first run was whole and judged.
    EXPECT_NE(output.find("audio: 480000 sample frames of 2 channels"), std::string::npos)
        << output;
    EXPECT_NE(output.find("demo-import: the second run was not served from stashd: nginx sent "),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("nginx sent no segment again"), std::string::npos) << output;
}

// The steps between the runs take longer than the cache server's idle time (a busy
// machine): lowered to 0 s, with a pause of 15 s before the second run, the demo's stashd
// is still there and serves the second run.
TEST_F(DemoImport, TheCacheServerOutlivesItsIdleTimeBetweenRuns) {
    const std::string build = BuildWithImporthost(
        "for a in \"$@\"; do\n"
        "  case \"$a\" in */second.bgra) sleep 15 ;; esac\n"
        "done\n"
        "exec \"$IMPORTHOST\" \"$@\"\n");
    // The whole run passes: a file of the 10 s the demo imports over qndci.
    const std::string clip = folder_.Join("clip.mxf");
    ASSERT_EQ(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 10 -c:v libx264 -bf 0 -g 25 "
                     "-pix_fmt yuv420p -f mxf " +
                     kelix_test::Quote(clip)),
              0);
    std::string output;
    EXPECT_EQ(Run(clip, &output, build, "DEMO_STASHD_IDLE_SECONDS=0"), 0) << output;
    EXPECT_NE(output.find("nginx sent no segment again: it answered "), std::string::npos)
        << output;
    EXPECT_EQ(output.find("cache server could not be reached"), std::string::npos) << output;
}

// The demo's stashd ends before the second run: the run fails naming the server, with the
// importer's event, and blames no cache.
TEST_F(DemoImport, ACacheServerGoneBeforeARunIsNamed) {
    const std::string build = BuildWithImporthost(
        "for a in \"$@\"; do\n"
        "  case \"$a\" in\n"
        "    */second.bgra)\n"
        "      server=\"$(pgrep -P \"$PPID\" -x stashd)\"\n"
        "      kill \"$server\"\n"
        "      while kill -0 \"$server\" 2>/dev/null; do sleep 0.2; done ;;\n"
        "  esac\n"
        "done\n"
        "exec \"$IMPORTHOST\" \"$@\"\n");
    std::string output;
    EXPECT_EQ(Run(SomeMxf(), &output, build), 1) << output;
    EXPECT_NE(output.find("demo-import: the cache server stashd (pid "), std::string::npos)
        << output;
    EXPECT_NE(output.find(" has ended before the second run was judged"), std::string::npos)
        << output;
    // The importer said it read the segments without it.
    EXPECT_NE(output.find("The cache server could not be reached"), std::string::npos) << output;
    EXPECT_EQ(output.find("was not served from stashd"), std::string::npos) << output;
}

}  // namespace
