#include <gtest/gtest.h>

#include "jobengine/tests/sink_run.h"
#include "plugins/encoders/tests/module_exports.h"

namespace {

using namespace sinkrun;

KelixDLL::KELIXPLUGINLIST& HostList() {
    return *dynamic_cast<KelixDLL::KELIXPLUGINLIST*>(KelixDLL::ModulePluginList());
}

// The loaded module that serves an id, by the first id of its table.
const KelixDLL::KELIXDLLENTRY* ServingModule(std::uint32_t firstId) {
    for (std::size_t i = 0; i < HostList().LibraryCount(); ++i) {
        const KelixDLL::KELIXDLLENTRY* entry = HostList().LibraryAt(i);
        if (entry->initialised && entry->idCount > 0 && entry->ids[0] == firstId) return entry;
    }
    return nullptr;
}

TEST(PassThroughSinkRun, TimecodesAndBlipListsReachTheMultiplexerThroughStampgenAndSparegen) {
    kelix_test::TempFolder folder;
    Input input;
    ASSERT_TRUE(MakeInput(folder, &input));
    // The test modules serve only video 101, audio 11 and the multiplexers;
    // timecode and extra come from the installed modules.
    unsetenv("KELIX_TEST_PLUGIN_IDS");
    QXLibrary::RegisterBuiltInSockets();
    HostList().SetBuiltIn(true);
    ASSERT_TRUE(HostList().AddFolder(KELIX_TEST_PLUGINS_DIR));
    ASSERT_TRUE(HostList().AddFolder(KELIX_PLUGIN_FOLDER));
    for (std::uint32_t id : {53u, 24u}) {
        const KelixDLL::KELIXDLLENTRY* module = ServingModule(id);
        ASSERT_NE(module, nullptr) << id;
        EXPECT_EQ(HostList().FabricatorOf(static_cast<std::int32_t>(id)), module->fabricate);
    }

    const std::string out = folder.Join("clip.h264");
    const std::string record = folder.Join("record.jsonl");
    RunExport(input, ("file://" + out).c_str(), 0, false, record);
    EXPECT_TRUE(kelix_test::ReadFile(out) == input.stream);
    // Every sample with its bytes, times and type, four ends of stream, then
    // End and the resets.
    CheckRecord(input, record);
    std::string all = kelix_test::ReadFile(record);
    std::size_t at = 0;
    int timecodes = 0, blips = 0, ends = 0;
    while (at < all.size()) {
        std::size_t nl = all.find('\n', at);
        std::string line = all.substr(at, nl - at);
        at = nl == std::string::npos ? all.size() : nl + 1;
        std::string call = Field(line, "call"), type = Field(line, "type");
        if (call == "OnSample" && (type == "3" || type == "4")) {
            EXPECT_EQ(Field(line, "index"), "0") << line;
            (type == "3" ? timecodes : blips)++;
        }
        if (call == "OnEndOfStream" && (type == "3" || type == "4")) ++ends;
    }
    EXPECT_EQ(timecodes, kFrames);
    EXPECT_EQ(blips, kFrames);
    EXPECT_EQ(ends, 2);
    HostList().UnloadAll();
}

}  // namespace
