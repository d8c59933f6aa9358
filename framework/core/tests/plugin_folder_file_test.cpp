#include "framework/core/plugin_folder_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "framework/core/tests/plugin_test_support.h"
#include "platform/os/module_loader.h"

namespace {

using kelix_test::CompleteModule;
using kelix_test::IncompleteModule;
using kelix_test::PluginListTest;
using KelixDLL::FolderDescription;
using KelixDLL::PLUGINFOLDERFILE;

// A plug-in folder with two modules: "alpha.so" (complete) and "beta.so"
// (lacking one entry, so it loads but serves nothing).
class PluginFolderFileTest : public PluginListTest {
protected:
    void SetUp() override {
        PluginListTest::SetUp();
        folder_ = temp_.MakeFolder("p.plugins");
        alpha_ = temp_.CopyFile(CompleteModule(), "p.plugins/alpha.so");
        beta_ = temp_.CopyFile(IncompleteModule(), "p.plugins/beta.so");
    }
    void Describe(const std::string& xml) { temp_.WriteFile("p.plugins/plugins.xml", xml); }

    // The paths of the list's modules in the order they were added.
    std::vector<std::string> Loaded() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < list_.LibraryCount(); ++i) {
            const KelixDLL::KELIXDLLENTRY* entry = list_.LibraryAt(i);
            if (entry->module == nullptr) continue;
            if (entry->module->MatchesName(alpha_.c_str()))
                names.push_back("alpha");
            else if (entry->module->MatchesName(beta_.c_str()))
                names.push_back("beta");
            else
                names.push_back("other");
        }
        return names;
    }

    std::string folder_;
    std::string alpha_;
    std::string beta_;
};

TEST_F(PluginFolderFileTest, WithoutTheFileEveryModuleIsTaken) {
    ASSERT_TRUE(list_.AddFolder(folder_.c_str()));
    std::vector<std::string> loaded = Loaded();
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(PluginFolderFileTest, TheFileNamesExactlyTheModulesToLoad) {
    Describe(
        "<?xml version=\"1.0\"?>\n<plugins>\n  <plugin>\n    <file>alpha.so</file>\n"
        "  </plugin>\n</plugins>\n");
    ASSERT_TRUE(list_.AddFolder(folder_.c_str()));
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"alpha"}));
    EXPECT_TRUE(platform::ModuleIsLoaded(alpha_.c_str()));
    EXPECT_FALSE(platform::ModuleIsLoaded(beta_.c_str()));
    void* object = nullptr;
    EXPECT_TRUE(list_.FabricateObject(41, &object));
    ASSERT_NE(object, nullptr);
    static_cast<ITestObject*>(object)->AddRef();
    static_cast<ITestObject*>(object)->Release();
}

TEST_F(PluginFolderFileTest, ModulesLoadInFileOrder) {
    Describe(
        "<plugins>\r\n <plugin><file> beta.so </file></plugin>\r\n"
        " <plugin><file>alpha.so</file></plugin>\r\n</plugins>\r\n");
    ASSERT_TRUE(list_.AddFolder(folder_.c_str()));
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"beta", "alpha"}));
}

TEST_F(PluginFolderFileTest, ReadingStopsAtTheFirstMisplacedElement) {
    struct Case {
        const char* xml;
        std::vector<std::string> loaded;
        std::int32_t lastResult;
    };
    const Case cases[] = {
        // A second file element in one plugin ends the reading there.
        {"<plugins><plugin><file>alpha.so</file></plugin>"
         "<plugin><file>beta.so</file><file>alpha.so</file></plugin></plugins>",
         {"alpha"},
         KelixDLL::kPluginFileFailed},
        // A plugin element without a file element ends it too.
        {"<plugins><plugin><file>beta.so</file></plugin><plugin/>"
         "<plugin><file>alpha.so</file></plugin></plugins>",
         {"beta"},
         KelixDLL::kPluginFileFailed},
        {"<plugins><plugin><file>alpha.so</file><extra/></plugin></plugins>",
         {},
         KelixDLL::kPluginFileFailed},
        {"<plugins>text<plugin><file>alpha.so</file></plugin></plugins>",
         {"alpha"},
         KelixDLL::kPluginFileFailed},
        {"<modules><plugin><file>alpha.so</file></plugin></modules>",
         {},
         KelixDLL::kPluginFileFailed},
        {"<plugins><plugin><file></file></plugin></plugins>", {}, KelixDLL::kPluginFileFailed},
        // A module that cannot be opened is skipped; the next one is tried.
        {"<plugins><plugin><file>missing.so</file></plugin>"
         "<plugin><file>alpha.so</file></plugin></plugins>",
         {"alpha"},
         XmlResult::kEndOfFile},
        {"<plugins/>", {}, XmlResult::kEndOfFile},
        // Not well-formed: nothing of the file is added, nor any other module.
        {"<plugins><plugin><file>alpha.so</file></plugin>", {}, XmlResult::kParseFailed},
        {"", {}, XmlResult::kEndOfFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Describe(c.xml);
        PLUGINFOLDERFILE file(list_, folder_.c_str());
        EXPECT_EQ(file.Read(), FolderDescription::Read);
        EXPECT_EQ(file.LastResult(), c.lastResult);
        EXPECT_EQ(Loaded(), c.loaded);
        list_.UnloadAll();
        // Through the list: the folder is added, with the same modules.
        EXPECT_TRUE(list_.AddFolder(folder_.c_str()));
        EXPECT_EQ(Loaded(), c.loaded);
        list_.UnloadAll();
    }
}

// A description that is a FIFO is not read (it would hold the scan for ever): the
// folder loads nothing. Tried in a child the alarm ends, should it wait.
TEST_F(PluginFolderFileTest, ADescriptionThatIsAFifoLoadsNothing) {
    const std::string fifo = folder_ + "/plugins.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        PLUGINFOLDERFILE file(list_, folder_.c_str());
        _exit(file.Read() == FolderDescription::Read && list_.LibraryCount() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// A description that does not open counts as absent (every module of the folder is taken),
// its error kept for a host that names it; a link to no file is simply absent. A loop of
// links fails to open for every account; a file without read permission only where
// permissions bind.
TEST_F(PluginFolderFileTest, ADescriptionThatDoesNotOpenIsAbsentWithItsError) {
    const std::string description = folder_ + "/plugins.xml";
    struct Case {
        const char* name;
        bool (*make)(const std::string& path);
        FolderDescription read;
        int error;
    };
    const std::vector<Case> cases = {
        {"a loop of links",
         [](const std::string& path) { return symlink(path.c_str(), path.c_str()) == 0; },
         FolderDescription::NotFound, ELOOP},
        {"a link to no file",
         [](const std::string& path) {
             return symlink((path + ".gone").c_str(), path.c_str()) == 0;
         },
         FolderDescription::NotFound, 0},
        {"no read permission",
         [](const std::string& path) {
             return kelix_test::WriteFile(path, "<plugins/>") && chmod(path.c_str(), 0) == 0;
         },
         FolderDescription::NotFound, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error == EACCES && geteuid() == 0) continue;  // root reads it all the same
        ASSERT_TRUE(c.make(description));
        PLUGINFOLDERFILE file(list_, folder_.c_str());
        EXPECT_EQ(file.Read(), c.read);
        EXPECT_EQ(file.OpenError(), c.error);
        EXPECT_EQ(list_.LibraryCount(), 0u);
        // Through the list: the folder is added with every module in it.
        EXPECT_TRUE(list_.AddFolder(folder_.c_str()));
        EXPECT_EQ(Loaded().size(), 2u);
        list_.UnloadAll();
        ASSERT_EQ(unlink(description.c_str()), 0);
    }
}

TEST_F(PluginFolderFileTest, NoFileIsReportedAsNotFound) {
    PLUGINFOLDERFILE file(list_, folder_.c_str());
    EXPECT_EQ(file.Read(), FolderDescription::NotFound);
    EXPECT_EQ(KelixDLL::ReadPluginFolderFile(list_, nullptr), FolderDescription::NotFound);
    EXPECT_EQ(list_.LibraryCount(), 0u);
}

// Large descriptions are read in time linear in their size: each loads the one module it
// names first, well inside a limit that a reader quadratic in the size (one copy of the
// text or of a list per fixed step of growth) breaks many times over.
struct LargeDescription {
    const char* name;
    std::string (*bulk)();  // what follows the module's entry inside the root
};

constexpr int kSiblings = 200000;

const LargeDescription kLargeDescriptions[] = {
    {"SixteenMegabytesOfComments",
     [] {
         std::string text;
         const std::string line = "<!-- " + std::string(90, 'c') + " -->\n";
         while (text.size() < (std::size_t{16} << 20)) text += line;
         return text;
     }},
    {"ManySiblings",
     [] {
         std::string text;
         for (int i = 0; i < kSiblings; ++i) text += "<x/>\n";
         return text;
     }},
    {"ManyAttributes",
     [] {
         std::string text = "<x";
         for (int i = 0; i < kSiblings; ++i) text += " a" + std::to_string(i) + "=\"1\"";
         return text + "/>\n";
     }},
    {"ATextOfManyLines",
     [] {
         std::string text = "<x>";
         for (int i = 0; i < 4 * kSiblings; ++i) text += "text\n<!-- -->";
         return text + "</x>\n";
     }},
};

class PluginFolderFileSize : public PluginFolderFileTest,
                             public ::testing::WithParamInterface<LargeDescription> {};

TEST_P(PluginFolderFileSize, IsReadInTimeLinearInItsSize) {
    Describe("<?xml version=\"1.0\"?>\n<plugins>\n<plugin><file>alpha.so</file></plugin>\n" +
             GetParam().bulk() + "</plugins>\n");
    const auto start = std::chrono::steady_clock::now();
    PLUGINFOLDERFILE file(list_, folder_.c_str());
    EXPECT_EQ(file.Read(), FolderDescription::Read);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(30))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The module before the bulk was taken: the whole text was read and decoded.
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"alpha"}));
}

INSTANTIATE_TEST_SUITE_P(Framework, PluginFolderFileSize, ::testing::ValuesIn(kLargeDescriptions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
