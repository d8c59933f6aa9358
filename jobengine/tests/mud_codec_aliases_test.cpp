// The codec alias rule: the codec table's first entry of a row's format
// picks the vendor, the vendor the object made for the generic id.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "framework/core/plugin_interface.h"
#include "framework/media/codec_table.h"
#include "framework/media/parameter_set.h"
#include "jobengine/mud.h"
#include "jobengine/mud_codec_aliases.h"
#include "jobengine/mud_results.h"
#include "testing/support/test_support.h"

namespace {

// A plug-in list that only records the aliases given to it.
class AliasRecorder : public KelixDLL::IKelixPluginList {
public:
    bool ScanFolder(const char*) override { return false; }
    bool AddFolder(const char*) override { return false; }
    bool AddLibrary(const char*) override { return false; }
    bool SetFabricator(std::int32_t, KelixDLL::FabricateFunction) override { return false; }
    bool FabricateObject(std::int32_t, void**) override { return false; }
    bool GetFolders(STRINGBUFFER*) override { return false; }
    bool SetBuiltIn(bool) override { return false; }
    // Keeps every call in order, duplicates included, and answers true so that the caller goes on
    // to its next row.
    bool AddAlias(std::int32_t from, std::int32_t to) override {
        aliases.emplace_back(from, to);
        return true;
    }
    bool GetModuleInfo(STRINGBUFFER*, STRINGBUFFER*) override { return false; }
    bool GetModuleTimes(STRINGBUFFER*, STRINGBUFFER*) override { return false; }
    bool UnloadAll() override { return true; }

    // emplace keeps the first target of an id and drops later ones, so a repeated alias shows only
    // in the size of the aliases vector.
    std::map<std::int32_t, std::int32_t> Map() const {
        std::map<std::int32_t, std::int32_t> map;
        for (auto [from, to] : aliases) map.emplace(from, to);
        return map;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> aliases;
};

// Puts the recorder in the place of the global plug-in list for the length of one test, so that
// the aliases Initialise adds end up in it.
class CodecAliasTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the job engine is created while the
    // earlier list is still current; the recorder takes over only for the calls a test makes.
    CodecAliasTest() : saved_(KelixDLL::CurrentPluginList) {
        KelixDLL::CurrentPluginList = &recorder;
        // The fixture takes one reference to each object here and gives it back in the destructor.
        mud->AddRef();
        parameters->AddRef();
    }
    ~CodecAliasTest() override {
        // The job is closed before its reference goes, and while the recorder is still the current
        // list. The global must be restored here, because the recorder is destroyed with the
        // members right after this body.
        mud->CloseJob();
        mud->Release();
        parameters->Release();
        KelixDLL::CurrentPluginList = saved_;
    }
    // Initialise with a codec file of these (type, media, format, vendor)
    // records; the job itself has no output, so only the aliases count.
    std::int32_t WithCodecFile(const std::vector<std::vector<std::string>>& records) {
        std::string text = "<codecs>";
        for (const auto& r : records)
            text += "<codec><type>" + r[0] + "</type><media>" + r[1] + "</media><format>" + r[2] +
                    "</format><vendor>" + r[3] + "</vendor></codec>";
        text += "</codecs>";
        // The name is fixed, so a second call in the same test overwrites the records of the
        // first.
        const std::string path = folder.Join("codecs.xml");
        EXPECT_TRUE(kelix_test::WriteFile(path, text));
        EXPECT_EQ(parameters->SetString("CODECSFILE", path.c_str()), 0);
        return mud->Initialise("<job/>", parameters);
    }

    AliasRecorder recorder;
    MUD* mud = MUD::Create();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    kelix_test::TempFolder folder{"kelix_codec_alias"};

private:
    KelixDLL::IKelixPluginList* saved_;
};

TEST_F(CodecAliasTest, WithoutCodecFileEveryRowTakesItsDefault) {
    // The job has no output, so Initialise fails after the aliases went in.
    EXPECT_EQ(mud->Initialise("<job/>", parameters), KelixResult::kRemuxNoOutput);
    const auto map = recorder.Map();
    // The addends are the rows of the four groups in the order they are applied: audio decoders,
    // video decoders, audio encoders and video encoders, 22 in all. A new row changes its addend
    // and the positions checked below.
    EXPECT_EQ(recorder.aliases.size(), 5u + 9u + 3u + 5u);
    EXPECT_EQ(map.at(96), 122);
    EXPECT_EQ(map.at(7), 119);
    EXPECT_EQ(map.at(86), 111);
    EXPECT_EQ(map.at(0), 105);
    EXPECT_EQ(map.at(10), 192);
    EXPECT_EQ(map.at(99), 193);
    // Audio decoders, video decoders, audio encoders, video encoders.
    EXPECT_EQ(recorder.aliases.front(), (std::pair<std::int32_t, std::int32_t>{0, 105}));
    // Five audio decoders fill positions 0 to 4, so the video decoders start at 5. Nine of those
    // put the first audio encoder at 5 + 9 = 14.
    EXPECT_EQ(recorder.aliases[5], (std::pair<std::int32_t, std::int32_t>{85, 110}));
    EXPECT_EQ(recorder.aliases[14], (std::pair<std::int32_t, std::int32_t>{7, 119}));
    EXPECT_EQ(recorder.aliases.back(), (std::pair<std::int32_t, std::int32_t>{102, 193}));
}

TEST_F(CodecAliasTest, VendorsPickColumnsAndFallbackRows) {
    EXPECT_EQ(WithCodecFile({{"H264", "video", "encoder", "Legacy"},
                             {"H264", "video", "encoder", "None"},  // only the first counts
                             {"H265", "video", "encoder", "Development"},
                             {"MPEG2", "video", "encoder", "None"},
                             {"H264", "video", "decoder", "FFMPEG"},
                             {"MPEG2", "video", "decoder", "Main Concept Direct Show"},
                             {"ProRes", "video", "decoder", "Apple"},
                             {"AAC", "audio", "encoder", "Main Concept"},
                             {"AAC", "audio", "decoder", "Default"}}),
              KelixResult::kRemuxNoOutput);
    const auto map = recorder.Map();
    // Without a codec file 96 goes to 122. Here the first H264 encoder record moves it to 185, and
    // the second one for the same codec has no effect.
    EXPECT_EQ(map.at(96), 185);
    EXPECT_EQ(map.at(98), 165);
    EXPECT_EQ(map.at(100), 193);
    // The H.264 decoder is looked up apart from the encoder: its own record moves 86 from 111 to
    // 133.
    EXPECT_EQ(map.at(86), 133);
    EXPECT_EQ(map.at(90), 178);
    EXPECT_EQ(map.at(92), 179);
    EXPECT_EQ(map.at(7), 119);
    EXPECT_EQ(map.at(0), 105);
    EXPECT_EQ(map.at(1), 128);  // not named: Default
}

TEST_F(CodecAliasTest, VendorWithoutAliasRowFailsInitialise) {
    // Each vendor here is accepted for another codec or direction in the test above, such as Apple
    // for the ProRes decoder. The refusal therefore hangs on the whole record and not on an
    // unknown vendor name.
    const struct {
        std::vector<std::string> record;
        std::int32_t code;
    } cases[] = {
        {{"H264", "video", "encoder", "Apple"}, KelixResult::kFactoryCodecType},
        {{"AAC", "audio", "encoder", "FFMPEG"}, KelixResult::kFactoryCodecType},
        {{"H265", "video", "decoder", "Main Concept"}, KelixResult::kFactoryCodecType},
    };
    // One engine serves all the cases, so a failed Initialise must leave it fit for another
    // attempt.
    for (const auto& c : cases) {
        EXPECT_EQ(WithCodecFile({c.record}), c.code) << c.record[0] << " " << c.record[3];
        EXPECT_FALSE(mud->IsInitialised());
    }
}

TEST_F(CodecAliasTest, CodecFileThatCannotBeReadFailsInitialise) {
    EXPECT_EQ(parameters->SetString("CODECSFILE", folder.Join("none.xml").c_str()), 0);
    EXPECT_EQ(mud->Initialise("<job/>", parameters), KelixResult::kFactoryCodecType);
    // The codec file is read before the first alias is added, so a failure there leaves the
    // plug-in list untouched instead of filled with defaults.
    EXPECT_TRUE(recorder.aliases.empty());
    // The elements are never closed, so this file exists but is not well-formed XML, which gives a
    // different code from a missing file.
    ASSERT_TRUE(kelix_test::WriteFile(folder.Join("bad.xml"), "<codecs><codec>"));
    EXPECT_EQ(parameters->SetString("CODECSFILE", folder.Join("bad.xml").c_str()), 0);
    EXPECT_EQ(mud->Initialise("<job/>", parameters), static_cast<std::int32_t>(0xB0100003));
    EXPECT_TRUE(recorder.aliases.empty());
}

TEST_F(CodecAliasTest, MissingTextOrParametersAreRefused) {
    EXPECT_EQ(mud->Initialise(nullptr, parameters), KelixResult::kRemuxBadXmlString);
    EXPECT_EQ(mud->Initialise("<job/>", nullptr), KelixResult::kRemuxBadAttributeSet);
    // The state is checked before the argument: Run reports that nothing was initialised although
    // it is also given null.
    EXPECT_EQ(mud->Run(nullptr), KelixResult::kRemuxNotInitialised);
    EXPECT_TRUE(recorder.aliases.empty());
}

TEST(CodecAliasRule, WithoutPluginListRowsAreCheckedOnly) {
    KelixDLL::IKelixPluginList* saved = KelixDLL::CurrentPluginList;
    KelixDLL::CurrentPluginList = nullptr;
    KelixCodecTable table;
    table.Construct();
    // This entry matches no alias row, so the call below fails on the check alone, with no list to
    // add anything to.
    ASSERT_TRUE(table.AddVideoEncoder(16, 4));
    const MUDALIASES::AliasTable& rows = MUDALIASES::VideoEncoders();
    EXPECT_EQ(MUDALIASES::ApplyCodecAliases(table.VideoEncoders(), rows.rows, rows.rowCount,
                                            rows.fallback, rows.fallbackCount),
              KelixResult::kFactoryCodecType);
    table.Destroy();
    // Constructing the table anew drops the entry. An empty table leaves each row at its default,
    // which passes the check.
    table.Construct();
    EXPECT_EQ(MUDALIASES::ApplyCodecAliases(table.VideoEncoders(), rows.rows, rows.rowCount,
                                            rows.fallback, rows.fallbackCount),
              0);
    // The list is global to the program, so later tests need the saved one back.
    KelixDLL::CurrentPluginList = saved;
}

}  // namespace
