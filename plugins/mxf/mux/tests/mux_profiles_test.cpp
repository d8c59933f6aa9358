/*
 * Checks the table of multiplexer profiles, the choice of a profile from a pair of codings, and
 * the composing of sound track numbers. The lookups return pointers to const entries, and the last
 * test configures a copy, then looks the same profile up again to show that its entry has not
 * changed. No file is written here, so a wrong number in the table shows up without any media
 * tool.
 */
#include <gtest/gtest.h>

#include "contract/codec_enums.h"
#include "formats/mxf/dv100_indexer.h"
#include "formats/mxf/mpeg2_indexer.h"
#include "formats/mxf/rdd_indexer.h"
#include "formats/mxf/tests/memory_sink.h"
#include "plugins/mxf/mux/mux_profiles.h"

namespace {

using MXFMux::FindProfile;
using MXFMux::MuxProfile;

std::string Hex(const MXF::UL& label) {
    return mxf_test::MemorySink::HexOf(std::vector<uint8_t>(label.bytes, label.bytes + 16));
}

// The fields that tell the five kinds of file apart.
TEST(MuxProfiles, TheFiveProfiles) {
    // Rows are filled by position, so a member added or moved here must be added or moved in all
    // five rows. Two neighbouring integers that trade places would still compile and show only as
    // failed expectations.
    struct {
        const char* name;
        const char* firstLabel;
        int32_t kag;
        uint32_t pictureTrack, soundTrack;
        int32_t pictureTag;
        uint8_t systemMetadataPack, oneSamplePerEditUnit, fixedSoundLength;
        int32_t locked, soundRateDenominator;
        uint32_t partitionInterval;
        int32_t constantBytes;
        MXF::IndexerFactory indexer;
    } cases[] = {
        {"H264_AAC", "06 0e 2b 34 04 01 01 0a 0d 01 03 01 02 0f 61 01", 0, 0x15010500, 0x16000500,
         94, 0, 0, 0, 0, 1024, 10, 0, &MXF::RDDIndexer::Create},
        {"MPEG2_AES", "06 0e 2b 34 04 01 01 02 0d 01 03 01 02 04 00 00", 0, 0x15010500, 0x16000300,
         94, 0, 0, 0, 0, 1024, 0, 0, &MXF::MPEG2Indexer::Create},
        {"DV100_AES", "06 0e 2b 34 04 01 01 03 0d 01 03 01 02 7f 01 00", 512, 0x18010100,
         0x16000300, 97, 0, 0, 1, 1, 1, 0, 0, &MXF::DV100Indexer::Create},
        {"RP2027_PCM_CBE", "06 0e 2b 34 04 01 01 0a 0d 01 03 01 02 10 60 01", 1024, 0x15010500,
         0x16000100, 94, 1, 1, 0, 1, 1024, 0, 1, &MXF::RDDIndexer::Create},
        {"RP2027_PCM_VBE", "06 0e 2b 34 04 01 01 0a 0d 01 03 01 02 10 60 01", 1024, 0x15010500,
         0x16000100, 94, 1, 1, 0, 1, 1024, 20, 0, &MXF::RDDIndexer::Create},
    };
    // The trace names the profile in each failure, as the expectations below are the same lines
    // for all five rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MuxProfile* p = FindProfile(c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->labelCount, 3);
        EXPECT_EQ(Hex(p->labels[0]), c.firstLabel);
        EXPECT_EQ(p->kag, c.kag);
        EXPECT_EQ(p->pictureTrackNumber, c.pictureTrack);
        EXPECT_EQ(p->soundTrackNumber, c.soundTrack);
        EXPECT_EQ(p->pictureElementTag, c.pictureTag);
        EXPECT_EQ(p->soundElementTag, 95);
        EXPECT_EQ(p->systemMetadataPack, c.systemMetadataPack);
        EXPECT_EQ(p->oneSamplePerEditUnit, c.oneSamplePerEditUnit);
        EXPECT_EQ(p->fixedSoundLength, c.fixedSoundLength);
        EXPECT_EQ(p->locked, c.locked);
        EXPECT_EQ(p->soundRateDenominator, c.soundRateDenominator);
        EXPECT_EQ(p->partitionInterval, c.partitionInterval);
        EXPECT_EQ(p->constantBytes, c.constantBytes);
        EXPECT_EQ(p->indexerFactory, c.indexer);
        EXPECT_EQ(Hex(p->dataContainer), "06 0e 2b 34 04 01 01 09 0d 01 03 01 02 0e 00 00");
        EXPECT_EQ(p->editRateNumerator, 25);
        EXPECT_EQ(p->duration, -1);
        // IndexerView turns the multiplexer's profile into the type of the same name in the MXF
        // namespace; the grid, lock and indexer factory must come across unchanged.
        const MXF::MuxProfile view = MXFMux::IndexerView(*p);
        EXPECT_EQ(view.kag, c.kag);
        EXPECT_EQ(view.locked, c.locked);
        EXPECT_EQ(view.indexerFactory, c.indexer);
    }
    // Names are matched with case, and an unknown name gives null.
    EXPECT_EQ(FindProfile("h264_aac"), nullptr);
}

TEST(MuxProfiles, GroupsAndTrackNumbers) {
    using namespace CODEC;
    // The asked-for name counts only within the group that fits the codings: H.264 with AAC stays
    // H264_AAC although a PCM profile is named.
    EXPECT_STREQ(MXFMux::ChooseProfile(VIDEOTYPE_H264, AUDIOTYPE_AAC, "RP2027_PCM_VBE")->name,
                 "H264_AAC");
    // H.264 with PCM fits both RP2027 profiles; with no name given, the constant-size one is
    // taken.
    EXPECT_STREQ(MXFMux::ChooseProfile(VIDEOTYPE_H264, AUDIOTYPE_PCM16_LE, nullptr)->name,
                 "RP2027_PCM_CBE");
    EXPECT_STREQ(MXFMux::ChooseProfile(VIDEOTYPE_MPEG2, AUDIOTYPE_LPCM, nullptr)->name,
                 "MPEG2_AES");
    // A pair of codings that no profile takes gives null, so a caller has to test the result
    // before using it.
    EXPECT_EQ(MXFMux::ChooseProfile(VIDEOTYPE_MPEG2, AUDIOTYPE_PCM24_BE, nullptr), nullptr);
    EXPECT_EQ(MXFMux::ChooseProfile(VIDEOTYPE_DV, AUDIOTYPE_AAC, nullptr), nullptr);
    EXPECT_TRUE(MXFMux::GroupHasChoice(VIDEOTYPE_H264, AUDIOTYPE_PCM32_BE));
    EXPECT_FALSE(MXFMux::GroupHasChoice(VIDEOTYPE_H264, AUDIOTYPE_AAC));
    // The count goes into the second-highest byte and the last argument into the lowest,
    // unchanged: 0x16000500 with 2 and 1 gives 0x16020501. The next line does the same with 32
    // (0x20) and 31 (0x1f).
    EXPECT_EQ(MXFMux::SoundTrackNumber(0x16000500, 2, 1), 0x16020501u);
    EXPECT_EQ(MXFMux::SoundTrackNumber(0x16000300, 32, 31), 0x1620031fu);
}

TEST(MuxProfiles, TheMpeg2ConfigureNamesTheStreamInTheCopyOnly) {
    MuxProfile copy = *FindProfile("MPEG2_AES");
    MXFMux::MuxCreationTime time;
    MXFMux::MuxVideoTrack video;
    MXFMux::MuxSoundTracks sound;
    uint8_t footer = 0;
    MXFMux::ConfigureRecords records{time, video, sound, footer};
    // Configuring writes into the profile it is given, hence the copy. The container label ends in
    // 04 00 00 before the call and in 04 60 01 after it, and the first of the labels has to
    // follow, since both name the same essence.
    copy.configure(copy, nullptr, records);
    EXPECT_EQ(Hex(copy.pictureContainer), "06 0e 2b 34 04 01 01 02 0d 01 03 01 02 04 60 01");
    EXPECT_EQ(Hex(copy.labels[0]), "06 0e 2b 34 04 01 01 02 0d 01 03 01 02 04 60 01");
    EXPECT_EQ(Hex(FindProfile("MPEG2_AES")->labels[0]),
              "06 0e 2b 34 04 01 01 02 0d 01 03 01 02 04 00 00");
    EXPECT_EQ(footer, 0);
}

}  // namespace
