// The import host program given a source it cannot open or a command line it cannot take:
// a missing server-URL file, an empty one, a folder, a picture or a playlist named as a
// server-URL file, a picture, a folder and a missing playlist named by a file:// URL, a
// misspelled option. Each ends at once with a non-zero status and a text
// that names the path (or the option) and the cause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importer/front/tests/importhost_run.h"
#include "testing/support/picture_file.h"
#include "testing/support/test_support.h"

namespace {

TEST(ImportHostCommandLine, EachMistakeNamesItsPathAndCause) {
    kelix_test::TempFolder folder("importhost_command_line");
    importhosttest::UsePrivateFolders(folder.Path());
    const std::string missing = folder.Join("missing.zsu");
    const std::string empty = folder.Join("empty.zsu");
    ASSERT_TRUE(kelix_test::WriteFile(empty, ""));
    const std::string picture = folder.Join("picture.jpg");
    ASSERT_TRUE(kelix_test::MakePicture(picture));
    const std::string place = folder.MakeFolder("place");
    const std::string playlist = folder.WriteFile("clip.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n");
    const std::string missingPlaylist = folder.Join("missing.m3u8");
    const std::string opened = "Failed to open a primary stream for the URI:\n'file://";
    struct Case {
        std::string arguments;
        int status;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"open " + missing,
         1,
         {"Failed to open ZSU file to load URL:\n'" + missing + "': No such file or directory",
          "[Failed to open ZSU file to load URL]"}},
        {"open " + empty,
         1,
         {"Failed to load URL from ZSU:\n'" + empty + "': its first line is empty",
          "[Failed to load URL from ZSU]"}},
        {"open " + place,
         1,
         {"Failed to open ZSU file to load URL:\n'" + place + "': it is a folder"}},
        // A picture or a playlist named as a path is no server-URL file: named before the open.
        {"open " + picture,
         1,
         {"importhost: " + picture +
          " is not a server-URL file: its first line is not a URL (such a file's first line is "
          "the address to open, e.g. http://HOST/clip.m3u8)"}},
        {"open " + playlist,
         1,
         {"importhost: " + playlist + " is a playlist, not a server-URL file: open it as file://" +
          playlist + "\n"}},
        {"open file://" + picture,
         1,
         {opened + picture + "'", "[Not an HLS playlist (it does not begin with #EXTM3U)]"}},
        {"open file://" + place,
         1,
         {opened + place + "': it is a folder", "[Curl couldn't read file]"}},
        // A playlist that is not there: named with its cause, the cause first, and on stderr.
        {"open file://" + missingPlaylist,
         1,
         {"[Curl couldn't read file]\"\nevent type=1 title=\"ZEL Importer message\" text=\"" +
              opened + missingPlaylist + "': No such file or directory\"",
          "importhost: the importer did not open file://" + missingPlaylist + ": " +
              missingPlaylist + ": No such file or directory (its events above say why)\n"}},
        {"open " + empty + " --frmaes 3", 2, {"importhost: unknown option '--frmaes'"}},
        {"open " + empty + " --frames x", 2, {"importhost: option '--frames' cannot take 'x'"}},
        {"open", 2, {"importhost: SOURCE is missing"}},
        {"--help", 0, {"usage: importhost"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        int status = -1;
        const std::string out = importhosttest::RunHost(
            {folder.Path(), KELIX_INGESTOR_MODULE, true}, c.arguments, &status);
        EXPECT_EQ(status, c.status) << out;
        for (const std::string& text : c.says)
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        EXPECT_EQ(out.find("cannot contact server"), std::string::npos) << out;
    }
}

}  // namespace
