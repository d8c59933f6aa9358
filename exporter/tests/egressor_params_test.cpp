// The dialog's parameters through a real exporter instance and the host
// stand-in's parameter store.
#include <gtest/gtest.h>

#include <string>

#include "exporter/egressor.h"
#include "platform/hostsdk/export_host.h"

namespace {

using hostsdk::ExportHost;

// The exporter object is driven directly through Dispatch, without loading the module. Values live
// in the host's parameter store, so the tests read results back from there after the exporter has
// written them.
class ExporterParams : public ::testing::Test {
protected:
    ExportHost& host = ExportHost::Reset();
    EXPORTER::egressor* exporter = nullptr;
    hostsdk::InstanceRecord rec{};

    // Brings the exporter to the state of an open dialog: construct, take the host's suites, add
    // the parameters, then label them. The defaults are worked out from host.source while the
    // parameters are added, so a test must change the source before calling this. The header left
    // in rec is what later records copy.
    void Begin(std::uint32_t fileType) {
        exporter = EXPORTER::egressor::Construct(1);
        ASSERT_NE(exporter, nullptr);
        ASSERT_EQ(exporter->Initialise(host.Standard()->GetBasicSuite()), 0);
        rec.header.exporterPluginId = 1;
        rec.header.fileType = fileType;
        rec.header.privateData = exporter;
        ASSERT_EQ(exporter->Dispatch(hostsdk::kSelAddParameters, &rec), 0);
        ASSERT_EQ(exporter->Dispatch(hostsdk::kSelLabelParameters, &rec), 0);
    }
    // A test that never begins an exporter leaves the pointer null, so Destroy has to accept null.
    void TearDown() override { EXPORTER::egressor::Destroy(exporter); }

    // Find gives null for a parameter the file type does not have, and the result is used
    // unchecked, so ask only for identifiers that Begin has added.
    std::int32_t Int(const char* id) { return host.Find(id)->value.value.intValue; }
    double Float(const char* id) { return host.Find(id)->value.value.floatValue; }
    // Acts as a user typing into the dialog: the value goes into the host's store first, then the
    // exporter is told which identifier changed and may correct the stored value. The exporter's
    // result is returned, so callers check it themselves.
    std::int32_t Change(const char* id, const std::string& value) {
        EXPECT_TRUE(host.SetFromText(id, value)) << id;
        hostsdk::ParamChangedRecord changed{};
        changed.header = rec.header;
        std::snprintf(changed.changedIdentifier, sizeof changed.changedIdentifier, "%s", id);
        return exporter->Dispatch(hostsdk::kSelParameterChanged, &changed);
    }
    hostsdk::SummaryRecord Summary() {
        hostsdk::SummaryRecord s{};
        s.header = rec.header;
        EXPECT_EQ(exporter->Dispatch(hostsdk::kSelSummary, &s), 0);
        return s;
    }
};

TEST_F(ExporterParams, HdSourceAtNtscRateWithStereo) {
    // The product is taken before the division because 1001 / 30000 in whole numbers would be 0.
    // The frame lasts 1001/30000 of a second, which is 29.97 fps.
    host.source = {1920, 1080, hostsdk::kHostTicksPerSecond * 1001 / 30000, 1, 1, 2, 2};
    Begin(EXPORTER::kFileTypeHls);
    EXPECT_EQ(Int("ZELRDDFrameRate"), 3);
    EXPECT_EQ(Int("ZELRDDScaleFactor"), 2);
    EXPECT_EQ(Int("ADBEVideoWidth"), 960);
    EXPECT_EQ(Int("ADBEVideoHeight"), 540);
    // The default follows the scaled size, not the source: 960x540 gives 2390, where 1920x1080
    // would give 8000.
    EXPECT_EQ(Float("ZELRDDKiloBits"), 2390.0);
    EXPECT_EQ(Int("ZELRDDChanType"), 1);
    EXPECT_EQ(host.Find("ADBEVideoFPS")->value.value.timeValue, 1001000);
    EXPECT_EQ(host.Find("ZELRDDVideoSize")->list.at(0).second, u"960 * 540");
    EXPECT_EQ(host.paramsVersion, 3);

    const hostsdk::SummaryRecord s = Summary();
    EXPECT_EQ(hostsdk::Narrow(s.videoSummary), "960x540 (1), 29.97 fps");
    EXPECT_EQ(hostsdk::Narrow(s.audioSummary), "48000 Hz, 128Kbps Stereo");
    EXPECT_EQ(hostsdk::Narrow(s.bitrateSummary), "2390.00 Kbps");

    hostsdk::OutputSettingsRecord out{};
    out.header = rec.header;
    out.exportVideo = 1;
    out.exportAudio = 1;
    EXPECT_EQ(exporter->Dispatch(hostsdk::kSelOutputSettings, &out), 0);
    EXPECT_EQ(out.bitratePerSecond, 2575u);
    EXPECT_EQ(out.videoWidth, 960);
    EXPECT_EQ(out.videoFrameRate, 1001000);
    EXPECT_EQ(out.audioSampleType, 6);
    EXPECT_EQ(out.audioChannelType, 2);
    // Without video only the sound's 128 Kbps remain in the estimate.
    out.exportVideo = 0;
    EXPECT_EQ(exporter->Dispatch(hostsdk::kSelOutputSettings, &out), 0);
    EXPECT_EQ(out.bitratePerSecond, 128u);
}

TEST_F(ExporterParams, MxfHasTheServerGroup) {
    Begin(EXPORTER::kFileTypeMxf);
    EXPECT_NE(host.Find("ZELRDDServerAddress"), nullptr);
    EXPECT_EQ(host.Find("ZELRDDServerAddress")->value.disabled, 0);
    EXPECT_EQ(host.Find("ZELMp4FtpEnable"), nullptr);
    EXPECT_EQ(host.Find("ZELHLSThumbMaxWide"), nullptr);
    // The export group being last shows that no FTP group was added after it.
    EXPECT_EQ(host.groups.back(), "ZELExportGroup");
}

TEST_F(ExporterParams, HlsHasTheFtpGroup) {
    Begin(EXPORTER::kFileTypeHls);
    EXPECT_EQ(host.Find("ZELRDDServerAddress"), nullptr);
    // This one is an ASSERT because the next lines use the pointer it checks.
    ASSERT_NE(host.Find("ZELMp4FtpPswd"), nullptr);
    EXPECT_EQ(host.Find("ZELMp4FtpPswd")->flags, hostsdk::kParamFlagPassword);
    EXPECT_EQ(host.Find("ZELMp4FtpPswd")->name, u"Password");
    // The default of 400 lies inside the 100 to 1024 range that typed values are held to.
    EXPECT_EQ(host.Find("ZELHLSThumbMaxWide")->value.value.intValue, 400);
    EXPECT_EQ(host.groups.back(), "ZELFtpGroup");
}

TEST_F(ExporterParams, UhdSourceScalesDownButNeverUp) {
    // Set before Begin, so the defaults already come from the larger source.
    host.source.width = 3840;
    host.source.height = 2160;
    Begin(EXPORTER::kFileTypeHls);
    struct Case {
        const char* scale;
        std::int32_t w, h;
    } cases[] = {
        {"1", 1920, 1080}, {"6", 3840, 2160}, {"5", 3840, 2160}, {"4", 240, 134}, {"3", 480, 270}};
    // Each change starts again from the source and not from the previous result, so 6 restores
    // 3840x2160 after 1 has cut it to 1920x1080. Scale 4 divides by 16, and 2160 / 16 = 135 is cut
    // to the even 134.
    for (const Case& c : cases) {
        EXPECT_EQ(Change("ZELRDDScaleFactor", c.scale), 0);
        EXPECT_EQ(Int("ADBEVideoWidth"), c.w) << c.scale;
        EXPECT_EQ(Int("ADBEVideoHeight"), c.h) << c.scale;
    }
}

TEST_F(ExporterParams, SourceWithoutSizeCountsAs720x480) {
    host.source.width = 0;
    host.source.height = 0;
    Begin(EXPORTER::kFileTypeMxf);
    EXPECT_EQ(Int("ADBEVideoWidth"), 720);
    EXPECT_EQ(Int("ADBEVideoHeight"), 480);
}

TEST_F(ExporterParams, PixelAspectWithZeroDenominatorCountsAsOne) {
    // A pixel aspect of 1/0 must not reach a division; it counts as square pixels, so the width is
    // the same as for a 1/1 source.
    host.source.aspectNum = 1;
    host.source.aspectDen = 0;
    Begin(EXPORTER::kFileTypeMxf);
    EXPECT_EQ(Int("ADBEVideoWidth"), 960);
    EXPECT_EQ(hostsdk::Narrow(Summary().videoSummary), "960x540 (1), 29.97 fps");
}

TEST_F(ExporterParams, TypedValuesAreClampedToTheirRanges) {
    Begin(EXPORTER::kFileTypeHls);
    struct Case {
        const char* id;
        const char* typed;
        double kept;
    } cases[] = {{"ZELRDDKiloBits", "50000", 8000},
                 {"ZELRDDKiloBits", "100", 600},
                 {"ZELRDDKiloBits", "4321", 4321},
                 {"ZELHLSThumbMaxWide", "5000", 1024},
                 {"ZELHLSThumbMaxWide", "10", 100}};
    // The typed value is stored as it is, and the exporter writes the clamped one back: 50000
    // becomes 8000 and 100 becomes 600, while 4321 is in range and stays.
    for (const Case& c : cases) {
        EXPECT_EQ(Change(c.id, c.typed), 0);
        const hostsdk::HostParam* p = host.Find(c.id);
        // The value is held as either a float or an integer, and the parameter's type tells which
        // one is in use: the bit rate is a float, the thumbnail width an integer.
        const double value =
            p->type == hostsdk::kParamFloat64 ? p->value.value.floatValue : p->value.value.intValue;
        EXPECT_EQ(value, c.kept) << c.id << " " << c.typed;
    }
    // Rate index 5 is 50 fps, so the frame time becomes a fiftieth of a second. The exporter keeps
    // this hidden field in step with the chosen index.
    EXPECT_EQ(Change("ZELRDDFrameRate", "5"), 0);
    EXPECT_EQ(host.Find("ADBEVideoFPS")->value.value.timeValue, hostsdk::kHostTicksPerSecond / 50);
    // A stored index outside the list falls back to the source's nearest rate.
    EXPECT_EQ(Change("ZELRDDFrameRate", "12"), 0);
    EXPECT_EQ(Int("ZELRDDFrameRate"), 3);
    EXPECT_EQ(host.Find("ADBEVideoFPS")->value.value.timeValue, 1001000);
}

TEST_F(ExporterParams, SwitchesEnableTheirFields) {
    Begin(EXPORTER::kFileTypeHls);
    const char* fields[] = {"ZELMp4FtpsEnable", "ZELMp4FtpUser", "ZELMp4FtpPswd",
                            "ZELMp4FTPServerAddress", "ZELMp4FTPServerFolder"};
    // The FTP switch is off by default, so its fields start disabled.
    for (const char* f : fields) EXPECT_EQ(host.Find(f)->value.disabled, 1) << f;
    // Turning it on and then off again shows that the fields are disabled anew, not only enabled
    // once.
    for (const char* on : {"1", "0"}) {
        // The record is built here instead of through Change because rebuildDisplay, which the
        // exporter sets in it, has to be read afterwards.
        hostsdk::ParamChangedRecord changed{};
        changed.header = rec.header;
        ASSERT_TRUE(host.SetFromText("ZELMp4FtpEnable", on));
        std::snprintf(changed.changedIdentifier, sizeof changed.changedIdentifier,
                      "ZELMp4FtpEnable");
        EXPECT_EQ(exporter->Dispatch(hostsdk::kSelParameterChanged, &changed), 0);
        EXPECT_EQ(changed.rebuildDisplay, 1);
        for (const char* f : fields)
            EXPECT_EQ(host.Find(f)->value.disabled, on[0] == '1' ? 0 : 1) << f << " " << on;
    }
}

TEST_F(ExporterParams, UnknownLayoutInTheAudioSummary) {
    Begin(EXPORTER::kFileTypeMxf);
    // Neither value is announced with a parameter change, so the summary meets the stored index as
    // it is. Layout 12 has no label and gets the fallback text, and audio rate index 0 shows as
    // 64Kbps.
    ASSERT_TRUE(host.SetFromText("ZELRDDChanType", "12"));
    ASSERT_TRUE(host.SetFromText("ZELRDDAudBitrate", "0"));
    EXPECT_EQ(hostsdk::Narrow(Summary().audioSummary), "48000 Hz, 64Kbps Unknown channel type");
}

TEST_F(ExporterParams, DefaultLayoutFollowsTheSourceChannels) {
    // Types 1 to 3 each appear with one count, while type 4 is decided by the number of channels.
    // It goes up to a layout with room: 3 channels take layout 3, which has 4 tracks. Past 16
    // channels it stays at layout 9, as 32 does.
    struct Case {
        std::int32_t type, count, layout;
    } cases[] = {{1, 1, 0}, {2, 2, 1}, {3, 6, 4},  {4, 2, 2},  {4, 3, 3},
                 {4, 8, 5}, {4, 9, 6}, {4, 14, 8}, {4, 16, 9}, {4, 32, 9}};
    for (const Case& c : cases)
        EXPECT_EQ(EXPORTER::egressorParams::DefaultChannelLayout(c.type, c.count), c.layout)
            << c.type << " " << c.count;
}

TEST_F(ExporterParams, NearestRateTakesTheLowerIndexOnATie) {
    Begin(EXPORTER::kFileTypeMxf);
    const hostsdk::Ticks t24 = exporter->StandardTicksPerFrame(1);
    const hostsdk::Ticks t25 = exporter->StandardTicksPerFrame(2);
    // The halfway point is equally far from both rates, so a later rate has to be strictly nearer
    // to win. One tick off the 25 fps frame time still finds index 2.
    EXPECT_EQ(exporter->NearestFrameRate((t24 + t25) / 2), 1);
    EXPECT_EQ(exporter->NearestFrameRate(t25 + 1), 2);
    EXPECT_EQ(exporter->NearestFrameRate(hostsdk::kHostTicksPerSecond * 1001 / 60000), 6);
}

TEST_F(ExporterParams, WithoutTheParamSuite) {
    // Must be set before Initialise, which is where the exporter takes its suites. Starting up
    // without this suite is allowed: adding parameters and the summary then succeed without doing
    // anything to the store, while a parameter change fails with 7.
    host.noParamSuite = true;
    exporter = EXPORTER::egressor::Construct(1);
    ASSERT_EQ(exporter->Initialise(host.Standard()->GetBasicSuite()), 0);
    rec.header.fileType = EXPORTER::kFileTypeHls;
    hostsdk::ParamChangedRecord changed{};
    hostsdk::SummaryRecord summary{};
    EXPECT_EQ(exporter->Dispatch(hostsdk::kSelAddParameters, &rec), 0);
    EXPECT_EQ(exporter->Dispatch(hostsdk::kSelParameterChanged, &changed), 7);
    EXPECT_EQ(exporter->Dispatch(hostsdk::kSelSummary, &summary), 0);
    EXPECT_TRUE(host.params.empty());
}

TEST_F(ExporterParams, SinkErrorsAreShownWithTheirCatalogueText) {
    Begin(EXPORTER::kFileTypeMxf);
    // The codes have their top bit set and are negative as signed values, hence the casts. OnError
    // both remembers the code for ReportedError and shows its text in the host.
    exporter->OnError(static_cast<std::int32_t>(0xB0180044u));
    EXPECT_EQ(exporter->ReportedError(), static_cast<std::int32_t>(0xB0180044u));
    EXPECT_EQ(host.lastErrorTitle, u"ZEL Exporter Error");
    EXPECT_EQ(host.lastErrorText, u"Remultiplexer: input pipeline timeout (bad media?)");
    // ReportError hands the code back, so a caller can report and return in one step. This code's
    // text is shown in brackets inside a general sentence, where the first was shown bare.
    EXPECT_EQ(exporter->ReportError(static_cast<std::int32_t>(0xB2950002u)),
              static_cast<std::int32_t>(0xB2950002u));
    EXPECT_EQ(host.lastErrorText, u"ZEL Exporter returned an error [Server folder not set]");
    // A code missing from the catalogue gives null, not an empty text.
    EXPECT_EQ(EXPORTER::LookupErrorText(static_cast<std::int32_t>(0xB2950001u)), nullptr);
}

}  // namespace
