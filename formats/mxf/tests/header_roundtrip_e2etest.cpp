/*
 * Makes a two-second MPEG-2 clip with ffmpeg, replays its MXF header into an Image_Impl, writes
 * that image out and replays the result into a second one. Parse sorts the events of a pass into
 * kept and dropped by counting the items of the current container around each property. The two
 * kept lists must match, and the second pass must drop nothing. The order matters: references are
 * resolved first, then the image is coded for writing, then written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/mxf/image.h"
#include "formats/mxf/tests/header_parser.h"
#include "formats/mxf/tests/memory_sink.h"
#include "testing/support/test_support.h"

using namespace MXF;
using mxf_test::MemorySink;

namespace {

class HeaderRoundTripTest : public mxf_test::PoolCheck {};

// The property events of one parse that the image kept (its current set
// gained an item), and the ones it dropped.
struct Parsed {
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
    bool ok = false;
};

// The image is passed twice because it serves as both callback interfaces. The two counts can be
// compared only while the same container is current in both hooks, so an array such as BeginTracks
// counts as kept through the one batch it adds to its owner.
Parsed Parse(const std::vector<uint8_t>& file, Image_Impl& image) {
    Parsed parsed;
    size_t before = 0;
    mxf_test::HeaderEvents events;
    events.beforeProperty = [&] {
        before = AsContainer(image.CurrentContainer().Get())->Items().Size();
    };
    events.afterProperty = [&](const char* name, const uint8_t* value, uint32_t count) {
        const size_t after = AsContainer(image.CurrentContainer().Get())->Items().Size();
        // The value's hex is part of the event, so comparing two kept lists compares names, bytes
        // and order at once.
        std::string event =
            std::string(name) + " " + MemorySink::HexOf(std::vector<uint8_t>(value, value + count));
        (after > before ? parsed.kept : parsed.dropped).push_back(event);
    };
    parsed.ok = mxf_test::ParseHeaderPartition(file, image, image, events);
    return parsed;
}

std::vector<uint8_t> ReferenceFile() {
    static kelix_test::TempFolder folder{"mxf_roundtrip"};
    const std::string path = folder.Join("ref.mxf");
    std::string out;
    const int status = kelix_test::RunCommand(
        "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc -t 2 -c:v mpeg2video -f "
        "mxf " +
            kelix_test::Quote(path),
        &out);
    // A fatal ASSERT needs a void function, so a failed command is only recorded here; the caller
    // then asserts that the returned bytes are not empty.
    EXPECT_EQ(status, 0) << out;
    const std::string text = kelix_test::ReadFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool Contains(const std::vector<std::string>& events, const std::string& prefix) {
    for (const std::string& event : events)
        if (event.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

TEST_F(HeaderRoundTripTest, ReferenceHeaderRebuildsThroughTheCallbacks) {
    const std::vector<uint8_t> reference = ReferenceFile();
    ASSERT_FALSE(reference.empty());

    auto image = Make<Image_Impl>();
    const Parsed first = Parse(reference, *image);
    ASSERT_TRUE(first.ok);
    // The sets the image keeps carry the properties a reader needs.
    for (const char* name : {"SetInstanceUID",
                             "BeginTracks",
                             "SetTrackID",
                             "SetEditRate",
                             "SetSequenceRef",
                             "BeginStructuralComponents",
                             "SetDataDefinition",
                             "SetDuration",
                             "SetPackageUID",
                             "SetSourcePackageID",
                             "SetDescriptorRef",
                             "SetSampleRate",
                             "SetStoredWidth",
                             "SetPictureEssenceCoding",
                             "BeginCompanyName",
                             "BeginProductName",
                             "SetContentStorageRef",
                             "BeginPackages",
                             "BeginEssenceContainerData",
                             "SetLastModifiedDate",
                             "SetVersion"})
        EXPECT_TRUE(Contains(first.kept, name)) << name;
    // Keeps two nearly empty lists from passing the comparison further down.
    EXPECT_GT(first.kept.size(), 60u);

    // Every required reference resolves within the rebuilt partition.
    ASSERT_EQ(image->CurrentContainer()->TypeCode(), kTypePartition);
    EXPECT_TRUE(image->ApplyCoding(false));

    // Written again and parsed again, the kept properties come back unchanged
    // and nothing written is dropped.
    ASSERT_TRUE(image->ApplyCoding(true));
    MemorySink sink;
    ASSERT_TRUE(image->Write(&sink));
    // A fresh image starts with only its File, so the counts of the second pass owe nothing to the
    // first tree.
    auto again = Make<Image_Impl>();
    const Parsed second = Parse(sink.data, *again);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.kept, first.kept);
    EXPECT_TRUE(second.dropped.empty());
    EXPECT_TRUE(again->ApplyCoding(false));
}
