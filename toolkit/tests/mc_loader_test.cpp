/*
 * Loads a small test codec module by path, with narrow and wide names, and calls into it through
 * the loader's callback record. Failed loads and the record's layout are checked separately.
 */
#include "toolkit/mc_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using CopyFn = char* (*)(platform::codecs::CallbackRecord*, const char*);

template <class Loader>
void ExpectLoadedAndCallable(Loader& loader) {
    // The cast has to match the signature the module exports, since nothing checks it.
    auto copy = reinterpret_cast<CopyFn>(loader.Entry("testCodecCopy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(loader.Entry("noSuchEntry"), nullptr);
    auto* record = loader.Callbacks();
    EXPECT_EQ(record->context, &loader);
    char* text = copy(record, "access unit");
    EXPECT_STREQ(text, "access unit");
    // The text is returned through the record with its own context, not with free or delete.
    record->release(record->context, text);
}

TEST(MCLoaderTest, NarrowAndWideNamesLoadByAbsolutePath) {
    MCL::MCLoader<char, 1> narrow;
    ASSERT_TRUE(narrow.Load(KELIX_TEST_CODEC_MODULE));
    ExpectLoadedAndCallable(narrow);

    MCL::MCLoader<char16_t> wide;
    const std::string path = KELIX_TEST_CODEC_MODULE;
    // Widens char by char, which is right only for an ASCII path.
    const std::u16string wide_path(path.begin(), path.end());
    ASSERT_TRUE(wide.Load(wide_path.c_str()));
    ExpectLoadedAndCallable(wide);
}

TEST(MCLoaderTest, MissingModulesAndNamesFail) {
    MCL::MCLoader<char, 1> loader;
    EXPECT_FALSE(loader.Load("/nonexistent/codecs/mc_dec_avc.so"));
    EXPECT_FALSE(loader.Load(nullptr));
    EXPECT_EQ(loader.Module(), nullptr);
    // Looking up a name with no module loaded gives null.
    EXPECT_EQ(loader.Entry("testCodecCopy"), nullptr);
}

TEST(MCLoaderTest, RecordHasTheUnsetEntriesEmpty) {
    MCL::MCLoader<char16_t> loader;
    const auto* record = loader.Callbacks();
    // Modules read this record by its binary layout, so a changed size would break them.
    EXPECT_EQ(sizeof(*record), 224u);
    EXPECT_EQ(record->unused[0], nullptr);
    EXPECT_EQ(record->unused[1], nullptr);
    for (auto* entry : record->reserved) EXPECT_EQ(entry, nullptr);
    for (auto message : record->message) EXPECT_NE(message, nullptr);
}

}  // namespace
