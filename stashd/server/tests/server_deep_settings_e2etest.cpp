// A settings file nested far deeper than any real one (200,000 open elements, as one
// found in the field that ended the server at start) and one that is a FIFO (which
// held the start for ever) are told with the reason, as a damaged one is, and the
// server starts on the defaults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

TEST(ServerDeepSettings, ASettingsFileNestedTooDeepOrAFifoIsToldAndTheDefaultsApply) {
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "nested too deep");
        Tree tree;
        const fs::path file = tree.UserData() / "stashd.xml";
        fs::create_directories(tree.UserData());
        if (fifo) {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else {
            std::ofstream out(file);
            out << "<Configuration>\n";
            for (int i = 0; i < 200000; ++i) out << "<Cache>\n";
        }
        Program server({"-p"}, tree.Environment(), tree.root());
        Client client;
        // The search ends at the all-users folder, whose base folder the defaults use.
        ASSERT_TRUE(client.Connect(tree.SystemData() / "SD.sck")) << server.Err() << server.Out();
        ASSERT_TRUE(client.Ping());
        client.Close();
        server.Signal(SIGTERM);
        ASSERT_EQ(server.Wait(30s), 0) << server.Out();
        // The root is on line 1; the 257th element, one too deep, on line 257.
        const std::string why = fifo ? " It is not a regular file."
                                     : " At line 257: elements nest deeper than 256 levels.";
        EXPECT_NE(server.Err().find("stashd: The settings file '" + file.string() +
                                    "' is not a settings document and is not used." + why),
                  std::string::npos)
            << server.Err();
    }
}

}  // namespace
