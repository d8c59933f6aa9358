// The sample walk over one media segment's track run, seek positioning on sync samples,
// and the conversion of length-prefixed NAL units to start-code form.
#include "formats/mp4/mp4_sample_cursor.h"

#include <gtest/gtest.h>

#include "formats/mp4/tests/mp4_fixture.h"

namespace {

using HLS::Mp4SampleCursor;
using mp4test::Bytes;

struct Walked {
    std::vector<std::int64_t> times;
    std::vector<std::uint64_t> durations, sizes;
    std::vector<std::uint32_t> flags;
    std::vector<Bytes> data;
};

Walked Walk(Mp4SampleCursor& cursor) {
    Walked w;
    for (; !cursor.AtEnd(); cursor.Next()) {
        w.times.push_back(cursor.Time());
        w.durations.push_back(cursor.Duration());
        w.sizes.push_back(cursor.Size());
        w.flags.push_back(cursor.Flags());
        EXPECT_TRUE(cursor.DataInside());
        w.data.emplace_back(cursor.Data(), cursor.Data() + cursor.Size());
    }
    return w;
}

mp4test::Fragment ThreeSamples() {
    mp4test::Fragment f;
    f.decode_time = 90000;
    f.default_duration = 3003;
    f.prefix = mp4test::Box("styp", {'m', 's', 'd', 'h', 0, 0, 0, 0});
    f.samples = {{{1, 2, 3}}, {{4, 5}}, {{6, 7, 8, 9}}};
    return f;
}

TEST(Mp4SampleCursor, WalksTheRunWithTheHeaderDefaults) {
    const Bytes seg = mp4test::Segment(ThreeSamples());
    HLS::Fragment tree(seg.data(), seg.size());
    ASSERT_TRUE(tree.Parse());
    Mp4SampleCursor cursor;
    // The data offset counts from the moof, which follows a styp here.
    ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 90000));
    EXPECT_EQ(HLS::FirstDecodeTime(tree), 90000u);
    const Walked w = Walk(cursor);
    EXPECT_EQ(w.times, (std::vector<std::int64_t>{0, 3003, 6006}));
    EXPECT_EQ(w.durations, (std::vector<std::uint64_t>{3003, 3003, 3003}));
    EXPECT_EQ(w.data, (std::vector<Bytes>{{1, 2, 3}, {4, 5}, {6, 7, 8, 9}}));
    EXPECT_EQ(w.flags, (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_FALSE(cursor.FlagsKnown());

    // A later fragment is timed from the first one's decode time.
    ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 0));
    EXPECT_EQ(cursor.Time(), 90000);
}

TEST(Mp4SampleCursor, RunFieldsOverrideDefaults) {
    mp4test::Fragment f = ThreeSamples();
    f.run_durations = true;
    f.samples[0].duration = 10;
    f.samples[1].duration = 20;
    f.samples[2].duration = 30;
    const Bytes seg = mp4test::Segment(f);
    HLS::Fragment tree(seg.data(), seg.size());
    ASSERT_TRUE(tree.Parse());
    Mp4SampleCursor cursor;
    ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 90000));
    const Walked w = Walk(cursor);
    EXPECT_EQ(w.times, (std::vector<std::int64_t>{0, 10, 30}));
    EXPECT_EQ(w.durations, (std::vector<std::uint64_t>{10, 20, 30}));
}

// An initialisation section's moov with the trex of two tracks: track 2's defaults, then
// track 1's (`duration`, `size`, and flags that mark a picture no key one).
Bytes TrackDefaults(std::uint32_t duration, std::uint32_t size) {
    const auto trex = [](std::uint32_t track, std::uint32_t d, std::uint32_t s) {
        Bytes f;
        mp4test::Put(f, track, 4);
        mp4test::Put(f, 1, 4);
        mp4test::Put(f, d, 4);
        mp4test::Put(f, s, 4);
        mp4test::Put(f, 0x01010000, 4);
        return mp4test::FullBox("trex", 0, 0, f);
    };
    return mp4test::Box("moov",
                        mp4test::Box("mvex", mp4test::Cat({trex(2, 7777, 9), trex(1, duration, size)})));
}

TEST(Mp4SampleCursor, DurationsAndSizesComeFromTheRunTheHeaderOrTheTrack) {
    // No default in the fragment's header and none in its run: the track's trex gives them.
    mp4test::Fragment f = ThreeSamples();
    f.default_duration = 0;
    f.run_sizes = false;
    f.samples = {{{1, 2}}, {{3, 4}}, {{5, 6}}};
    Bytes seg = mp4test::Segment(f);
    const Bytes init = TrackDefaults(512, 2);
    HLS::Fragment moov(init.data(), init.size());
    ASSERT_TRUE(moov.Parse());
    const HLS::TrackExtendsBox* trex = HLS::TrackExtendsOf(moov, 1);
    ASSERT_NE(trex, nullptr);
    EXPECT_EQ(trex->DefaultSampleDuration(), 512u);
    EXPECT_EQ(HLS::TrackExtendsOf(moov, 2)->DefaultSampleDuration(), 7777u);
    EXPECT_EQ(HLS::TrackExtendsOf(moov, 3), nullptr);
    {
        HLS::Fragment tree(seg.data(), seg.size());
        ASSERT_TRUE(tree.Parse());
        Mp4SampleCursor cursor;
        ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 90000, &moov));
        EXPECT_TRUE(cursor.HasDefaultDuration());
        const Walked w = Walk(cursor);
        EXPECT_EQ(w.times, (std::vector<std::int64_t>{0, 512, 1024}));
        EXPECT_EQ(w.data, (std::vector<Bytes>{{1, 2}, {3, 4}, {5, 6}}));
        // The track's default flags are not taken: without flags of its own only the
        // segment's first sample is a key one.
        EXPECT_EQ(w.flags, (std::vector<std::uint32_t>{0, 0, 0}));
        // Without the initialisation section nothing times the samples.
        ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 90000));
        EXPECT_FALSE(cursor.HasDefaultDuration());
        EXPECT_EQ(cursor.Duration(), 0u);
    }
    // The fragment's header wins over the track's defaults.
    f.default_duration = 3003;
    f.run_sizes = true;
    seg = mp4test::Segment(f);
    {
        HLS::Fragment tree(seg.data(), seg.size());
        ASSERT_TRUE(tree.Parse());
        Mp4SampleCursor cursor;
        ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 90000, &moov));
        EXPECT_EQ(Walk(cursor).times, (std::vector<std::int64_t>{0, 3003, 6006}));
    }
    // A run that times each sample (GStreamer's and mp4box.js's writers, no default in
    // the header) wins over both.
    f.default_duration = 0;
    f.run_durations = true;
    f.samples[0].duration = 100;
    f.samples[1].duration = 100;
    f.samples[2].duration = 101;
    seg = mp4test::Segment(f);
    HLS::Fragment tree(seg.data(), seg.size());
    ASSERT_TRUE(tree.Parse());
    Mp4SampleCursor cursor;
    ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 90000, &moov));
    const Walked w = Walk(cursor);
    EXPECT_EQ(w.times, (std::vector<std::int64_t>{0, 100, 200}));
    EXPECT_EQ(w.durations, (std::vector<std::uint64_t>{100, 100, 101}));
}

TEST(Mp4SampleCursor, FlagsComeFromTheRunTheFirstSampleOrTheDefault) {
    // ffmpeg's runs: first-sample flags (sync) and a non-sync default for the rest.
    mp4test::Fragment f = ThreeSamples();
    f.default_flags = 0x01010000;
    f.first_flags = 0x02000000;
    Bytes seg = mp4test::Segment(f);
    HLS::Fragment first(seg.data(), seg.size());
    ASSERT_TRUE(first.Parse());
    Mp4SampleCursor cursor;
    ASSERT_TRUE(cursor.Bind(first, seg.data(), seg.size(), 0, 90000));
    EXPECT_TRUE(cursor.FlagsKnown());
    EXPECT_EQ(Walk(cursor).flags, (std::vector<std::uint32_t>{0x02000000, 0x01010000, 0x01010000}));
    // Such a fragment starts with a sync sample: a seek into it needs no earlier one.
    ASSERT_TRUE(cursor.Bind(first, seg.data(), seg.size(), 0, 90000));
    EXPECT_EQ(cursor.Position(5000), Mp4SampleCursor::Placed::kSettled);
    EXPECT_EQ(cursor.Record(), 0u);

    f.run_flags = true;
    f.samples[0].flags = 0x02000000;
    f.samples[1].flags = 0x01010000;
    f.samples[2].flags = 0x02000000;
    seg = mp4test::Segment(f);
    HLS::Fragment tree(seg.data(), seg.size());
    ASSERT_TRUE(tree.Parse());
    ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 90000));
    EXPECT_EQ(Walk(cursor).flags, (std::vector<std::uint32_t>{0x02000000, 0x01010000, 0x02000000}));
}

TEST(Mp4SampleCursor, SeekSettlesOnTheLastSyncSampleAtOrBeforeTheTime) {
    mp4test::Fragment f;
    f.default_duration = 100;
    f.default_size = 2;
    f.run_sizes = false;
    f.run_flags = true;
    const std::uint32_t kSync = 0x02000000, kNon = 0x01010000;
    const std::uint32_t flags[6] = {kSync, kNon, kNon, kSync, kNon, kNon};
    for (std::uint8_t i = 0; i < 6; ++i) f.samples.push_back({{i, i}, 0, flags[i]});
    const Bytes seg = mp4test::Segment(f);
    HLS::Fragment tree(seg.data(), seg.size());
    ASSERT_TRUE(tree.Parse());
    struct Case {
        std::int64_t seek;
        std::uint32_t record;
        std::int64_t time;
    } cases[] = {{0, 0, 0}, {250, 0, 0}, {300, 3, 300}, {599, 3, 300}, {10000, 3, 300}};
    for (const Case& c : cases) {
        Mp4SampleCursor cursor;
        ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 0));
        EXPECT_EQ(cursor.Position(c.seek), Mp4SampleCursor::Placed::kSettled) << c.seek;
        EXPECT_EQ(cursor.Record(), c.record) << c.seek;
        EXPECT_EQ(cursor.Time(), c.time) << c.seek;
        // The bytes of record k sit at data_offset + k x default size.
        EXPECT_EQ(Bytes(cursor.Data(), cursor.Data() + cursor.Size()),
                  (Bytes{std::uint8_t(c.record), std::uint8_t(c.record)}))
            << c.seek;
        // Walking on gives what a walk from the start gives for the same records.
        const Walked w = Walk(cursor);
        EXPECT_EQ(w.times.back(), 500) << c.seek;
    }

    // A fragment that starts with a non-sync sample and has none before the time.
    f.samples[0].flags = kNon;
    const Bytes later = mp4test::Segment(f);
    HLS::Fragment tree2(later.data(), later.size());
    ASSERT_TRUE(tree2.Parse());
    Mp4SampleCursor cursor;
    ASSERT_TRUE(cursor.Bind(tree2, later.data(), later.size(), 0, 0));
    EXPECT_EQ(cursor.Position(250), Mp4SampleCursor::Placed::kNeedPrevious);
    EXPECT_EQ(cursor.Position(300), Mp4SampleCursor::Placed::kSettled);
    EXPECT_EQ(cursor.Record(), 3u);
}

// A segment of several movie fragments (moof+mdat pairs, as packagers that cut
// fragments shorter than segments write): every one is walked in order, each timed by its
// own tfdt (or, without one, where the fragment before it ends) and its bytes found from
// its own moof; a seek settles on a sync sample of any of them.
Bytes Fragments(std::initializer_list<mp4test::Fragment> fragments) {
    Bytes out;
    for (const mp4test::Fragment& f : fragments) out = mp4test::Cat({out, mp4test::Segment(f)});
    return out;
}

mp4test::Fragment SyncFirst(std::uint64_t decode_time, std::uint8_t first_byte) {
    mp4test::Fragment f;
    f.decode_time = decode_time;
    f.default_duration = 100;
    f.default_flags = 0x01010000;  // non-sync
    f.first_flags = 0x02000000;    // sync
    for (std::uint8_t i = 0; i < 3; ++i) f.samples.push_back({{std::uint8_t(first_byte + i)}});
    return f;
}

TEST(Mp4SampleCursor, WalksEveryFragmentOfTheSegmentInOrder) {
    mp4test::Fragment without_tfdt = SyncFirst(0, 20);
    without_tfdt.has_tfdt = false;
    struct Case {
        const char* name;
        Bytes segment;
        std::vector<std::int64_t> times;
        std::vector<std::uint8_t> firsts;
    };
    mp4test::Fragment styp = SyncFirst(1000, 0);
    styp.prefix = mp4test::Box("styp", {'m', 's', 'd', 'h', 0, 0, 0, 0});
    const Case cases[] = {
        {"two fragments",
         Fragments({SyncFirst(1000, 0), SyncFirst(1300, 10)}),
         {0, 100, 200, 300, 400, 500},
         {0, 1, 2, 10, 11, 12}},
        {"after a styp, three fragments",
         Fragments({styp, SyncFirst(1300, 10), SyncFirst(1600, 20)}),
         {0, 100, 200, 300, 400, 500, 600, 700, 800},
         {0, 1, 2, 10, 11, 12, 20, 21, 22}},
        {"a fragment without tfdt follows the one before",
         Fragments({SyncFirst(1000, 0), without_tfdt}),
         {0, 100, 200, 300, 400, 500},
         {0, 1, 2, 20, 21, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HLS::Fragment tree(c.segment.data(), c.segment.size());
        ASSERT_TRUE(tree.Parse());
        Mp4SampleCursor cursor;
        ASSERT_TRUE(cursor.Bind(tree, c.segment.data(), c.segment.size(), 0, 1000));
        EXPECT_EQ(cursor.Count(), c.times.size());
        const Walked w = Walk(cursor);
        EXPECT_EQ(w.times, c.times);
        // Past the last sample, the time is where the segment's media ends (its length).
        EXPECT_EQ(cursor.Time(), c.times.back() + 100);
        std::vector<std::uint8_t> firsts;
        for (const Bytes& d : w.data) firsts.push_back(d.at(0));
        EXPECT_EQ(firsts, c.firsts);

        // A seek into a later fragment settles on that fragment's sync sample.
        for (std::int64_t seek : {350, 599}) {
            ASSERT_TRUE(cursor.Bind(tree, c.segment.data(), c.segment.size(), 0, 1000));
            EXPECT_EQ(cursor.Position(seek), Mp4SampleCursor::Placed::kSettled);
            EXPECT_EQ(cursor.Record(), 3u) << seek;
            EXPECT_EQ(cursor.Time(), 300) << seek;
            EXPECT_EQ(*cursor.Data(), c.firsts[3]) << seek;
            EXPECT_EQ(Walk(cursor).times.size(), c.times.size() - 3) << seek;
        }
    }
}

TEST(Mp4SampleCursor, AFragmentWithoutARunLeavesTheSegmentUnread) {
    const Bytes seg = mp4test::Cat(
        {mp4test::Segment(SyncFirst(0, 0)), mp4test::Box("moof", mp4test::Box("traf", {}))});
    HLS::Fragment tree(seg.data(), seg.size());
    ASSERT_TRUE(tree.Parse());
    Mp4SampleCursor cursor;
    EXPECT_FALSE(cursor.Bind(tree, seg.data(), seg.size(), 0, 0));
    EXPECT_TRUE(cursor.AtEnd());
}

TEST(Mp4SampleCursor, DataOutsideTheSegmentIsReported) {
    mp4test::Fragment f = ThreeSamples();
    f.data_offset_shift = 2;  // the last sample runs past the end
    const Bytes seg = mp4test::Segment(f);
    HLS::Fragment tree(seg.data(), seg.size());
    ASSERT_TRUE(tree.Parse());
    Mp4SampleCursor cursor;
    ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 90000));
    EXPECT_TRUE(cursor.DataInside());
    cursor.Next();
    cursor.Next();
    EXPECT_FALSE(cursor.DataInside());

    f.data_offset_shift = -1000;  // before the segment
    const Bytes before = mp4test::Segment(f);
    HLS::Fragment tree2(before.data(), before.size());
    ASSERT_TRUE(tree2.Parse());
    ASSERT_TRUE(cursor.Bind(tree2, before.data(), before.size(), 0, 90000));
    EXPECT_FALSE(cursor.DataInside());

    // Without a run there is nothing to walk.
    const Bytes no_run = mp4test::Box("moof", mp4test::Box("traf", {}));
    HLS::Fragment tree3(no_run.data(), no_run.size());
    ASSERT_TRUE(tree3.Parse());
    EXPECT_FALSE(cursor.Bind(tree3, no_run.data(), no_run.size(), 0, 0));
    EXPECT_TRUE(cursor.AtEnd());
}

// A moof whose run has no per-sample records: the header's default duration (and size,
// when not 0) for every one of `count` samples.
Bytes RecordlessRun(std::uint32_t count, std::uint32_t default_size) {
    Bytes tfhd;
    mp4test::Put(tfhd, 1, 4);
    mp4test::Put(tfhd, 1000, 4);
    if (default_size != 0) mp4test::Put(tfhd, default_size, 4);
    Bytes trun;
    mp4test::Put(trun, count, 4);
    return mp4test::Box(
        "moof",
        mp4test::Box("traf", mp4test::Cat({mp4test::FullBox("tfhd", 0,
                                                            default_size ? 0x20018 : 0x20008, tfhd),
                                           mp4test::FullBox("trun", 0, 0, trun)})));
}

// Such a run can claim 2^32 - 1 samples in a few bytes: a count the segment cannot hold
// (each sample takes its default size, at least one byte) leaves the segment without
// samples, so neither the seek nor the walk goes through the claim.
TEST(Mp4SampleCursor, RecordlessRunCannotClaimMoreSamplesThanTheSegmentHolds) {
    const std::size_t size = RecordlessRun(0, 0).size();
    const std::size_t sized = RecordlessRun(0, 4).size();
    struct Case {
        std::uint32_t count, default_size;
        bool bound;
    };
    for (const Case& c : {Case{0xFFFFFFFFu, 0, false}, Case{0xFFFFFFFFu, 1, false},
                          Case{static_cast<std::uint32_t>(size), 0, true},
                          Case{static_cast<std::uint32_t>(size + 1), 0, false},
                          Case{static_cast<std::uint32_t>(sized / 4), 4, true},
                          Case{static_cast<std::uint32_t>(sized / 4 + 1), 4, false}}) {
        SCOPED_TRACE(testing::Message() << c.count << " of " << c.default_size);
        const Bytes seg = RecordlessRun(c.count, c.default_size);
        HLS::Fragment tree(seg.data(), seg.size());
        ASSERT_TRUE(tree.Parse());
        Mp4SampleCursor cursor;
        EXPECT_EQ(cursor.Bind(tree, seg.data(), seg.size(), 0, 0), c.bound);
        EXPECT_EQ(cursor.Count(), c.bound ? c.count : 0u);
        // A seek far past the end walks what is held, no more.
        EXPECT_EQ(cursor.Position(INT64_MAX / 2), Mp4SampleCursor::Placed::kSettled);
        std::uint64_t walked = 0;
        for (; !cursor.AtEnd(); cursor.Next()) ++walked;
        EXPECT_EQ(walked, c.bound ? c.count : 0u);
    }
}

// Decode times come from the segment: one at the end of the int64 range (relative to a
// first decode time of 0) walks and seeks held at that end instead of overflowing.
TEST(Mp4SampleCursor, DecodeTimesAtTheEndOfTheRangeHoldThere) {
    mp4test::Fragment f = ThreeSamples();
    f.decode_time = INT64_MAX - 1000;
    const Bytes seg = mp4test::Segment(f);
    HLS::Fragment tree(seg.data(), seg.size());
    ASSERT_TRUE(tree.Parse());
    Mp4SampleCursor cursor;
    ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 0));
    const std::int64_t top = INT64_MAX;
    EXPECT_EQ(Walk(cursor).times, (std::vector<std::int64_t>{top - 1000, top, top}));
    ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), 0, 0));
    EXPECT_EQ(cursor.Position(top), Mp4SampleCursor::Placed::kSettled);
    EXPECT_EQ(cursor.Record(), 0u);

    // And far below the first decode time: the other end.
    f.decode_time = 0;
    const Bytes low = mp4test::Segment(f);
    HLS::Fragment tree2(low.data(), low.size());
    ASSERT_TRUE(tree2.Parse());
    ASSERT_TRUE(cursor.Bind(tree2, low.data(), low.size(), 0, 0x8000000000000000u));
    EXPECT_EQ(Walk(cursor).times,
              (std::vector<std::int64_t>{INT64_MIN, INT64_MIN + 3003, INT64_MIN + 6006}));
}

TEST(Mp4SampleCursor, NalLengthsBecomeStartCodes) {
    const Bytes a = {0x65, 1, 2}, b = {0x41, 3}, c = {0x06, 4, 5, 6};
    struct Case {
        const char* name;
        Bytes sample;
        int length_size;
        Bytes expected;
    } cases[] = {
        {"three units, 4-byte lengths", mp4test::Nals({a, b, c}, 4), 4,
         mp4test::Cat({{0, 0, 0, 1}, a, {0, 0, 0, 1}, b, {0, 0, 0, 1}, c})},
        {"2-byte lengths", mp4test::Nals({a, b}, 2), 2,
         mp4test::Cat({{0, 0, 0, 1}, a, {0, 0, 0, 1}, b})},
        {"1-byte lengths", mp4test::Nals({a, c}, 1), 1,
         mp4test::Cat({{0, 0, 0, 1}, a, {0, 0, 0, 1}, c})},
        {"a length past the sample ends it", mp4test::Cat({mp4test::Nals({a}), {0, 0, 0, 9, 1}}), 4,
         mp4test::Cat({{0, 0, 0, 1}, a})},
        {"a unit of length 0 is dropped", mp4test::Nals({a, {}, b}), 4,
         mp4test::Cat({{0, 0, 0, 1}, a, {0, 0, 0, 1}, b})},
        {"a cut-off length field", mp4test::Cat({mp4test::Nals({a}), {0, 0}}), 4,
         mp4test::Cat({{0, 0, 0, 1}, a})},
        {"an impossible length size", mp4test::Nals({a}, 4), 3, {}},
        {"empty", {}, 4, {}},
    };
    for (const Case& t : cases) {
        const std::uint64_t size =
            HLS::StartCodeFormSize(t.sample.data(), t.sample.size(), t.length_size);
        EXPECT_EQ(size, t.expected.size()) << t.name;
        Bytes out(size + 1, 0xEE);
        EXPECT_EQ(HLS::ToStartCodeForm(t.sample.data(), t.sample.size(), t.length_size, out.data()),
                  size)
            << t.name;
        out.resize(size);
        EXPECT_EQ(out, t.expected) << t.name;
    }
}

}  // namespace

namespace layouts {

// How a traf's runs find their data: from its moof (default-base-is-moof), from an
// explicit base data offset in the resource, or with neither (the first traf from its
// moof, a later one from where the traf before ended its data).
enum class Base { kMoof, kExplicit, kNone };

struct Run {
    std::vector<std::uint8_t> firsts;  // a sample of 2 bytes for each: first, first + 100
    bool data_offset = true;
};

struct Traf {
    std::uint32_t track = 1;
    std::uint64_t decode_time = 0;
    Base base = Base::kMoof;
    std::vector<Run> runs;
};

// One moof of the trafs and one mdat holding their runs' data in order, each run's data
// where its fields say; the runs time their samples 100 units each, the first sample of
// each run a sync sample, the others not. `at` is where the moof lies in the resource.
Bytes MoofAndMdat(const std::vector<Traf>& trafs, std::uint64_t at, std::uint64_t resource) {
    auto build = [&](std::uint64_t moof_size) {
        const std::uint64_t payload = moof_size + 8;  // the mdat's body, from the moof
        std::uint64_t data = payload;                 // the next run's data, from the moof
        std::uint64_t previous_end = 0;               // the traf before's data end
        Bytes body;
        for (std::size_t t = 0; t < trafs.size(); ++t) {
            const Traf& traf = trafs[t];
            std::uint32_t tfhd_flags = 0x8 | 0x20;  // default duration and flags
            if (traf.base == Base::kMoof) tfhd_flags |= 0x20000;
            if (traf.base == Base::kExplicit) tfhd_flags |= 0x1;
            const std::uint64_t base = traf.base == Base::kExplicit ? resource + at + data
                                       : traf.base == Base::kMoof || t == 0 ? 0
                                                                            : previous_end;
            Bytes tfhd;
            mp4test::Put(tfhd, traf.track, 4);
            if (traf.base == Base::kExplicit) mp4test::Put(tfhd, base, 8);
            mp4test::Put(tfhd, 100, 4);
            mp4test::Put(tfhd, 0x01010000, 4);  // not a sync sample
            Bytes tfdt;
            mp4test::Put(tfdt, traf.decode_time, 8);
            Bytes children = mp4test::Cat(
                {mp4test::FullBox("tfhd", 0, tfhd_flags, tfhd), mp4test::FullBox("tfdt", 1, 0, tfdt)});
            const std::uint64_t from = traf.base == Base::kExplicit ? resource + at : 0;
            for (const Run& run : traf.runs) {
                Bytes trun;
                mp4test::Put(trun, run.firsts.size(), 4);
                if (run.data_offset) mp4test::Put(trun, data + from - base, 4);
                mp4test::Put(trun, 0x02000000, 4);  // the first sample: sync
                for (std::size_t k = 0; k < run.firsts.size(); ++k) mp4test::Put(trun, 2, 4);
                children = mp4test::Cat(
                    {children, mp4test::FullBox("trun", 0, (run.data_offset ? 0x1 : 0) | 0x4 | 0x200,
                                                trun)});
                data += 2 * run.firsts.size();
            }
            previous_end = data;
            body = mp4test::Cat({body, mp4test::Box("traf", children)});
        }
        return mp4test::Box("moof", body);
    };
    const Bytes moof = build(build(0).size());
    Bytes mdat;
    for (const Traf& traf : trafs)
        for (const Run& run : traf.runs)
            for (std::uint8_t first : run.firsts) mdat.insert(mdat.end(), {first, std::uint8_t(first + 100)});
    return mp4test::Cat({moof, mp4test::Box("mdat", mdat)});
}

// The segment of the moof+mdat pairs, after a styp, a sidx, a prft and an emsg.
Bytes SegmentOf(const std::vector<std::vector<Traf>>& fragments, std::uint64_t resource) {
    Bytes out = mp4test::Cat({mp4test::Box("styp", {'m', 's', 'd', 'h', 0, 0, 0, 0}),
                              mp4test::FullBox("sidx", 0, 0, Bytes(24, 0)),
                              mp4test::FullBox("prft", 0, 0, Bytes(16, 0)),
                              mp4test::FullBox("emsg", 0, 0, Bytes(20, 0))});
    for (const auto& trafs : fragments) out = mp4test::Cat({out, MoofAndMdat(trafs, out.size(), resource)});
    return out;
}

}  // namespace layouts

// A track's samples wherever ISO BMFF lets its runs lie: several runs in a traf (a later
// run without a data offset where the one before ended), a run without a data offset under
// an explicit base, the track's traf beside another track's (found by its track_ID, with or
// without bases of their own), fragments the track sits out.
TEST(Mp4SampleCursor, WalksTheTracksRunsInEveryLayout) {
    using layouts::Base;
    using layouts::Run;
    using layouts::Traf;
    const Traf sound_first{1, 5000, Base::kNone, {{{90, 91}}}};
    struct Case {
        const char* name;
        std::vector<std::vector<Traf>> fragments;
        std::uint32_t track;          // the one read (0: each moof's first traf)
        std::uint64_t resource;       // where the segment lies in its resource
        std::vector<std::uint8_t> firsts;
        std::vector<std::int64_t> times;
        std::int64_t seek;            // settles on the sync sample of `sought`
        std::size_t sought;
    };
    const Case cases[] = {
        {"two runs in a traf, each with its data offset",
         {{{1, 1000, Base::kMoof, {{{1, 2, 3}}, {{4, 5, 6}}}}}},
         0, 0, {1, 2, 3, 4, 5, 6}, {0, 100, 200, 300, 400, 500}, 450, 3},
        {"the later run without a data offset follows the run before",
         {{{1, 1000, Base::kMoof, {{{1, 2}}, {{3, 4, 5}, false}}}}},
         0, 0, {1, 2, 3, 4, 5}, {0, 100, 200, 300, 400}, 250, 2},
        {"three runs, only the first with a data offset",
         {{{1, 1000, Base::kMoof, {{{1}}, {{2, 3}, false}, {{4}, false}}}}},
         0, 0, {1, 2, 3, 4}, {0, 100, 200, 300}, 350, 3},
        {"runs without a data offset under an explicit base, the segment a byte range",
         {{{1, 1000, Base::kExplicit, {{{1, 2}, false}, {{3, 4}, false}}}}},
         0, 4096, {1, 2, 3, 4}, {0, 100, 200, 300}, 200, 2},
        {"the track's traf after another track's, by its track_ID 7",
         {{{1, 5000, Base::kMoof, {{{90, 91}}}}, {7, 1000, Base::kMoof, {{{1, 2}}, {{3}}}}}},
         7, 0, {1, 2, 3}, {0, 100, 200}, 200, 2},
        {"no bases of their own: the second traf's data counts from the first's end",
         {{sound_first, {7, 1000, Base::kNone, {{{1, 2}}, {{3, 4}, false}}}}},
         7, 0, {1, 2, 3, 4}, {0, 100, 200, 300}, 399, 2},
        {"explicit bases in a muxed fragment",
         {{{1, 5000, Base::kExplicit, {{{90}}}}, {7, 1000, Base::kExplicit, {{{1}, false}, {{2}}}}}},
         7, 512, {1, 2}, {0, 100}, 100, 1},
        {"several moof+mdat pairs, the track sitting out one",
         {{{7, 1000, Base::kMoof, {{{1, 2}}}}},
          {{1, 5000, Base::kMoof, {{{90, 91}}}}},
          {{1, 5200, Base::kMoof, {{{92}}}}, {7, 1200, Base::kMoof, {{{3, 4}}}}}},
         7, 0, {1, 2, 3, 4}, {0, 100, 200, 300}, 300, 2},
        {"the first traf of each moof when no track is named",
         {{{2, 1000, Base::kMoof, {{{1}}, {{2}, false}}}, {1, 5000, Base::kMoof, {{{90}}}}}},
         0, 0, {1, 2}, {0, 100}, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes seg = layouts::SegmentOf(c.fragments, c.resource);
        HLS::Fragment tree(seg.data(), seg.size());
        ASSERT_TRUE(tree.Parse());
        EXPECT_EQ(HLS::FirstDecodeTime(tree, c.track), 1000u);
        Mp4SampleCursor cursor;
        ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), c.resource, 1000, nullptr, c.track));
        EXPECT_EQ(cursor.Count(), c.firsts.size());
        const Walked w = Walk(cursor);
        EXPECT_EQ(w.times, c.times);
        std::vector<Bytes> data;
        for (std::uint8_t first : c.firsts) data.push_back({first, std::uint8_t(first + 100)});
        EXPECT_EQ(w.data, data);

        ASSERT_TRUE(cursor.Bind(tree, seg.data(), seg.size(), c.resource, 1000, nullptr, c.track));
        EXPECT_EQ(cursor.Position(c.seek), Mp4SampleCursor::Placed::kSettled);
        EXPECT_EQ(cursor.Record(), c.sought);
        ASSERT_TRUE(cursor.DataInside());
        EXPECT_EQ(*cursor.Data(), c.firsts[c.sought]);
    }
}

// A named track with no traf in the segment, or whose traf has no run, leaves it unread.
TEST(Mp4SampleCursor, ATrackWithoutARunInTheSegmentLeavesItUnread) {
    using layouts::Base;
    const Bytes other = layouts::SegmentOf({{{1, 0, Base::kMoof, {{{1}}}}}}, 0);
    HLS::Fragment tree(other.data(), other.size());
    ASSERT_TRUE(tree.Parse());
    Mp4SampleCursor cursor;
    EXPECT_FALSE(cursor.Bind(tree, other.data(), other.size(), 0, 0, nullptr, 7));
    EXPECT_TRUE(cursor.AtEnd());
    const Bytes runless = layouts::SegmentOf({{{1, 0, Base::kMoof, {{{1}}}}, {7, 0, Base::kMoof, {}}}}, 0);
    HLS::Fragment tree2(runless.data(), runless.size());
    ASSERT_TRUE(tree2.Parse());
    EXPECT_FALSE(cursor.Bind(tree2, runless.data(), runless.size(), 0, 0, nullptr, 7));
    EXPECT_TRUE(cursor.Bind(tree2, runless.data(), runless.size(), 0, 0, nullptr, 1));
}
