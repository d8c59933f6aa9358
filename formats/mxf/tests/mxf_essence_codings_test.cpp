// The coding labels the importer reads or refuses: those ffmpeg and this
// system's MXF writer put into their picture and sound descriptors.
#include "formats/mxf/mxf_essence_codings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

MXF::UL Label(const std::string& hex) {
    MXF::UL ul{};
    for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
        ul.bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return ul;
}

TEST(MxfEssenceCodings, PicturesOtherThanH264AreRefusedByName) {
    using namespace DPIPEL::MxfRefusal;
    const std::pair<std::string, uint32_t> cases[] = {
        {"060e2b340401010a0401020201311101", 0x20000000},  // ffmpeg's H.264
        {"060e2b340401010d0401020201314001", 0x20000000},  // this system's, with B pictures
        {"060e2b340401010a0401020201323101", 0x20000000},  // AVC-Intra
        {"00000000000000000000000000000000", 0x20000000},  // no coding named
        {"060e2b34040101030401020201011100", kMpeg2Picture},
        {"060e2b34040101030401020201040300", kMpeg2Picture},
        {"060e2b34040101010401020202010200", kDvPicture},
        {"060e2b34040101070401020203010100", kJpeg2000Picture},
        {"060e2b340401010a0401020271130000", kVc3Picture},
        {"060e2b340401010d0401020203060300", kProResPicture},
        {"060e2b34040101010401020101010100", kUncompressedPicture},
        {"060e2b34040101030401020201200102", kOtherPicture},  // MPEG-4 Visual
        {"0f0e2b34040101010401020202010200", kOtherPicture},  // not a registry label
    };
    for (const auto& [hex, result] : cases)
        EXPECT_EQ(DPIPEL::PictureCodingRefusal(Label(hex)), result) << hex;
}

TEST(MxfEssenceCodings, OnlyAacSoundIsAac) {
    EXPECT_TRUE(DPIPEL::IsAacSoundCoding(Label("060e2b34040101030402020203030100")));
    EXPECT_FALSE(DPIPEL::IsAacSoundCoding(Label("00000000000000000000000000000000")));
    EXPECT_FALSE(DPIPEL::IsAacSoundCoding(Label("060e2b3404010101040202017f000000")));
}

}  // namespace
