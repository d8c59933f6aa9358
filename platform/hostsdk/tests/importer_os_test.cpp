// Why a server-URL file cannot be opened, as the importer tells the user: each path that
// OpenHostFile refuses has its cause, and a readable file has none.
#include "platform/hostsdk/importer_os.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

TEST(HostFileProblem, NamesWhyAPathDoesNotOpen) {
    kelix_test::TempFolder folder("kelix_importer_os");
    const std::string file = folder.Join("clip.zsu");
    ASSERT_TRUE(kelix_test::WriteFile(file, "qndci://127.0.0.1/news/clip\n"));
    const std::string fifo = folder.Join("fifo.zsu");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {file, ""},
        {folder.Join("missing.zsu"), "No such file or directory"},
        {folder.Path(), "it is a folder"},
        {fifo, "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
        {file + "/below", "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::u16string path = Wide(c.path);
        EXPECT_EQ(hostsdk::HostFileProblem(path.c_str()), c.problem);
        EXPECT_EQ(hostsdk::OpenHostFile(path.c_str(), 0) == hostsdk::kInvalidFileHandle,
                  !c.problem.empty());
    }
}

}  // namespace
