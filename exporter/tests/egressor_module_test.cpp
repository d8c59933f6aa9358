// The exporter module as the host sees it: loaded with its entries looked up
// by name, driven through the host stand-in's suites.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/core/tests/plugins/test_plugin_api.h"
#include "platform/hostsdk/export_host.h"
#include "platform/os/module_loader.h"
#include "testing/support/test_support.h"

namespace {

using hostsdk::ExportHost;
using hostsdk::Result;

// The cast brings the unsigned constant to the signed type the entry returns, so the two compare
// equal bit for bit.
constexpr Result kUnknownFileType = static_cast<Result>(0x80000001u);

// Each test gets a freshly loaded module, a reset host and a log file of its own, so the module's
// instance count and the plug-in's log lines start from nothing. Tests reach the module only
// through the two looked-up functions, and those pointers are valid only until TearDown frees the
// module.
class ExporterModule : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = folder_.Path() + "/plugins.log";
        // The variable is set before the module is loaded, so it is in place by the time an
        // instance scans the plug-ins.
        setenv(kTestPluginLogVariable, log_.c_str(), 1);
        module_ = platform::LoadModule(EXPORTER_TEST_MODULE);
        // A failed assertion here skips the test's body, but TearDown still runs, which is why it
        // checks for a null module.
        ASSERT_NE(module_, nullptr) << platform::LastModuleError();
        // The symbol comes back without a type, so the cast must name the exact signature the
        // module exports.
        entry_ = reinterpret_cast<hostsdk::ExportEntry>(
            platform::ModuleSymbol(module_, hostsdk::kExportEntryName));
        hook_ = reinterpret_cast<hostsdk::ManagerHook>(
            platform::ModuleSymbol(module_, hostsdk::kManagerHookName));
        ASSERT_NE(entry_, nullptr);
        ASSERT_NE(hook_, nullptr);
    }
    void TearDown() override {
        if (module_ != nullptr) platform::FreeModule(module_);
        unsetenv(kTestPluginLogVariable);
    }

    Result Call(std::int32_t selector, void* param1) {
        return entry_(selector, host.Standard(), param1, nullptr);
    }
    // Begins an HLS instance and checks the result. The returned record carries the instance in
    // privateData, and a test that got one must hand the record to kSelEndInstance, or the
    // instance count never falls back to zero.
    hostsdk::InstanceRecord Begin(Result expected = 0) {
        hostsdk::InstanceRecord rec{};
        rec.header.exporterPluginId = 5;
        rec.header.fileType = hostsdk::FourCC('Z', 'L', 'S', 'V');
        EXPECT_EQ(Call(hostsdk::kSelBeginInstance, &rec), expected);
        return rec;
    }
    // Lines of the counting plug-in's log that start with the word.
    int Logged(const std::string& word) {
        // A log that was never written does not open, the loop reads nothing and the count is 0,
        // so a test may ask before any plug-in has run.
        std::ifstream in(log_);
        std::string line;
        // Only a match at the start of the line counts, so "init" does not count "uninit" lines,
        // and the added space keeps longer words that begin the same way out.
        int n = 0;
        while (std::getline(in, line)) n += line.rfind(word + " ", 0) == 0 ? 1 : 0;
        return n;
    }

    // The reset happens while the fixture is constructed, before SetUp, so refusals and records
    // from an earlier test do not carry over.
    ExportHost& host = ExportHost::Reset();
    kelix_test::TempFolder folder_;
    std::string log_;
    platform::ModuleHandle module_ = nullptr;
    hostsdk::ExportEntry entry_ = nullptr;
    hostsdk::ManagerHook hook_ = nullptr;
};

// The host walks the formats by index: 16 comes back for each of the two that exist and 17 for the
// index past them. At 17 the name, extension and file type stay as passed in, while the class id,
// interface version and flags are filled in all three cases.
TEST_F(ExporterModule, StartupRegistersTwoFormats) {
    struct Case {
        std::int32_t index;
        Result result;
        const char16_t* name;
        const char16_t* extension;
        std::uint32_t fileType;
    } cases[] = {
        {0, 16, u"ZEL Proxy (RDD 25)", u"mxf", hostsdk::FourCC('Z', 'L', 'S', 'U')},
        {1, 16, u"ZEL Proxy (HLS-MP4)", u"m3u8", hostsdk::FourCC('Z', 'L', 'S', 'V')},
        {2, 17, u"untouched", u"untouched", 0x12345678},
    };
    for (const Case& c : cases) {
        hostsdk::ExporterInfoRecord info{};
        info.exportIndex = c.index;
        info.fileType = 0x12345678;
        // Only the nine characters are copied; the terminator comes from the record having been
        // zeroed.
        std::u16string(u"untouched").copy(info.formatName, 9);
        std::u16string(u"untouched").copy(info.defaultExtension, 9);
        info.maximumAudiences = 3;
        EXPECT_EQ(Call(hostsdk::kSelStartup, &info), c.result) << c.index;
        EXPECT_EQ(std::u16string(info.formatName), c.name);
        EXPECT_EQ(std::u16string(info.defaultExtension), c.extension);
        EXPECT_EQ(info.fileType, c.fileType);
        EXPECT_EQ(info.classId, 0x4454454Bu);
        EXPECT_EQ(info.interfaceVersion, 10);
        EXPECT_EQ(info.noAudioOnly, 1);
        EXPECT_EQ(info.embedsCaptions, 1);
        EXPECT_EQ(info.maximumAudiences, 3);  // left as the host passed it
    }
}

TEST_F(ExporterModule, SelectorsWithAndWithoutAnInstance) {
    // The zeroed record has null privateData, so the loop below covers both ways of having no
    // instance: no record at all, and a record without one. Either must be refused, not
    // dereferenced.
    hostsdk::FileExtensionRecord none{};
    for (std::int32_t selector = 3; selector <= 15; ++selector) {
        if (selector == hostsdk::kSelEndInstance) continue;
        EXPECT_EQ(Call(selector, nullptr), hostsdk::kUnsupported) << selector;
        EXPECT_EQ(Call(selector, &none), hostsdk::kUnsupported) << selector;
    }
    EXPECT_EQ(Call(hostsdk::kSelNoAction1, nullptr), 0);

    hostsdk::InstanceRecord rec = Begin();
    ASSERT_NE(rec.header.privateData, nullptr);
    hostsdk::FileExtensionRecord ext{};
    // Copying the header brings privateData along, which is what lets these calls reach the
    // instance.
    ext.header = rec.header;
    for (std::int32_t selector : {7, 11, 12, 15, 99})
        EXPECT_EQ(Call(selector, &ext), hostsdk::kUnsupported) << selector;
    EXPECT_EQ(Call(14, &ext), 0);
    EXPECT_EQ(Call(hostsdk::kSelFileExtension, &ext), 0);
    EXPECT_EQ(std::u16string(ext.extension), u"m3u8");
    ext.header.fileType = hostsdk::FourCC('Z', 'L', 'S', 'U');
    EXPECT_EQ(Call(hostsdk::kSelFileExtension, &ext), 0);
    EXPECT_EQ(std::u16string(ext.extension), u"mxf");
    // With a type the module does not know, the call fails and the extension buffer must stay as
    // it was.
    ext.header.fileType = hostsdk::FourCC('A', 'B', 'C', 'D');
    std::u16string(u"kept").copy(ext.extension, 5);
    EXPECT_EQ(Call(hostsdk::kSelFileExtension, &ext), kUnknownFileType);
    EXPECT_EQ(std::u16string(ext.extension), u"kept");
    // End is called with rec, so only its privateData is cleared. The copy in ext.header still
    // holds the old pointer and must not be used after this.
    EXPECT_EQ(Call(hostsdk::kSelEndInstance, &rec), 0);
    EXPECT_EQ(rec.header.privateData, nullptr);
}

// The module counts its live instances: the plug-in scan runs when the count leaves zero and the
// unload when it returns there. Ending a while b lives therefore logs no "uninit", and c, begun
// after both have ended, scans again.
TEST_F(ExporterModule, FirstInstanceScansAndLastUnloads) {
    hostsdk::InstanceRecord a = Begin();
    hostsdk::InstanceRecord b = Begin();
    EXPECT_EQ(Logged("init"), 1);
    // This total covers both instances: the second takes suites even though it does not scan.
    EXPECT_EQ(host.acquired.size(), 32u);
    EXPECT_EQ(Call(hostsdk::kSelEndInstance, &a), 0);
    EXPECT_EQ(Logged("uninit"), 0);
    EXPECT_EQ(Call(hostsdk::kSelEndInstance, &b), 0);
    EXPECT_EQ(Logged("uninit"), 1);
    EXPECT_TRUE(host.held.empty());
    hostsdk::InstanceRecord c = Begin();
    EXPECT_EQ(Logged("init"), 2);
    EXPECT_EQ(Call(hostsdk::kSelEndInstance, &c), 0);
    EXPECT_EQ(Logged("uninit"), 2);
}

TEST_F(ExporterModule, RefusedSuiteLeavesNothingBehind) {
    // The host's own code for the refused suite, 42, must come back unchanged as the result of the
    // begin call.
    host.refuse["Premiere Time Suite"] = 42;
    hostsdk::InstanceRecord rec = Begin(42);
    EXPECT_EQ(rec.header.privateData, nullptr);
    // The acquired list keeps its entries after a release, so it shows how far the failed instance
    // got, while held shows that everything it took was given back.
    EXPECT_EQ(host.acquired.size(), 6u);
    EXPECT_TRUE(host.held.empty());
    EXPECT_EQ(Logged("init"), 0);  // the scan comes after the suites
    // The failed instance did not count: the next one is the first.
    host.refuse.clear();
    hostsdk::InstanceRecord ok = Begin();
    EXPECT_EQ(Logged("init"), 1);
    EXPECT_EQ(Call(hostsdk::kSelEndInstance, &ok), 0);
    EXPECT_EQ(Logged("uninit"), 1);

    // Without the basic suite there is nothing to acquire the others through, and the begin call
    // fails with 7.
    host.noBasicSuite = true;
    hostsdk::InstanceRecord none = Begin(7);
    EXPECT_EQ(none.header.privateData, nullptr);
}

TEST_F(ExporterModule, FailedReleaseStopsTheReleasesButEndsTheInstance) {
    hostsdk::InstanceRecord rec = Begin();
    // The refusal hits the third release. The two before it are recorded in order, later suites
    // are not released, and the instance still ends with 0 and unloads the plug-ins as the last
    // one.
    host.refuseRelease["MediaCore Export Progress Suite"] = -5;
    EXPECT_EQ(Call(hostsdk::kSelEndInstance, &rec), 0);
    const std::vector<std::string> released = {"Premiere Memory Manager Suite",
                                               "MediaCore Export Param Suite"};
    EXPECT_EQ(host.released, released);
    EXPECT_EQ(Logged("uninit"), 1);
}

TEST_F(ExporterModule, ManagerHook) {
    EXPECT_EQ(hook_(0, nullptr, 0), 0);
    // A query type the hook does not know gives 2.
    EXPECT_EQ(hook_(9, nullptr, 0), 2);

    // Type 1: a null buffer sets the size to 1; a buffer is emptied.
    std::int32_t value = 1;
    // The starting value is not zero, so the check below shows that the hook really wrote it.
    std::int32_t second = 77;
    hostsdk::ManagerQueryRecord q{nullptr, 0, &value, &second};
    EXPECT_EQ(hook_(1, &q, 0), 1);
    EXPECT_EQ(q.size, 1);
    EXPECT_EQ(second, 0);
    char text[8] = "abc";
    value = 0;
    // The second output pointer may be null, and the size is left alone once there is a buffer.
    q = {text, 8, &value, nullptr};
    EXPECT_EQ(hook_(1, &q, 0), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(q.size, 8);

    std::snprintf(text, sizeof text, "abc");
    EXPECT_EQ(hook_(2, text, 8), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(hook_(2, nullptr, 8), 0);
    // With a size of 0 the hook must not write even the terminator, so the text survives.
    std::snprintf(text, sizeof text, "abc");
    EXPECT_EQ(hook_(2, text, 0), 0);
    EXPECT_STREQ(text, "abc");

    // Type 3: the module's version, cut to the buffer.
    char version[8];
    EXPECT_EQ(hook_(3, version, 8), 0);
    EXPECT_STREQ(version, "1.0.0.0");
    const std::string sidecar = std::string(EXPORTER_TEST_MODULE) + ".version";
    { std::ofstream(sidecar) << "10.20.30.40\n"; }
    std::snprintf(version, sizeof version, "x");
    const Result cut = hook_(3, version, 8);
    char wide[32];
    const Result full = hook_(3, wide, 32);
    // The file lies beside the module that every test here loads, so it is removed before the
    // results are checked; left there, it would change the version that a later run reads.
    std::remove(sidecar.c_str());
    EXPECT_EQ(cut, 0);
    EXPECT_STREQ(version, "10.20.3");
    EXPECT_EQ(full, 0);
    EXPECT_STREQ(wide, "10.20.30.40");
    std::snprintf(version, sizeof version, "x");
    // A zero size or a null buffer gives 1, and nothing is written.
    EXPECT_EQ(hook_(3, version, 0), 1);
    EXPECT_STREQ(version, "x");
    EXPECT_EQ(hook_(3, nullptr, 8), 1);
}

TEST(ExportHostProgram, RunsTheDialogSelectors) {
    int status = -1;
    const std::string out = kelix_test::CommandOutput(
        std::string(EXPORTHOST_PROGRAM) +
            " --size 1920x1080 --rate 30000/1001 --audio 2,2 --set ZELRDDKiloBits=2390",
        &status);
    EXPECT_EQ(status, 0) << out;
    // Each text is looked for anywhere in the output, so the order between entries is not checked,
    // only the order within one, such as the run of selector lines.
    const char* expected[] = {
        "startup 0: 16 fileType 'ZLSU' name \"ZEL Proxy (RDD 25)\" extension \"mxf\"\n",
        "startup 1: 16 fileType 'ZLSV' name \"ZEL Proxy (HLS-MP4)\" extension \"m3u8\"\n",
        "startup 2: 17 fileType '' name \"\" extension \"\"\n",
        "begin instance: 0\n",
        "selector 7: -100\nselector 11: -100\nselector 12: -100\nselector 14: 0\n"
        "selector 15: -100\n",
        "extension 'ZLSV': 0x00000000 \"m3u8\"\n",
        "extension 'ZZZZ': 0x80000001 \"\"\n",
        "without instance: -100\n",
        "param ZELRDDFrameRate = 3 ",
        "param ADBEVideoWidth = 960 hidden",
        "param ZELRDDChanType = 1 ",
        "video: 960x540 (1), 29.97 fps\n",
        "audio: 48000 Hz, 128Kbps Stereo\n",
        "bitrate: 2390.00 Kbps\n",
        " bitrate 2575\n",
        "end instance: 0\n",
    };
    for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // A size that cannot be parsed ends the program with status 2.
    EXPECT_EQ(kelix_test::RunCommand(std::string(EXPORTHOST_PROGRAM) + " --size nonsense 2>&1"), 2);
}

}  // namespace
