// The KLV layout check on a real MXF file, the file cut at every kind of place, a file
// behind a run-in, and bytes of another kind.
#include "hosts/mxfprobe/klv_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

using mxfprobe::CheckKlvLayout;
using mxfprobe::KlvLayout;

std::string Seed() {
    return kelix_test::ReadFile(std::string(KELIX_SOURCE_ROOT) +
                                "/fuzz/corpus/mxf_stream_parser/seed_op1a.mxf");
}

KlvLayout Check(const std::string& bytes) {
    return CheckKlvLayout(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(KlvLayout, AWholeFileIsWholeAndEveryCutIsFound) {
    const std::string whole = Seed();
    ASSERT_GT(whole.size(), 1000u);
    EXPECT_EQ(Check(whole).kind, KlvLayout::kWhole);
    // The packets' ends: a cut there leaves whole packets, any other cut one short.
    std::vector<std::uint64_t> ends;
    // Starts at 17 bytes, the 16-byte key and the first length byte. The 14-byte header pattern
    // has to lie within them, or the result would be kNotMxf.
    for (std::uint64_t cut = 17; cut < whole.size(); ++cut) {
        const KlvLayout layout = Check(whole.substr(0, cut));
        if (layout.kind == KlvLayout::kWhole) {
            ends.push_back(cut);
            continue;
        }
        ASSERT_EQ(layout.kind, KlvLayout::kCutShort) << cut;
        EXPECT_LT(layout.packetAt, cut);
        EXPECT_GT(layout.packetEnd, cut);
        // May be less than the packet's true end: cut inside the length field, the check counts
        // only the key and the length bytes. With 0x83 as first length byte and a cut at 18,
        // packetEnd is 17 + 3 = 20.
        EXPECT_LE(layout.packetEnd, whole.size());
    }
    // Without this the loop would also pass for a check that calls every cut short.
    EXPECT_GT(ends.size(), 5u);
    const KlvLayout cut = Check(whole.substr(0, whole.size() - 1));
    EXPECT_EQ(cut.Text(whole.size() - 1),
              "is cut short: its KLV packet at byte " + std::to_string(cut.packetAt) +
                  " ends at byte " + std::to_string(whole.size()) + ", past the file's end at " +
                  std::to_string(whole.size() - 1));
}

TEST(KlvLayout, ARunInIsPassedOverAndOtherBytesAreNoMxf) {
    const std::string whole = Seed();
    // 65535 is the last offset at which the search still finds the pattern; one byte more puts it
    // out of reach.
    EXPECT_EQ(Check(std::string(65535, '\x55') + whole).kind, KlvLayout::kWhole);
    EXPECT_EQ(Check(std::string(65536, '\x55') + whole).kind, KlvLayout::kNotMxf);
    // The explicit length keeps the zero byte inside the literal from ending the string.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + std::string(5000, 1);
    const KlvLayout layout = Check(jpeg);
    EXPECT_EQ(layout.kind, KlvLayout::kNotMxf);
    EXPECT_EQ(layout.Text(jpeg.size()),
              "is not an MXF file: it has no header partition pack in its first 65536 bytes");
    // Ten bytes cannot hold the 14-byte pattern, so this is not reported as a cut file.
    EXPECT_EQ(Check(whole.substr(0, 10)).kind, KlvLayout::kNotMxf);
}

}  // namespace
