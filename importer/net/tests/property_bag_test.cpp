/*
 * Exercises a store of named values, in which a name holds one value of one kind at a time. The
 * tests use two routes into it: Set and Get calls made without holding the lock, and Put and Find
 * calls made between Lock and Unlock. A Set tells the registered watchers itself, while a Put
 * leaves that to a later Notify. The remaining tests cover the process-wide bag pointer, the
 * parsing of dotted versions, and several threads working on one bag.
 */
#include "importer/net/property_bag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies each name it is told, so a test can compare the list after the calls have returned.
struct Recorder : TK::PropertyWatcher<char16_t> {
    std::vector<std::u16string> names;
    void PropertyBagChanged(const char16_t* name) override { names.emplace_back(name); }
};

// Lookups do not convert: asking for a value by another kind gives null, just as a missing name
// does.
TEST(PropertyBag, EachKindIsFoundOnlyByItsOwnLookup) {
    PropertyBag bag;
    bag.Lock();
    bag.PutInt(u"A", 7);
    bag.PutInt2(u"B", 9);
    bag.PutString(u"C", u"text");
    EXPECT_EQ(*bag.FindInt(u"A"), 7);
    EXPECT_EQ(bag.FindInt2(u"A"), nullptr);
    EXPECT_EQ(bag.FindString(u"A"), nullptr);
    EXPECT_EQ(*bag.FindInt2(u"B"), 9);
    EXPECT_EQ(bag.FindInt(u"B"), nullptr);
    // Wrapped in a string so that the characters are compared; two bare pointers would be compared
    // by address.
    EXPECT_EQ(std::u16string(bag.FindString(u"C")), u"text");
    EXPECT_EQ(bag.FindInt(u"C"), nullptr);
    EXPECT_EQ(bag.FindInt(u"missing"), nullptr);
    // Same kind: overwritten in place.
    std::int32_t* a = bag.FindInt(u"A");
    bag.PutInt(u"A", 8);
    // A pointer found before a write of the same kind still leads to the entry and sees the new
    // value, here while the lock is held throughout.
    EXPECT_EQ(a, bag.FindInt(u"A"));
    EXPECT_EQ(*a, 8);
    bag.Unlock();

    // Filled beforehand to show that a failed GetString leaves its output untouched, and that
    // neither integer kind is turned into text.
    std::u16string out = u"kept";
    EXPECT_FALSE(bag.GetString(u"A", out));
    EXPECT_FALSE(bag.GetString(u"B", out));
    EXPECT_FALSE(bag.GetString(u"missing", out));
    EXPECT_EQ(out, u"kept");
    PropertyVariant value;
    ASSERT_TRUE(bag.GetValue(u"B", value));
    // The index ties the test to the order of the variant's alternatives: PropertyInt2 has to stay
    // second.
    EXPECT_EQ(value.index(), 1u);
    EXPECT_EQ(std::get<PropertyInt2>(value).value, 9);
    EXPECT_FALSE(bag.GetValue(u"missing", value));
}

TEST(PropertyBag, AStringReplacesAnIntAndNamesAreCaseSensitive) {
    PropertyBag bag;
    bag.SetInt(u"HTTP/Referrer", 3);
    bag.SetString(u"HTTP/Referrer", u"https://ref.example/");
    bag.Lock();
    EXPECT_EQ(bag.FindInt(u"HTTP/Referrer"), nullptr);
    bag.Unlock();
    std::u16string out;
    ASSERT_TRUE(bag.GetString(u"HTTP/Referrer", out));
    EXPECT_EQ(out, u"https://ref.example/");
    EXPECT_FALSE(bag.GetString(u"http/referrer", out));
    // The string took the integer's place instead of joining it, and the failed lookup in lower
    // case added no entry.
    EXPECT_EQ(bag.Count(), 1u);
}

TEST(PropertyBag, WatchersAreToldEveryNotifyingWriteInRegistrationOrder) {
    PropertyBag bag;
    Recorder first, second;
    bag.AddWatcher(&first);
    bag.AddWatcher(&second);
    bag.AddWatcher(&first);  // already there: unchanged
    std::vector<int> order;
    // Both markers append to one shared list, which shows the order between watchers; the separate
    // lists of the recorders cannot.
    struct Marker : TK::PropertyWatcher<char16_t> {
        std::vector<int>* order;
        int id;
        void PropertyBagChanged(const char16_t*) override { order->push_back(id); }
    } m1{}, m2{};
    m1.order = m2.order = &order;
    m1.id = 1;
    m2.id = 2;
    bag.AddWatcher(&m1);
    bag.AddWatcher(&m2);
    bag.SetString(u"X", u"a");
    bag.SetString(u"X", u"a");  // same value: told again
    bag.SetInt(u"Y", 1);
    // Lock-holding writes tell nobody until the writer notifies.
    bag.Lock();
    bag.PutInt2(u"HTTP/WorkerCount", 6);
    bag.Unlock();
    // Had the second AddWatcher of the same pointer counted, each name would appear twice, giving
    // six entries instead of three.
    EXPECT_EQ(first.names, (std::vector<std::u16string>{u"X", u"X", u"Y"}));
    bag.Notify(u"HTTP/WorkerCount");
    EXPECT_EQ(first.names.size(), 4u);
    EXPECT_EQ(second.names, first.names);
    // Four notifications, two for X, one for Y and one from Notify, each reach m1 before m2.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(bag.Count(), 3u);

    bag.RemoveWatcher(&first);
    bag.RemoveWatcher(&first);  // not there any more: nothing
    bag.SetInt(u"Y", 2);
    EXPECT_EQ(first.names.size(), 4u);
    EXPECT_EQ(second.names.size(), 5u);
}

TEST(PropertyBag, TheProcessPointerIsNullUntilPublished) {
    EXPECT_EQ(ProcessPropertyBag(), nullptr);
    PropertyBag bag;
    SetProcessPropertyBag(&bag);
    EXPECT_EQ(ProcessPropertyBag(), &bag);
    // The bag is a local, so the pointer is cleared before it goes out of scope; otherwise later
    // tests in this process would find a dangling one.
    SetProcessPropertyBag(nullptr);
    EXPECT_EQ(ProcessPropertyBag(), nullptr);
}

// Accepts one to four decimal parts. Refused are an empty part, a fifth part, any other character
// including a leading space, and a part too big for 32 bits: 99999999999 is above 4294967295.
TEST(PropertyBag, DottedVersions) {
    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(ParseDottedVersion(u"1.2"), V({1, 2}));
    EXPECT_EQ(ParseDottedVersion(u"1"), V({1}));
    EXPECT_EQ(ParseDottedVersion(u"10.0.3.4"), V({10, 0, 3, 4}));
    for (const char16_t* bad :
         {u"", u"1.", u".1", u"1..2", u"1.2.3.4.5", u"1.x", u" 1.2", u"99999999999"})
        EXPECT_FALSE(ParseDottedVersion(bad));
}

// Writers, readers and watcher changes at once; run under ThreadSanitizer too.
TEST(PropertyBag, ConcurrentWritesReadsAndWatchersStayConsistent) {
    PropertyBag bag;
    struct Counter : TK::PropertyWatcher<char16_t> {
        // Atomic because the three writer threads all cause notifications.
        std::atomic<int> told{0};
        void PropertyBagChanged(const char16_t*) override { ++told; }
    } counter;
    bag.AddWatcher(&counter);
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&bag, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Alternating kinds under one name makes the writers keep replacing the entry
                // while others read it.
                if (i % 2 == 0) {
                    bag.SetInt(u"Shared", i);
                } else {
                    bag.SetString(u"Shared", u"text");
                }
                bag.Lock();
                bag.PutInt2(u"HTTP/WorkerCount", t);
                bag.Unlock();
            }
        });
    }
    threads.emplace_back([&bag] {
        for (int i = 0; i < kRounds; ++i) {
            std::u16string out;
            // False whenever an integer is stored at that moment; when true, the text must be
            // complete.
            if (bag.GetString(u"Shared", out)) {
                EXPECT_EQ(out, u"text");
            }
            bag.Lock();
            // The pointer is used only until Unlock, as a writer may change the entry after that.
            if (std::int32_t* n = bag.FindInt2(u"HTTP/WorkerCount")) {
                EXPECT_LT(*n, 3);
            }
            bag.Unlock();
        }
    });
    threads.emplace_back([&bag] {
        // Each AddWatcher is paired with a RemoveWatcher, so the bag holds no pointer to this
        // local when the thread ends.
        Recorder extra;
        for (int i = 0; i < kRounds; ++i) {
            bag.AddWatcher(&extra);
            bag.RemoveWatcher(&extra);
        }
    });
    for (auto& thread : threads) thread.join();
    // One Set per round in each of three writers gives 3 * 2000 = 6000; the PutInt2 calls add
    // nothing.
    EXPECT_EQ(counter.told.load(), 3 * kRounds);
    EXPECT_EQ(bag.Count(), 2u);
}

}  // namespace
