/*
 * Checks two kinds of string handle: one worked on through static functions of StringA and
 * StringW, and a pooled one that carries its own methods. The tests build a string with a factory,
 * often share it by copying the handle, change one handle, and then compare text, length, pointers
 * or reference counts to see which handle was affected. A null handle and a handle to an empty
 * string are kept apart throughout, because some calls turn the first into the second. Pool usage
 * is compared with a count taken during the test, since the storage is reached through a shared
 * instance.
 */
#include "toolkit/tk_string.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "toolkit/alloc_string.h"

namespace {

using TK::StringA;
using TK::StringW;

TEST(ToolkitString, CreateWithNullTextLeavesHandleNull) {
    TK::StringWPtr h;
    StringW::Create(h, nullptr);
    EXPECT_FALSE(h);
    // The length has to be asked before GetText, which fills in the null handle and would hide the
    // case.
    EXPECT_EQ(StringW::GetLength(h), 0u);
    EXPECT_EQ(std::u16string(StringW::GetText(h)), u"");
    EXPECT_TRUE(h);  // GetText gave it an empty string
}

TEST(ToolkitString, AppendOnSharedStringChangesOnlyThatHandle) {
    TK::StringWPtr a = StringW::Create(u"abc");
    TK::StringWPtr b = a;
    StringW::Append(b, u"def");
    EXPECT_EQ(std::u16string(StringW::CStr(a)), u"abc");
    EXPECT_EQ(std::u16string(StringW::CStr(b)), u"abcdef");
    // The count was 2 while b shared the string; the append moved b to a string of its own and
    // left a as the sole owner.
    EXPECT_EQ(a->GetRefCount(), 1);
    StringW::AppendChar(a, u'!');
    EXPECT_EQ(std::u16string(StringW::CStr(a)), u"abc!");
}

TEST(ToolkitString, ClearAndAssign) {
    TK::StringAPtr h;
    StringA::Clear(h);
    EXPECT_TRUE(h);
    EXPECT_EQ(std::string(StringA::CStr(h)), "");
    StringA::Assign(h, "x");
    EXPECT_EQ(std::string(StringA::CStr(h)), "x");
    // Null text makes the handle null again, whereas Clear leaves a handle to an empty string,
    // even when it starts from null.
    StringA::Assign(h, nullptr);
    EXPECT_FALSE(h);
}

TEST(ToolkitString, TrimTable) {
    // Space, tab, carriage return and line feed are cut from both ends, and blanks between other
    // characters stay.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" \t\r\n", ""}, {"  a b  ", "a b"},
        {"\tx\n", "x"},  {"\vx\f", "\vx\f"},  // other white space stays
        {"", ""},
    };
    for (const auto& c : cases) {
        TK::StringAPtr h = StringA::Create(c.in);
        StringA::Trim(h);
        EXPECT_EQ(std::string(StringA::CStr(h)), c.out) << c.in;
    }
    // Trim leaves a null handle null instead of giving it an empty string.
    TK::StringAPtr null;
    StringA::Trim(null);
    EXPECT_FALSE(null);
}

TEST(ToolkitString, Utf8Factories) {
    // U+00E9 needs two bytes: its top bits give 0xC0 | 3 = 0xC3, its low six bits 0x80 | 0x29 =
    // 0xA9.
    auto n = StringA::CreateUtf8FromWide(u"caf\u00e9");
    EXPECT_EQ(std::string(StringA::CStr(n)), "caf\xc3\xa9");
    auto w = StringW::CreateWideFromUtf8("caf\xc3\xa9");
    EXPECT_EQ(std::u16string(StringW::CStr(w)), u"caf\u00e9");
    auto back = StringA::ToUtf8(w);
    EXPECT_EQ(std::string(StringA::CStr(back)), "caf\xc3\xa9");
}

TEST(ToolkitString, FormatAtAndPastTheBufferLimit) {
    auto h = StringW::Format(u"Unknown category %d error %d", 4757, 3);
    EXPECT_EQ(std::u16string(StringW::CStr(h)), u"Unknown category 4757 error 3");
    // The longest result is 2047 characters. One more gives an empty string, not a cut one, and
    // the handle is still not null.
    const std::u16string fits(2047, u'x');
    EXPECT_EQ(StringW::GetLength(StringW::Format(u"%s", fits)), 2047u);
    const std::u16string tooLong(2048, u'x');
    auto empty = StringW::Format(u"%s", tooLong);
    EXPECT_TRUE(empty);
    EXPECT_EQ(StringW::GetLength(empty), 0u);
    auto narrow = TK::FormatNarrow("%s", std::string(2047, 'y'));
    EXPECT_EQ(StringA::GetLength(narrow), 2047u);
    // The limit counts the whole result, not one argument: 2047 letters and the "!" make 2048.
    EXPECT_EQ(StringA::GetLength(TK::FormatNarrow("%s!", std::string(2047, 'y'))), 0u);
}

struct FormatCase {
    const char* format;
    std::string expected;
};

TEST(ToolkitString, FormatConversions) {
    EXPECT_EQ(std::string(StringA::CStr(TK::FormatNarrow("%5d|%-5d|%05d", 42, 42, 42))),
              "   42|42   |00042");
    // -1 is read as a 32-bit unsigned value, 2^32 - 1 = 4294967295.
    EXPECT_EQ(std::string(StringA::CStr(TK::FormatNarrow("%x %X %o %u", 255, 255, 8, -1))),
              "ff FF 10 4294967295");
    // -5000000000 does not fit in 32 bits, so an argument cut to int would show here.
    EXPECT_EQ(std::string(
                  StringA::CStr(TK::FormatNarrow("%lld %I64d", int64_t(-5000000000), int64_t(7)))),
              "-5000000000 7");
    EXPECT_EQ(std::string(StringA::CStr(TK::FormatNarrow("%.2f %e", 3.14159, 1e10))),
              "3.14 1.000000e+10");
    // %ls takes UTF-16 text in a narrow format and writes it as UTF-8; the precision in %.2s keeps
    // the first two characters.
    EXPECT_EQ(std::string(StringA::CStr(TK::FormatNarrow("%s/%ls/%.2s", "ab", u"\u00e9", "xyz"))),
              "ab/\xc3\xa9/xy");
    EXPECT_EQ(std::string(StringA::CStr(TK::FormatNarrow("%c%c%%", 'o', 'k'))), "ok%");
    // Each star takes an int placed before the value: width 4 pads 7 to "   7", and precision 1
    // cuts "ab" to "a".
    EXPECT_EQ(std::string(StringA::CStr(TK::FormatNarrow("%*d|%.*s", 4, 7, 1, "ab"))), "   7|a");
    EXPECT_EQ(std::u16string(StringW::CStr(StringW::Format(u"%s %S %c", u"w", "n", u'\u00e9'))),
              u"w n \u00e9");
    EXPECT_EQ(std::string(StringA::CStr(TK::FormatNarrow("%s", static_cast<const char*>(nullptr)))),
              "(null)");
}

TEST(ToolkitString, FormatFailuresGiveEmptyText) {
    // Each format gets the single text argument "only". That is the wrong type for %d and too few
    // for two %s; %n, the unknown %y and a lone % fail as well.
    const char* bad[] = {"%n", "%d", "%s %s", "%y", "%"};
    for (const char* f : bad) {
        EXPECT_EQ(StringA::GetLength(TK::FormatNarrow(f, "only")), 0u) << f;
    }
    EXPECT_EQ(StringA::GetLength(TK::FormatNarrow("%d", "text")), 0u);
    // An int is not converted for %f; the mismatch empties the result just as text for %d does.
    EXPECT_EQ(StringA::GetLength(TK::FormatNarrow("%f", 3)), 0u);
}

TEST(ToolkitString, LocaleFactories) {
    std::locale utf8;
    try {
        utf8 = std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    auto w = TK::CreateWideWithLocale("caf\xc3\xa9", utf8);
    EXPECT_EQ(std::u16string(StringW::CStr(w)), u"caf\u00e9");
    // The 4 counts UTF-16 units of input; the output has five bytes, since the last unit becomes
    // two.
    auto n = StringA::CreateNarrowWithLocale(u"caf\u00e9", 4, utf8);
    EXPECT_EQ(std::string(StringA::CStr(n)), "caf\xc3\xa9");
}

TEST(ToolkitString, ImporterNamedOperations) {
    TK::StringWPtr w;
    StringW::CreateWide(w, nullptr);
    EXPECT_FALSE(w);
    EXPECT_EQ(std::u16string(StringW::GetWide(w)), u"");
    EXPECT_TRUE(w);  // GetWide gave the null handle an empty string
    StringW::CreateWide(w, u"wide");
    EXPECT_EQ(std::u16string(StringW::GetWide(w)), u"wide");

    TK::StringAPtr a;
    StringA::CreateNarrow(a, "ab");
    TK::StringAPtr shared = a;
    // The count limits the append to "cd", and the string still held by the other handle keeps its
    // "ab".
    StringA::AppendNarrow(a, "cdef", 2);
    EXPECT_EQ(std::string(StringA::CStr(a)), "abcd");
    EXPECT_EQ(std::string(StringA::CStr(shared)), "ab");
    TK::StringAPtr fromNull;
    StringA::AppendNarrow(fromNull, "xyz", 3);
    EXPECT_EQ(std::string(StringA::CStr(fromNull)), "xyz");

    std::locale utf8;
    try {
        utf8 = std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    auto n = StringA::CreateNarrowWithLocale(u"caf\u00e9", utf8);
    EXPECT_EQ(std::string(StringA::CStr(n)), "caf\xc3\xa9");
}

// Pooled strings.

TEST(PooledString, NamedConstructorsAndReleases) {
    auto made = TK::StringEnvW::Construct(u"abc");
    EXPECT_EQ(std::u16string(made.CStr()), u"abc");
    // Null text and ConstructEmpty both give a null handle, not an allocated empty string.
    EXPECT_TRUE(TK::StringEnvW::Construct(nullptr).IsNull());
    EXPECT_TRUE(TK::StringEnvW::ConstructEmpty().IsNull());
    auto copy = TK::StringEnvW::Copy(made);
    EXPECT_EQ(copy.Get(), made.Get());
    EXPECT_EQ(made.Get()->GetRefCount(), 2);
    copy.ReleaseLocked();
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(made.Get()->GetRefCount(), 1);

    using Storage = TK::FSBStorage<TK::Alloc_String_Impl<char>>;
    TK::StringEnvA narrow("n");
    EXPECT_EQ(std::string(narrow.NarrowCStr()), "n");
    auto* storage = Storage::Instance().load();
    ASSERT_NE(storage, nullptr);
    // Taken while narrow still holds its block, so the release must bring the count down by
    // exactly one.
    const uint64_t inUse = storage->BlocksInUse();
    narrow.ReleaseNarrow();
    EXPECT_TRUE(narrow.IsNull());
    // A null handle gives empty text, not a null pointer, from which std::string could not be
    // built.
    EXPECT_EQ(std::string(narrow.NarrowCStr()), "");
    // The last reference gave the block back to the narrow pool (whose
    // storage stays while the pool's allocator is attached).
    EXPECT_EQ(storage->BlocksInUse(), inUse - 1);
}

TEST(PooledString, NullAndEmptyHandles) {
    // A count of zero gives a null handle even though the text pointer is valid. ToUtf8 and
    // Allocate below do give a real empty string.
    TK::StringEnvA fromCount("abc", 0);
    EXPECT_TRUE(fromCount.IsNull());
    EXPECT_EQ(std::string(fromCount.CStr()), "");
    TK::StringEnvW nullWide;
    auto utf8 = TK::StringEnvA::ToUtf8(nullWide);
    EXPECT_FALSE(utf8.IsNull());
    EXPECT_EQ(std::string(utf8.CStr()), "");
    EXPECT_EQ(nullWide.GetLength(), 0u);
    TK::StringEnvW allocated;
    EXPECT_TRUE(TK::StringEnvW::Allocate(allocated));
    EXPECT_FALSE(allocated.IsNull());
    EXPECT_EQ(allocated.GetLength(), 0u);
}

TEST(PooledString, CopyOnWriteAndRelease) {
    TK::StringEnvW a(u"hello");
    TK::StringEnvW b = a;
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a.Get()->GetRefCount(), 2);
    b.AppendText(u" world");
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(std::u16string(a.CStr()), u"hello");
    EXPECT_EQ(std::u16string(b.CStr()), u"hello world");
    EXPECT_EQ(a.Get()->GetRefCount(), 1);
    // An only owner appends in place.
    auto* before = a.Get();
    a.AppendChar(u'!');
    EXPECT_EQ(a.Get(), before);
    b.Release();
    EXPECT_TRUE(b.IsNull());
    // Assigning a null handle drops the string that a held, so a becomes null too.
    a.Assign(b);
    EXPECT_TRUE(a.IsNull());
}

TEST(PooledString, BlocksGoBackToThePool) {
    using Storage = TK::FSBStorage<TK::Alloc_String_Impl<char>>;
    { TK::StringEnvA warm("x"); }
    auto* storage = Storage::Instance().load();
    ASSERT_NE(storage, nullptr);
    const uint64_t before = storage->BlocksInUse();
    {
        std::vector<TK::StringEnvA> many;
        // Each element is built from the literal and takes a block of its own, though the texts
        // are equal. Growth of the vector carries over handles and adds no blocks.
        for (int i = 0; i < 500; ++i) many.emplace_back("pooled");
        EXPECT_EQ(storage->BlocksInUse(), before + 500);
    }
    EXPECT_EQ(storage->BlocksInUse(), before);
    // The chunk count can be expected to reach zero only if no other narrow string was alive at
    // the start.
    if (before == 0) {
        EXPECT_EQ(storage->ChunkCount(), 0u);
    }
}

TEST(PooledString, FromNumberTable) {
    // The sign is written apart from the digits: 255 = 15 * 16 + 15 gives "FF" behind the minus.
    // In radix 64 the digit for 63 is "/", and 64 = 1 * 64 + 0 gives "10". INT64_MIN is listed
    // because its magnitude does not fit in int64_t.
    struct Case {
        int64_t value;
        int radix;
        const char16_t* text;
    } cases[] = {
        {0, 10, u"0"},   {-255, 16, u"-FF"}, {63, 64, u"/"},
        {64, 64, u"10"}, {5, 2, u"101"},     {INT64_MIN, 10, u"-9223372036854775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::u16string(TK::StringEnvW::FromNumber(c.value, c.radix).CStr()), c.text);
    }
    // A radix of 1 is refused with a null handle.
    EXPECT_TRUE(TK::StringEnvW::FromNumber(5, 1).IsNull());
}

TEST(PooledString, FormatAndFactories) {
    auto f = TK::StringEnvW::Format(u"%d-%s", 7, u"x");
    EXPECT_EQ(std::u16string(f.CStr()), u"7-x");
    EXPECT_EQ(TK::StringEnvW::Format(u"%s", std::u16string(2048, u'a')).GetLength(), 0u);
    auto n = TK::StringEnvA::CreateUtf8FromWide(u"\u00e9");
    EXPECT_EQ(std::string(n.CStr()), "\xc3\xa9");
    auto w = TK::StringEnvW::CreateWideFromUtf8("\xc3\xa9");
    EXPECT_EQ(std::u16string(w.CStr()), u"\u00e9");
}

TEST(PooledString, ManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Every thread has its own handles, so what the threads contend for is the pools. Each
        // pass shares "base", splits off a copy by appending, and converts it. t is captured by
        // value because the loop goes on changing it.
        threads.emplace_back([t] {
            TK::StringEnvW shared(u"base");
            for (int i = 0; i < 2000; ++i) {
                TK::StringEnvW copy = shared;
                copy.AppendChar(static_cast<char16_t>(u'a' + t));
                TK::StringEnvA narrow = TK::StringEnvA::ToUtf8(copy);
                // Four letters and one appended ASCII letter make five UTF-8 bytes. A failed
                // ASSERT returns from the lambda and so ends just this thread's work.
                ASSERT_EQ(narrow.GetLength(), 5u);
            }
        });
    }
    for (auto& th : threads) th.join();
}

}  // namespace
