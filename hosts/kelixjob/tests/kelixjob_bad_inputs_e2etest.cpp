// kelixjob given what is not a job file: a folder, an endless device (as the
// job or as its codec table), files past the size bound (a quarter of a million empty
// elements among them), and small texts whose nested entities
// or chained variable definitions expand to gigabytes. Each is refused with a text that says why
// and exit status 1, at once (a run that hangs is ended by `timeout` and fails the status check).
// Then jobs whose input is missing, empty, a folder or no media, whose plug-in list cannot be
// read (or opened), or whose pictures the output cannot take: each fails naming the file and the
// cause.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "testing/support/test_support.h"

namespace {

// `levels` entities, each `fanOut` references to the one before; the first
// holds `seed`; the job's source URL is the last entity.
std::string NestedEntityJob(int levels, int fanOut, const std::string& seed) {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE job [\n<!ENTITY e0 \"" + seed + "\">\n";
    for (int level = 1; level < levels; ++level) {
        text += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < fanOut; ++i) text += "&e" + std::to_string(level - 1) + ";";
        text += "\">\n";
    }
    return text + "]>\n<job><input><url>&e" + std::to_string(levels - 1) +
           ";</url></input></job>\n";
}

// A chain of `steps` variable definitions after the first (which holds `seed`), each the
// one before twice; the job's source URL is the last.
std::string DefinitionChainJob(int steps, const std::string& seed) {
    std::string text = "<?define d0=\"" + seed + "\"?>\n";
    for (int i = 1; i <= steps; ++i) {
        const std::string before = "$(d" + std::to_string(i - 1) + ")";
        text += "<?define d" + std::to_string(i) + "=\"" + before + before + "\"?>\n";
    }
    return text + "<job><input><url>$(d" + std::to_string(steps) + ")</url></input></job>\n";
}

TEST(KelixjobBadInputs, RefusedAtOnceWithTheReason) {
    kelix_test::TempFolder folder("kelix_kelixjob_bad");
    const std::string large = folder.Join("large.xml");
    ASSERT_TRUE(kelix_test::WriteFile(large, "<job/>"));
    std::filesystem::resize_file(large, (1u << 20) + 1);
    const std::string laughs = folder.Join("laughs.xml");
    const std::string bomb = NestedEntityJob(10, 10, "lol");
    ASSERT_LT(bomb.size(), 1000u);
    ASSERT_TRUE(kelix_test::WriteFile(laughs, bomb));
    // One level: 10^7 characters from 41 kB.
    const std::string wide = folder.Join("wide.xml");
    ASSERT_TRUE(kelix_test::WriteFile(wide, NestedEntityJob(2, 10000, std::string(1000, 'x'))));

    // 30 doublings: 3 GB from under a kilobyte.
    const std::string chain = folder.Join("chain.xml");
    const std::string doubling = DefinitionChainJob(30, "lol");
    ASSERT_LT(doubling.size(), 1000u);
    ASSERT_TRUE(kelix_test::WriteFile(chain, doubling));

    const std::string small = folder.Join("small.xml");
    ASSERT_TRUE(kelix_test::WriteFile(small, "<job/>"));
    // 250,000 empty sibling elements: a megabyte that the engine would take seconds and
    // hundreds of megabytes to refuse.
    const std::string siblings = folder.Join("siblings.xml");
    std::string many = "<?xml version=\"1.0\"?>\n<job>";
    for (int i = 0; i < 250000; ++i) many += "<a/>";
    many += "</job>\n";
    ASSERT_TRUE(kelix_test::WriteFile(siblings, many));
    const auto notRead = [](const std::string& file) {
        return "kelixjob: " + file + " is larger than 65536 bytes\n";
    };
    struct Case {
        std::string arguments;
        std::string says;
    };
    const std::string expansion = "limit on input amplification factor";
    const std::vector<Case> cases = {
        {folder.Path(), "kelixjob: " + folder.Path() + " is not a regular file"},
        {"/dev/zero", "kelixjob: /dev/zero is not a regular file"},
        {"--codecs /dev/zero " + small, "kelixjob: /dev/zero is not a regular file"},
        {folder.Join("missing.xml"), "kelixjob: cannot open " + folder.Join("missing.xml")},
        {large, notRead(large)},
        {siblings, notRead(siblings)},
        // The codec table keeps its own bound.
        {"--codecs " + large + " " + small, "kelixjob: " + large + " is larger than 1048576 bytes"},
        {laughs, "kelixjob: " + laughs + ": error at line 14: " + expansion},
        {wide, "kelixjob: " + wide + ": error at line 6: " + expansion},
        {chain, "kelixjob: " + chain + ": error at line 19: " + expansion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        const int status = kelix_test::RunCommand(
            "timeout 60 " + std::string(KELIXJOB_PROGRAM) + " " + c.arguments, &out, true);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

TEST(KelixjobBadInputs, AJobThatCannotRunNamesTheFileAndTheCause) {
    using mudtest::Ffmpeg;
    using mudtest::Input;
    using mudtest::JobText;
    using mudtest::Output;
    const std::string media =
        mudtest::SharedMedia("kelixjob_bad_inputs", [](const std::string& at) {
            // x264's defaults: B pictures.
            mudtest::Shell(
                Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 "
                       "-preset veryfast -pix_fmt yuv420p " +
                       kelix_test::Quote(at + "/bframes.mov")));
            mudtest::Shell(
                Ffmpeg("-f lavfi -i testsrc2=size=320x240 -frames:v 1 -f image2 -c:v mjpeg " +
                       kelix_test::Quote(at + "/photo.mov")));
            // A movie whose media data is cut off: its header lists 50 pictures, none is there.
            mudtest::Shell(
                Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -bf 0 "
                       "-pix_fmt yuv420p -movflags +faststart " +
                       kelix_test::Quote(at + "/whole.mov")));
            const std::string whole = kelix_test::ReadFile(at + "/whole.mov");
            const std::size_t data = whole.find("mdat");
            ASSERT_NE(data, std::string::npos);
            ASSERT_TRUE(kelix_test::WriteFile(at + "/cut.mov", whole.substr(0, data + 4)));
        });
    kelix_test::TempFolder folder("kelix_kelixjob_cause");
    const std::string missing = folder.Join("misspelt.mov");
    const std::string empty = folder.WriteFile("empty.mov", "");
    const std::string dir = folder.MakeFolder("folder.mov");
    const std::string photo = media + "/photo.mov";
    // A phone's HEVC movie: its reader hands no picture on, and names the coding it found.
    const std::string hevc = folder.Join("hevc.mov");
    mudtest::Shell(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx265 "
                          "-x265-params log-level=error -pix_fmt yuv420p -tag:v hvc1 " +
                          kelix_test::Quote(hevc)));
    // Plug-in folders whose list does not parse: entities that expand past the bound, a
    // list cut short, and one that names its modules out of place.
    const std::string bomb = folder.MakeFolder("bomb.plugins") + "/plugins.xml";
    ASSERT_TRUE(kelix_test::WriteFile(bomb, NestedEntityJob(10, 10, "lol")));
    const std::string cut = folder.MakeFolder("cut.plugins") + "/plugins.xml";
    ASSERT_TRUE(kelix_test::WriteFile(cut, "<plugins><plugin><file>a.so</file>\n"));
    const std::string wrong = folder.MakeFolder("wrong.plugins") + "/plugins.xml";
    ASSERT_TRUE(kelix_test::WriteFile(wrong, "<plugins><module>a.so</module></plugins>\n"));
    const std::string blank = folder.MakeFolder("blank.plugins") + "/plugins.xml";
    ASSERT_TRUE(kelix_test::WriteFile(blank, ""));
    // A list far larger than any plug-in list, which would take seconds to parse.
    std::filesystem::create_directories(folder.Join("sizes/huge.plugins"));
    const std::string huge = folder.Join("sizes/huge.plugins/plugins.xml");
    std::string siblings = "<plugins>";
    for (int i = 0; i < 100000; ++i) siblings += "<a/>";
    siblings += "</plugins>\n";
    ASSERT_TRUE(kelix_test::WriteFile(huge, siblings));
    // A list that is there but does not open, for any account: a link to itself.
    const std::string looped = folder.MakeFolder("looped.plugins") + "/plugins.xml";
    std::filesystem::create_symlink(looped, looped);

    const std::string null = Output("null", "file:///dev/null");
    const std::string openFailed =
        "result: 0xB0180073 Remultiplexer: failed to open 'mov' input URL: ";
    const std::string badVideo =
        "result: 0xB018000B Remultiplexer: bad or unknown main video format: ";
    // A job text that parses, with an entry no job takes: the code says "bad XML syntax", the
    // text after it what the entry is.
    const std::string h264 = " pictures: a job takes H.264 pictures (or MPEG-2 or DV into an mxf "
                             "output)\n";
    const std::string badEntry = "result: 0xB0180015 Remultiplexer: bad XML syntax: ";
    const std::string noSuchEntry = ": a job takes no element or attribute of that name\n";
    std::string emptySiblings;  // as many as the job file's bound holds
    for (int i = 0; i < 16000; ++i) emptySiblings += "<a/>";
    struct Case {
        std::string name;
        std::string job;
        std::string options;  // before the test plug-ins
        std::string says;
    };
    const std::vector<Case> cases = {
        {"misspelt output element",
         Input("mov", photo) + "<outptu><type>null</type><url>file:///dev/null</url></outptu>", "",
         badEntry + "job/outptu/type" + noSuchEntry},
        {"empty siblings up to the job file's bound", emptySiblings + Input("mov", photo) + null,
         "", badEntry + "job/a" + noSuchEntry},
        {"input holding text", "<input>" + photo + "<type>mov</type></input>" + null, "",
         badEntry + "job/input holds text of its own; it takes elements only\n"},
        {"missing input", Input("mov", missing) + null, "",
         openFailed + missing + ": No such file or directory\n"},
        {"empty input", Input("mov", "file://" + empty) + null, "",
         openFailed + "file://" + empty + " is empty\n"},
        {"folder as input", Input("mov", dir) + null, "",
         openFailed + dir + " is not a regular file\n"},
        {"JPEG named .mov", Input("mov", photo) + null, "", badVideo + photo + ": Motion JPEG" + h264},
        {"HEVC movie", Input("mov", hevc) + null, "", badVideo + hevc + ": HEVC (H.265)" + h264},
        {"movie without its media data", Input("mov", media + "/cut.mov") + null, "",
         badVideo + media + "/cut.mov: yielded no pictures or sound\n"},
        {"plug-in list past the expansion bound", Input("mov", photo) + null,
         "--plugins " + kelix_test::Quote(folder.Join("bomb.plugins")),
         "kelixjob: " + bomb + ": error at line 14: limit on input amplification factor"},
        {"plug-in list cut short", Input("mov", photo) + null,
         "--plugins " + kelix_test::Quote(folder.Path()),
         "kelixjob: " + cut + ": error at line 2: no element found\n"},
        {"plug-in list naming its modules out of place", Input("mov", photo) + null,
         "--plugins " + kelix_test::Quote(folder.Join("wrong.plugins")),
         "kelixjob: " + wrong +
             ": it is not a <plugins> list of <plugin><file>NAME</file></plugin> elements\n"},
        {"plug-in list past the size bound", Input("mov", photo) + null,
         "--plugins " + kelix_test::Quote(folder.Join("sizes/huge.plugins")),
         "kelixjob: " + huge + ": it is " + std::to_string(siblings.size()) +
             " bytes, more than a plug-in list holds (at most 65536); it was not read\n"},
        {"empty plug-in list", Input("mov", photo) + null,
         "--plugins " + kelix_test::Quote(folder.Join("blank.plugins")),
         "kelixjob: " + blank + ": it is empty\n"},
        {"plug-in list that does not open", Input("mov", photo) + null,
         "--plugins " + kelix_test::Quote(folder.Join("looped.plugins")),
         "kelixjob: " + looped + ": it cannot be opened: Too many levels of symbolic links\n"},
        {"B pictures into the fragmented-MP4 writer",
         Input("mov", media + "/bframes.mov") +
             Output("hls-fmp4", "file://" + folder.Join("hls") + "/clip.m3u8"),
         "",
         badVideo + media +
             "/bframes.mov: H.264 pictures with B pictures (coded out of display order): the "
             "hls-fmp4 output takes H.264 without B pictures (an mxf output takes them)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string job = folder.Join("job.xml");
        ASSERT_TRUE(kelix_test::WriteFile(job, JobText(c.job)));
        // The folder the case names comes before the test plug-ins and the installed modules.
        std::string command =
            kelixjob_test::CommandWithTestPlugins("", folder.Join("none.json"), job);
        const std::string program = KELIXJOB_PROGRAM;
        if (!c.options.empty())
            command.insert(command.find(program) + program.size(), " " + c.options);
        std::string out;
        const int status = kelix_test::RunCommand("timeout 120 env " + command, &out, true);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

}  // namespace
