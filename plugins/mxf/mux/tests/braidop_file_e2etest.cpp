/*
 * Drives the multiplexer through the entry points of its loaded module and checks the outcome from
 * outside. One test covers the exports and the life of an object; the other writes a file, has
 * mediainfo and ffprobe read it, then compares its identifiers with those of a second file. Both
 * files come from the same loaded modules, so identifiers kept between runs would show up as
 * repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugins/mxf/mux/tests/mux_fixture.h"
#include "testing/support/test_support.h"

namespace {

using namespace muxtest;

// The 16 bytes after the first "tag, length 16" of a local-set property.
std::vector<std::uint8_t> PropertyValue(const std::vector<std::uint8_t>& file, std::uint16_t tag) {
    // Tag and length are big-endian, so 0x3c05 is sought as 3C 05 00 10. The search runs over raw
    // bytes, not over parsed sets.
    const std::uint8_t pattern[4] = {static_cast<std::uint8_t>(tag >> 8),
                                     static_cast<std::uint8_t>(tag), 0x00, 0x10};
    auto at = std::search(file.begin(), file.end(), pattern, pattern + 4);
    // Four bytes of pattern and sixteen of value must remain; a missing or cut-off property gives
    // an empty vector.
    if (at == file.end() || file.end() - at < 20) return {};
    return std::vector<std::uint8_t>(at + 4, at + 20);
}

class BraidopModule : public ::testing::Test {
protected:
    LoadedModule braidop{"braidop"};
    LoadedModule stampgen{"stampgen"};
};

TEST_F(BraidopModule, ExportsAndObjectTable) {
    EXPECT_EQ(moduletest::ExportedNames(moduletest::InstalledModule("braidop")),
              moduletest::SevenEntries());
    auto initialise = braidop.Entry<KelixDLL::DllInitialiseFunction>(KelixDLL::kDllInitialise);
    auto list = braidop.Entry<KelixDLL::DllGetObjectListFunction>(KelixDLL::kDllGetObjectList);
    auto make = braidop.Entry<KelixDLL::DllFabricateObjectFunction>(KelixDLL::kDllFabricateObject);
    auto bind = braidop.Entry<KelixDLL::DllSetPluginListFunction>(KelixDLL::kDllSetPluginList);
    ASSERT_TRUE(initialise && list && make && bind);
    EXPECT_TRUE(initialise());
    const std::uint32_t* ids = nullptr;
    std::uint64_t count = 0;
    EXPECT_FALSE(list(&ids, nullptr));
    ASSERT_TRUE(list(&ids, &count));
    EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + count), std::vector<std::uint32_t>{46});
    EXPECT_FALSE(make(46, nullptr));
    // A marker that is never dereferenced: it shows that a refused id leaves the caller's pointer
    // as it was.
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_FALSE(make(45, &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
    EXPECT_FALSE(bind(nullptr));  // stores null and says so

    void* object = nullptr;
    ASSERT_TRUE(make(46, &object));
    auto* mux = static_cast<IKelixMultiplexer*>(object);
    // The count starts at 0 and GetInterface takes no reference: AddRef gives 1, and a single
    // Release brings it back to 0.
    EXPECT_EQ(mux->GetInterface(), mux);
    EXPECT_EQ(mux->AddRef(), 1);
    EXPECT_EQ(mux->GetInterface(), mux);
    EXPECT_EQ(mux->Release(), 0);
}

// One file through the module's multiplexer, as the sink drives it.
std::vector<std::uint8_t> WriteFile(const LoadedModule& braidop, const LoadedModule& stampgen,
                                    RecordingOutput& output) {
    TrackLists lists;
    lists.AddVideo(CODEC::VIDEOTYPE_H264, CODEC::VIDEOFRAMERATE_25, VideoConfig(1280, 720));
    lists.AddAudio(CODEC::AUDIOTYPE_AAC, AudioConfig(48000, 2, "eng"));
    lists.AddAudio(CODEC::AUDIOTYPE_AAC, AudioConfig(48000, 2));
    lists.AddTimecode(stampgen, CODEC::VIDEOFRAMERATE_25);
    auto* mux = static_cast<IKelixMultiplexer*>(braidop.Make(46));
    EXPECT_NE(mux, nullptr);
    if (mux == nullptr) return {};
    // A new object arrives with a count of zero, so the reference is taken here and given back by
    // Release below.
    mux->AddRef();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    EXPECT_EQ(mux->Initialise(parameters, &output, &lists.video, &lists.audio, &lists.smpte,
                              &lists.extra),
              0);
    // No sample is sent between Begin and End, so the file holds structure without pictures or
    // sound.
    EXPECT_EQ(mux->Begin(), 0);
    EXPECT_EQ(mux->End(), 0);
    EXPECT_EQ(mux->Reset(), 0);
    mux->Release();
    parameters->Release();
    std::vector<std::uint8_t> bytes;
    const auto calls = output.Calls();
    // The end-of-stream call comes last, so the final block sits at size() - 2. With 5 calls,
    // indexes 0 to 2 must be whole and 3 may be short. Adding to i keeps the unsigned size from
    // wrapping when there are fewer than two calls.
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        if (call.name == "OnSample") {
            EXPECT_EQ(call.type, 13u);
            // Whole blocks, the last one excepted.
            if (i + 2 < calls.size()) EXPECT_EQ(call.length, 16384u);
            bytes.insert(bytes.end(), call.bytes.begin(), call.bytes.end());
        }
    }
    EXPECT_FALSE(calls.empty());
    // EXPECT does not stop the function, and back() on an empty vector is undefined.
    if (!calls.empty()) {
        EXPECT_EQ(calls.back().name, "OnEndOfStream");
        EXPECT_EQ(calls.back().type, 13u);
    }
    return bytes;
}

TEST_F(BraidopModule, AFileReadByMediainfoAndFfprobe) {
    kelix_test::TempFolder folder("braidop");
    RecordingOutput output;
    // The output lives on the stack, so the test holds a reference of its own to keep the count
    // above zero when the multiplexer drops its references.
    output.AddRef();
    const std::vector<std::uint8_t> bytes = WriteFile(braidop, stampgen, output);
    ASSERT_FALSE(bytes.empty());
    const std::string path =
        folder.WriteFile("header.mxf", std::string(bytes.begin(), bytes.end()));

    int status = -1;
    const std::string details =
        kelix_test::CommandOutput("mediainfo --Details=1 " + kelix_test::Quote(path), &status);
    EXPECT_EQ(status, 0);
    // The primer lists every static tag the sets use, with its label.
    for (const char* text :
         {"Open and Incomplete Header Partition", "Primer",
          "LocalTagEntryBatch - 3C0A - 060E2B34-0101-0101-0101-150200000000",
          "LocalTagEntryBatch - 3C02", "LocalTagEntryBatch - 3B0A", "Preface", "Identification",
          "Footer Partition", "Random Index Pack", "ZEL Limited", "ZEL MXF Multiplexer", "2.0.4",
          "ZEL Weftkit", "2.0.4.0.1"})
        EXPECT_NE(details.find(text), std::string::npos) << text << "\n" << details;

    // ffprobe logs its trace to standard error, which is merged into the captured output.
    const std::string trace = kelix_test::CommandOutput(
        "ffprobe -v trace -i " + kelix_test::Quote(path) + " 2>&1", &status);
    // The header, first body and footer partition packs, and the Identification's
    // properties with the product name as 19 UTF-16 units.
    size_t packs = 0;
    for (size_t at = trace.find("PartitionPack:"); at != std::string::npos;
         at = trace.find("PartitionPack:", at + 1))
        ++packs;
    EXPECT_EQ(packs, 3u) << trace;
    EXPECT_NE(trace.find("ThisPartition = 0x0, PreviousPartition = 0x0"), std::string::npos);
    // The 19 characters take two bytes each, 38 in all, so no terminator is stored.
    EXPECT_NE(trace.find("local tag 0x3c02 size 38"), std::string::npos);
    // A batch starts with a 4-byte count and a 4-byte item size: 8 + 4 x 16 = 72.
    EXPECT_NE(trace.find("local tag 0x3b0a size 72"), std::string::npos);  // four labels

    // A second file of the same process names itself anew.
    RecordingOutput again;
    again.AddRef();
    const std::vector<std::uint8_t> second = WriteFile(braidop, stampgen, again);
    const auto product = PropertyValue(bytes, 0x3c05), product2 = PropertyValue(second, 0x3c05);
    const auto generation = PropertyValue(bytes, 0x0102),
               generation2 = PropertyValue(second, 0x0102);
    // An empty result would differ from a found value and equal another empty one, so the first
    // file's values must be present before they are compared.
    ASSERT_EQ(product.size(), 16u);
    ASSERT_EQ(generation.size(), 16u);
    EXPECT_NE(product, product2);
    EXPECT_NE(generation, generation2);
    // The Preface refers to the Identification by this value, so the two must match within one
    // file.
    EXPECT_EQ(PropertyValue(bytes, 0x3c09), generation);  // ThisGenerationUID
}

}  // namespace
