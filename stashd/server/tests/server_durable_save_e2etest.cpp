// The indexes and the directory file the program saves survive a power cut: each new
// file is synced before it is renamed over the old one, and its folder after, as the
// system calls of the program show (traced with strace).
#include <gtest/gtest.h>

#include <regex>

#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

struct Call {
    std::string name;
    std::string text;
};

std::vector<Call> Calls(const std::string& trace) {
    std::vector<Call> calls;
    std::istringstream lines(trace);
    std::string line;
    static const std::regex call(R"(^\d+\s+(\w+)\((.*)$)");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, call)) calls.push_back({m[1], m[2]});
    }
    return calls;
}

// The descriptor a call returned ("... = 7").
int Result(const std::string& text) {
    const std::size_t at = text.rfind("= ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 2);
}

// A call on descriptor `d` (its first argument), finished or not.
bool On(const std::string& text, int d) {
    const std::string first = std::to_string(d);
    return text.rfind(first + ")", 0) == 0 || text.rfind(first + " ", 0) == 0;
}

bool IsRename(const std::string& name) {
    return name == "rename" || name == "renameat" || name == "renameat2";
}

// The file `name` ends with was opened, synced through that descriptor, renamed over its
// target, and then a descriptor of its folder was synced (one opened after the rename,
// or the one of the folder held open that the rename went through).
void ExpectSavedDurably(const std::vector<Call>& calls, const std::string& name,
                        const std::string& folder) {
    int descriptor = -1;
    std::size_t synced = 0, renamed = 0, folder_synced = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.name == "openat" && c.text.find(name + "\"") != std::string::npos) {
            descriptor = Result(c.text);
            synced = renamed = folder_synced = 0;
        } else if ((c.name == "fsync" || c.name == "fdatasync") && descriptor >= 0 &&
                   On(c.text, descriptor) && synced == 0) {
            synced = i;
        } else if (IsRename(c.name) && c.text.find(name + "\"") != std::string::npos) {
            renamed = i;
            // A rename within a folder held open: that descriptor synced after it.
            const int d = c.name == "rename" ? -1 : std::atoi(c.text.c_str());
            for (std::size_t j = i + 1; d > 0 && j < calls.size() && folder_synced == 0; ++j) {
                if (calls[j].name == "fsync" && On(calls[j].text, d)) folder_synced = j;
            }
        } else if (c.name == "openat" && renamed != 0 && folder_synced == 0 &&
                   c.text.find("\"" + folder + "\"") != std::string::npos &&
                   c.text.find("O_DIRECTORY") != std::string::npos) {
            const int d = Result(c.text);
            for (std::size_t j = i + 1; j < calls.size(); ++j) {
                if (calls[j].name == "fsync" && On(calls[j].text, d)) {
                    folder_synced = j;
                    break;
                }
            }
        }
    }
    EXPECT_GE(descriptor, 0) << name << " was not written";
    EXPECT_NE(synced, 0u) << name << " was not synced";
    EXPECT_GT(renamed, synced) << name << " was renamed before it was synced";
    EXPECT_GT(folder_synced, renamed) << "the folder of " << name << " was not synced after";
}

TEST(ServerDurableSave, IndexesAndTheDirectoryFileAreSyncedBeforeTheRenameAndTheirFoldersAfter) {
    std::string strace;
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
        if (access(candidate, X_OK) == 0) strace = candidate;
    }
    if (strace.empty())
        FAIL() << "strace is needed to see the program's system calls (apt-get install strace)";
    Tree tree;
    tree.WriteUserConfiguration(0);  // ends on the first tick without clients
    const fs::path trace = tree.root() / "trace.txt";
    {
        Program server({"-v", "5"}, tree.Environment(), tree.root(), {},
                       {strace, "-f", "-qq", "-o", trace.string(), "-e",
                        "trace=openat,fsync,fdatasync,rename,renameat,renameat2"});
        Client client;
        ASSERT_TRUE(client.Connect(tree.Socket(), 30000ms)) << server.Err();
        auto reply = client.Store("http://host/durable.ts", 0, Pattern(4096, 3));
        ASSERT_TRUE(reply && reply->header.code == KRVD::kROk);
        client.Close();
        ASSERT_EQ(server.Wait(120s), 0) << server.Err();
    }
    ASSERT_TRUE(fs::exists(tree.CacheFolder() / "Cache.map"));
    const auto calls = Calls(ReadText(trace));
    ExpectSavedDurably(calls, "SC_0_0.ndx.new", (tree.CacheFolder() / "SC_0").string());
    ExpectSavedDurably(calls, "Cache.map.new", tree.CacheFolder().string());
}

}  // namespace
