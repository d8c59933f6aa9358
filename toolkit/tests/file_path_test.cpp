/*
 * Checks how a path is split into folder and file name, joined again, and edited. Most tests build
 * a path with Create, with an explicit separator or the default slash, and compare the parts as
 * UTF-16 text. Edits that take the handle itself, such as AppendFolder and SetFileName, are tested
 * with a second handle on the same path, which has to keep its old value. The last tests touch the
 * real system: the file type on disk and the path of the running module.
 */
#include "toolkit/file_path.h"

#include <gtest/gtest.h>

#include "toolkit/tests/test_support.h"

namespace {

using TK::FilePath_Impl;
using TK::StringW;

// Copies into a string so that EXPECT_EQ compares characters; two raw text pointers would be
// compared by address.
std::u16string Text(const TK::StringWPtr& s) {
    return StringW::CStr(s);
}

TEST(FilePath, SetPathTable) {
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* name;
        const char16_t* full;
    } cases[] = {
        {u"C:\\a\\b.txt", u"C:\\a", u"b.txt", u"C:\\a\\b.txt"},
        {u"b.txt", u"", u"b.txt", u"b.txt"},
        {u"C:\\a\\", u"C:\\a", u"", u"C:\\a"},
        {u"\\x", u"", u"x", u"x"},
    };
    // In these rows the full path contains a joining separator only when folder and name are both
    // non-empty, so a trailing or a lone leading separator does not survive.
    for (const auto& c : cases) {
        auto p = FilePath_Impl::Create(u'\\', c.path);
        EXPECT_EQ(Text(p->GetFolder()), c.folder) << std::string(c.path, c.path + 0);
        EXPECT_EQ(Text(p->GetFileName()), c.name);
        EXPECT_EQ(Text(p->GetPath()), c.full);
        EXPECT_EQ(std::u16string(p->GetPathText()), c.full);
    }
}

TEST(FilePath, SlashIsTheDefaultSeparator) {
    auto p = FilePath_Impl::Create(u"/var/lib/x.xml");
    EXPECT_EQ(Text(p->GetFolder()), u"/var/lib");
    EXPECT_EQ(Text(p->GetFileName()), u"x.xml");
    EXPECT_EQ(p->GetPathUtf8(), "/var/lib/x.xml");
}

TEST(FilePath, AppendFolderDetachesSharedPath) {
    auto empty = FilePath_Impl::Create(u'\\', u"");
    FilePath_Impl::AppendFolder(empty, u"sub");
    // An empty folder takes the new part alone, without a separator in front.
    EXPECT_EQ(Text(empty->GetFolder()), u"sub");

    auto p = FilePath_Impl::Create(u'\\', u"C:\\a\\f.txt");
    auto other = p;
    // The handle is passed, not the object, so that p can be pointed at a copy while other keeps
    // the original path.
    FilePath_Impl::AppendFolder(p, u"sub");
    EXPECT_EQ(Text(p->GetFolder()), u"C:\\a\\sub");
    EXPECT_EQ(Text(p->GetPath()), u"C:\\a\\sub\\f.txt");
    EXPECT_EQ(Text(other->GetFolder()), u"C:\\a");
}

TEST(FilePath, BaseNameTable) {
    struct Case {
        const char16_t* path;
        const char16_t* base;
    } cases[] = {
        {u"b.txt", u"b"},
        {u"a.tar.gz", u"a.tar"},
        {u"README", u"README"},
        {u".profile", u""},
        {u"C:\\data.old\\README", u"README"},
    };
    // Only the last dot of the file name counts: a.tar.gz gives a.tar, .profile gives an empty
    // base, and the dot in the folder data.old is ignored.
    for (const auto& c : cases) {
        auto p = FilePath_Impl::Create(u'\\', c.path);
        EXPECT_EQ(Text(p->GetBaseName()), c.base);
    }
    auto readme = FilePath_Impl::Create(u"README");
    // Compares the results of Get() rather than the text: without a dot, the file name's own
    // string is handed back, not an equal copy.
    EXPECT_EQ(readme->GetBaseName().Get(), readme->GetFileName().Get());
    auto noName = FilePath_Impl::Create(u"/a/");
    EXPECT_EQ(Text(noName->GetBaseName()), u"");
}

TEST(FilePath, SetFileNameOnSharedPathCopiesFirst) {
    auto p = FilePath_Impl::Create(u"/d/old.txt");
    auto other = p;
    FilePath_Impl::SetFileName(p, StringW::Create(u"new.txt"));
    EXPECT_EQ(Text(p->GetPath()), u"/d/new.txt");
    EXPECT_EQ(Text(other->GetPath()), u"/d/old.txt");
    EXPECT_EQ(std::u16string(p->GetPathText()), u"/d/new.txt");
}

TEST(FilePath, SetExtensionTable) {
    struct Case {
        const char16_t* name;
        const char16_t* result;
    } cases[] = {
        {u"ServerLog.txt", u"ServerLog.xml"},
        {u"a.b.txt", u"a.b.xml"},
        {u"noext", u"noext.xml"},
        {u"", u".xml"},
    };
    // The extension is given without its dot. Only the last one is replaced, so a.b.txt becomes
    // a.b.xml; a name without one, even an empty name, gets it appended.
    for (const auto& c : cases) {
        auto p = FilePath_Impl::Create(u"/f");
        p->SetPath(std::u16string(u"/f/").append(c.name).c_str());
        p->SetExtension(u"xml");
        EXPECT_EQ(Text(p->GetFileName()), c.result);
    }
}

TEST(FilePath, SetFolderAndNameDropsOneTrailingSeparator) {
    auto p = FilePath_Impl::Create(u"");
    p->SetFolderAndName(u"/logs/", u"ServerLog1.txt");
    // Keeping the trailing separator would have given /logs//ServerLog1.txt.
    EXPECT_EQ(Text(p->GetPath()), u"/logs/ServerLog1.txt");
    // A null folder counts as none and also clears the /logs set before.
    p->SetFolderAndName(nullptr, u"x");
    EXPECT_EQ(Text(p->GetPath()), u"x");
}

TEST(FilePath, IsFileOnlyForRegularFiles) {
    tktest::TempDir dir;
    tktest::WriteFile(dir / "file.txt", "x");
    auto file = FilePath_Impl::Create(TK::Utf8ToUtf16(dir / "file.txt").c_str());
    auto folder = FilePath_Impl::Create(TK::Utf8ToUtf16(dir.path()).c_str());
    auto missing = FilePath_Impl::Create(TK::Utf8ToUtf16(dir / "none").c_str());
    EXPECT_TRUE(FilePath_Impl::IsFile(file));
    EXPECT_FALSE(FilePath_Impl::IsFile(folder));
    EXPECT_FALSE(FilePath_Impl::IsFile(missing));
}

TEST(FilePath, FromModuleAndProgram) {
    auto program = FilePath_Impl::FromProgramModule();
    EXPECT_EQ(Text(program->GetFileName()), u"toolkit_tests");
    // The address of any function in this binary identifies the module, so the result is the test
    // executable. Both checks depend on the build target keeping its name.
    auto module = FilePath_Impl::FromModule(reinterpret_cast<const void*>(&Text));
    EXPECT_EQ(Text(module->GetFileName()), u"toolkit_tests");
    auto none = FilePath_Impl::FromModule(nullptr);
    // An unknown module gives a valid handle to an empty path, not an empty handle.
    ASSERT_TRUE(none);
    EXPECT_EQ(Text(none->GetPath()), u"");
}

}  // namespace
