// The file manager: identities, use counts and the touch timer, driven
// through its message handler on a file manager whose thread is not running,
// and through its queue once started.

#include <gtest/gtest.h>

#include "importer/base/pipeline_messages.h"
#include "importer/front/file_manager.h"

namespace {

using PRIM::FileManagerThread;

// Hands a message to the handler as the thread would.
uint32_t Handle(FileManagerThread& fm, int32_t type, const std::u16string& path, uint64_t p2 = 0) {
    uint32_t result = 0;
    // Detach leaves the string's reference to the message, so the handler has to take it over. p2
    // is a plain number or the address of a caller's variable, depending on the message type;
    // addresses of locals work because the handler runs before this returns.
    const uint64_t p1 = reinterpret_cast<uint64_t>(TK::StringW::Create(path.c_str()).Detach());
    fm.HandleMessage(result, type, p1, p2);
    return result;
}

// The touch tests install their own toucher, so the suite only has to be present and its entries
// can be null.
const hostsdk::ImportFileManagerSuite kSuite = {nullptr, nullptr, nullptr};

TEST(FileManager, IdentitiesByPath) {
    FileManagerThread fm;
    Handle(fm, PRIM::MSG_FM_TRACK, u"/a/x.zsu");
    Handle(fm, PRIM::MSG_FM_TRACK, u"/a/y.zsu");
    Handle(fm, PRIM::MSG_FM_TRACK, u"/a/x.zsu");
    // Tracking the same path again adds no second entry.
    EXPECT_EQ(fm.EntryCount(), 2u);
    const auto x = fm.Find(u"/a/x.zsu")->identity->Value();
    const auto y = fm.Find(u"/a/y.zsu")->identity->Value();
    const auto& session = fm.SessionIdentity();
    // The first eight bytes come from the session and are shared by its files; the path decides
    // the other eight.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(x[size_t(i)], session[size_t(i)]);
        EXPECT_EQ(y[size_t(i)], session[size_t(i)]);
    }
    EXPECT_NE(x, y);
    // Bytes 8 to 15: FNV-1a 64 of the UTF-16 units, little-endian.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (char16_t c : std::u16string(u"/a/x.zsu")) {
        hash = (hash ^ uint8_t(c)) * 0x100000001B3ull;
        // The high byte is 0 for these characters, yet it must be hashed: the xor changes nothing,
        // but the multiplication does.
        hash = (hash ^ uint8_t(c >> 8)) * 0x100000001B3ull;
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(x[size_t(8 + i)], uint8_t(hash >> (8 * i)));

    TK::Ptr<TK::ID_I> id;
    Handle(fm, PRIM::MSG_FM_IDENTITY, u"/a/x.zsu", reinterpret_cast<uint64_t>(&id));
    EXPECT_EQ(id->Value(), x);
    // An untracked path still gets an identity, a fixed one that reads as the bytes 00 to 0F in
    // order.
    Handle(fm, PRIM::MSG_FM_IDENTITY, u"/untracked", reinterpret_cast<uint64_t>(&id));
    EXPECT_EQ(id->FormatNarrow(3), "00010203-0405-0607-0809-0A0B0C0D0E0F");
}

TEST(FileManager, CountsStartTimesAndStreamSets) {
    FileManagerThread fm;
    EXPECT_EQ(Handle(fm, PRIM::MSG_FM_CLOSED, u"p"), DPIPEL::Result::kMissingInformation);
    Handle(fm, PRIM::MSG_FM_TRACK, u"p");
    Handle(fm, PRIM::MSG_FM_PRESENTATION, u"p", 2);
    // TRACK and PRESENTATION each count one use, and the number sent with PRESENTATION becomes the
    // mode.
    EXPECT_EQ(fm.Find(u"p")->useCount, 2);
    EXPECT_EQ(fm.Find(u"p")->mode, 2);
    // Starts as 9 so that the 1 expected below can only have been written by the handler. Mode 2
    // counts as growing.
    uint8_t growing = 9;
    Handle(fm, PRIM::MSG_FM_IS_GROWING, u"p", reinterpret_cast<uint64_t>(&growing));
    EXPECT_EQ(growing, 1);
    int64_t start = 0;
    // Before a start time is set the answer is 1, not kSuccess.
    EXPECT_EQ(Handle(fm, PRIM::MSG_FM_GET_START, u"p", reinterpret_cast<uint64_t>(&start)), 1u);
    Handle(fm, PRIM::MSG_FM_SET_START, u"p", 1234);
    EXPECT_EQ(Handle(fm, PRIM::MSG_FM_GET_START, u"p", reinterpret_cast<uint64_t>(&start)),
              DPIPEL::Result::kSuccess);
    EXPECT_EQ(start, 1234);
    DPIPEL::StreamSet_Env set;
    set.Instantiate();
    Handle(fm, PRIM::MSG_FM_SET_STREAMS, u"p", reinterpret_cast<uint64_t>(set.Get()));
    DPIPEL::StreamSet_I* got = nullptr;
    EXPECT_EQ(Handle(fm, PRIM::MSG_FM_GET_STREAMS, u"p", reinterpret_cast<uint64_t>(&got)),
              DPIPEL::Result::kSuccess);
    EXPECT_EQ(got, set.Get());
    // GET_STREAMS hands out a reference with the pointer; adopting it into a temporary releases it
    // at the end of the statement.
    DPIPEL::StreamSet_Env::Adopt(got);
    // The record itself is handed over, not a copy: GET_GROWTH returns the same pointer, and the
    // test does not delete it.
    auto* growth = new PRIM::GrowthRecord{250, 500};
    Handle(fm, PRIM::MSG_FM_SET_GROWTH, u"p", reinterpret_cast<uint64_t>(growth));
    PRIM::GrowthRecord* back = nullptr;
    Handle(fm, PRIM::MSG_FM_GET_GROWTH, u"p", reinterpret_cast<uint64_t>(&back));
    EXPECT_EQ(back, growth);
    // CLOSED also sets the mode, here to 1. The count drops from 2 to 1, so the entry stays; the
    // next CLOSED brings it to 0 and removes it.
    EXPECT_EQ(Handle(fm, PRIM::MSG_FM_CLOSED, u"p", 1), 0x32490000u);
    EXPECT_EQ(fm.Find(u"p")->mode, 1);
    EXPECT_EQ(Handle(fm, PRIM::MSG_FM_CLOSED, u"p"), 0x32490000u);
    EXPECT_EQ(fm.Find(u"p"), nullptr);
    EXPECT_EQ(Handle(fm, PRIM::MSG_FM_GET_STREAMS, u"p", reinterpret_cast<uint64_t>(&got)), 1u);
}

TEST(FileManager, TouchesGrowingFilesInUseEveryInterval) {
    struct Case {
        int32_t interval, useCount, mode, version;
        std::vector<int> touchedOnPass;  // 1-based passes
    };
    const Case cases[] = {
        {10, 2, 2, 11, {10, 20}},  // reaches 1 on pass 10, then every 10 passes
        {10, 1, 2, 11, {}},        // only one holder
        {10, 2, 1, 11, {}},        // complete
        {0, 2, 2, 11, {}},         // never
        {10, 2, 2, 9, {}},         // an old host
    };
    for (const Case& c : cases) {
        FileManagerThread fm;
        fm.SetInterval(c.interval);
        fm.SetInterfaceVersion(c.version);
        fm.SetSuite(&kSuite);
        std::vector<int> touched;
        int pass = 0;
        // pass is captured by reference, so each touch records the pass that is running at that
        // moment.
        fm.SetToucher([&](const std::u16string& path) {
            EXPECT_EQ(path, u"C:\\v.zsu");
            touched.push_back(pass);
            return true;
        });
        // The toucher must receive the path without the "\\?\" prefix, while the table keeps the
        // full path as its key.
        const std::u16string path = u"\\\\?\\C:\\v.zsu";
        Handle(fm, PRIM::MSG_FM_TRACK, path);
        Handle(fm, PRIM::MSG_FM_PRESENTATION, path, uint64_t(c.mode));
        // The two messages above make two uses, so one CLOSED leaves one. It repeats the mode
        // because CLOSED would otherwise overwrite it.
        if (c.useCount == 1) Handle(fm, PRIM::MSG_FM_CLOSED, path, uint64_t(c.mode));
        const auto before = fm.Find(u"\\\\?\\C:\\v.zsu")->identity->Value();
        for (pass = 1; pass <= 20; ++pass) fm.TouchFiles();
        EXPECT_EQ(touched, c.touchedOnPass) << c.interval << " " << c.useCount << " " << c.mode;
        if (!c.touchedOnPass.empty()) {
            // A touch gives the entry a new identity.
            EXPECT_NE(fm.Find(u"\\\\?\\C:\\v.zsu")->identity->Value(), before);
        }
    }
}

TEST(FileManager, PseudoPathsAreNeverTouched) {
    FileManagerThread fm;
    // Interval 1, version 11, two uses and mode 2 would all permit a touch, so the path alone
    // prevents it. The upper-case prefix shows that case does not matter.
    fm.SetInterval(1);
    fm.SetInterfaceVersion(11);
    fm.SetSuite(&kSuite);
    int touched = 0;
    fm.SetToucher([&](const std::u16string&) { return ++touched > 0; });
    Handle(fm, PRIM::MSG_FM_TRACK, u"QNDCI://h/x");
    Handle(fm, PRIM::MSG_FM_PRESENTATION, u"QNDCI://h/x", 2);
    for (int i = 0; i < 5; ++i) fm.TouchFiles();
    EXPECT_EQ(touched, 0);
}

TEST(FileManager, QueueServesSendersAndStopEmptiesTheTable) {
    FileManagerThread fm;
    fm.Begin(&kSuite, 11, 0);
    EXPECT_EQ(fm.SendPath(PRIM::MSG_FM_TRACK, u"q", 0), DPIPEL::Result::kSuccess);
    EXPECT_EQ(fm.SendPath(PRIM::MSG_FM_PRESENTATION, u"q", 1), DPIPEL::Result::kSuccess);
    // SendPath returns the handler's own result, so the message has been handled by then and
    // EntryCount can be read right after. One of the two uses is still open.
    EXPECT_EQ(fm.SendPath(PRIM::MSG_FM_CLOSED, u"q", 0), 0x32490000u);
    EXPECT_EQ(fm.EntryCount(), 1u);
    // End empties the table even though that use was never closed.
    fm.End();
    EXPECT_EQ(fm.EntryCount(), 0u);
}

}  // namespace
