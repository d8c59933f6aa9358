// An export run in this process, through a real exporter instance and the
// export test plug-ins loaded into this program's plug-in list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "contract/attribute_set_interface.h"
#include "exporter/egressor.h"
#include "exporter/tests/export_host_run.h"
#include "framework/core/plugin_clients.h"
#include "framework/transport/builtin_sockets.h"
#include "platform/hostsdk/export_host.h"
#include "platform/os/process_paths.h"

namespace {

using hostsdk::ExportHost;

class ExportInstance : public ::testing::Test {
protected:
    ExportHost& host = ExportHost::Reset();
    EXPORTER::egressor* exporter = nullptr;
    hostsdk::InstanceRecord rec{};
    kelix_test::TempFolder folder{"export_instance"};

    void SetUp() override {
        setenv("KELIX_TEST_PLUGIN_IDS", "122,119,53,24", 1);
        setenv("KELIX_TEST_MUX_RECORD", folder.Join("record.jsonl").c_str(), 1);
        setenv("KELIX_TEST_MUX_DISCARD", "1", 1);
        QXLibrary::RegisterBuiltInSockets();
        host.source = {320, 180, hostsdk::kHostTicksPerSecond / 25, 1, 1, 2, 2};
        host.source.length = 5 * host.source.frameTicks;
        exporter = EXPORTER::egressor::Construct(1);
        ASSERT_NE(exporter, nullptr);
        ASSERT_EQ(exporter->Initialise(host.Standard()->GetBasicSuite()), 0);
        static bool added = false;
        if (!added)
            ASSERT_TRUE(KelixDLL::AddFolder(
                (platform::FolderOf(EXPORT_TEST_MODULE) + "/export.plugins").c_str()));
        added = true;
        rec.header.exporterPluginId = 1;
        rec.header.fileType = EXPORTER::kFileTypeHls;
        rec.header.privateData = exporter;
        ASSERT_EQ(exporter->Dispatch(hostsdk::kSelAddParameters, &rec), 0);
        ASSERT_EQ(exporter->Dispatch(hostsdk::kSelLabelParameters, &rec), 0);
        Set("ZELRDDScaleFactor", "0");
    }
    void TearDown() override {
        EXPORTER::egressor::Destroy(exporter);
        unsetenv("KELIX_TEST_MUX_DISCARD");
    }
    void Set(const char* id, const std::string& value) {
        ASSERT_TRUE(host.SetFromText(id, value)) << id;
        hostsdk::ParamChangedRecord changed{};
        changed.header = rec.header;
        std::snprintf(changed.changedIdentifier, sizeof changed.changedIdentifier, "%s", id);
        ASSERT_EQ(exporter->Dispatch(hostsdk::kSelParameterChanged, &changed), 0);
    }
    hostsdk::Result Export(const std::string& path) {
        host.exportSide.outputPath.assign(path.begin(), path.end());
        hostsdk::ExportRecord e{};
        e.header = rec.header;
        e.fileObject = 1;
        e.endTime = host.source.length;
        return exporter->Dispatch(hostsdk::kSelExport, &e);
    }
    std::string OutputUrl() {
        const char* text = nullptr;
        if (exporter->Parameters()->GetString("OUTPUTURL", &text) < 0 || text == nullptr) return "";
        return text;
    }
    std::string RecordedUrl() {
        const std::string all = kelix_test::ReadFile(folder.Join("record.jsonl"));
        const std::size_t at = all.rfind("{\"call\":\"Initialise\"");
        return at == std::string::npos ? "" : exporttest::Field(all.substr(at), "outputUrl");
    }
};

TEST_F(ExportInstance, TheOutputUrlDoesNotOutliveTheExport) {
    const std::string path = folder.Join("show.m3u8");
    EXPECT_EQ(Export(path), 0);
    EXPECT_EQ(RecordedUrl(), "file://" + path);
    EXPECT_EQ(OutputUrl(), "");
    EXPECT_EQ(host.exportSide.framesRendered, 5);
    EXPECT_EQ(host.exportSide.renderersAlive, 0);

    // An FTP login that fails still leaves no password behind.
    Set("ZELMp4FtpEnable", "1");
    Set("ZELMp4FTPServerAddress", "127.0.0.1:1");
    Set("ZELMp4FTPServerFolder", "f");
    Set("ZELMp4FtpUser", "bob");
    Set("ZELMp4FtpPswd", "secret");
    EXPECT_EQ(Export(path), static_cast<hostsdk::Result>(0x80000000u));
    EXPECT_EQ(RecordedUrl(), "ftp://bob:***@127.0.0.1:1/f/show");
    EXPECT_EQ(OutputUrl(), "");
    EXPECT_EQ(host.exportSide.renderersAlive, 0);
}

// An export whose range holds no frame fails with a message before the sink
// opens its output: nothing is written that could look finished.
TEST_F(ExportInstance, AnExportOfNothingFailsBeforeAnythingIsWritten) {
    for (const hostsdk::Ticks length : {hostsdk::Ticks{0}, -host.source.frameTicks}) {
        SCOPED_TRACE(length);
        host.source.length = length;
        host.exportSide.events.clear();
        EXPECT_EQ(Export(folder.Join("show.m3u8")), static_cast<hostsdk::Result>(0xB2950004u));
        EXPECT_EQ(host.exportSide.framesRendered, 0);
        ASSERT_EQ(host.exportSide.events.size(), 1u);
        EXPECT_EQ(host.exportSide.events[0].text,
                  u"ZEL Exporter returned an error [The export range holds no frame]");
        EXPECT_EQ(RecordedUrl(), "");  // the multiplexer was never set up
        EXPECT_EQ(host.exportSide.renderersAlive, 0);
    }
}

}  // namespace
