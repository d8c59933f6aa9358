#include "importer/hls/picture_continuity.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using DPIPEL::PictureContinuity;

struct Picture {
    int64_t index;
    bool key;
    int64_t lostFrom, lostTo;  // expected hole before it (equal: none)
    bool take;
    bool referencesKept = false;  // every picture it may refer to was taken
};

struct Case {
    const char* name;
    int64_t restart;  // -2: no restart; below -2: Begin(-3 - restart)
    std::vector<Picture> pictures;
};

TEST(PictureContinuity, NamesTheLostIndexesAndResumesAtAKeyPicture) {
    const Case cases[] = {
        {"continuous from any start",
         -2,
         {{5, true, 0, 0, true}, {6, false, 0, 0, true}, {7, false, 0, 0, true}}},
        {"a stream that starts on a non-key picture takes it",
         -2,
         {{0, false, 0, 0, true}, {1, false, 0, 0, true}}},
        {"a lost segment that ends on a key picture",
         -2,
         {{98, false, 0, 0, true},
          {99, false, 0, 0, true},
          {150, true, 100, 150, true},
          {151, false, 0, 0, true}}},
        {"a lost segment followed mid-group: lost up to the key picture",
         -2,
         {{9, true, 0, 0, true},
          {20, false, 10, 20, false},
          {21, false, 0, 0, false},
          {22, true, 0, 0, true},
          {23, false, 0, 0, true}}},
        {"a seek that steps back to a key picture",
         37,
         {{0, true, 0, 0, true}, {1, false, 0, 0, true}}},
        {"a seek into a lost segment",
         120,
         {{150, true, 120, 150, true}, {151, false, 0, 0, true}}},
        {"a seek whose first picture is not a key picture",
         40,
         {{40, false, 0, 0, false}, {41, true, 0, 0, true}}},
        {"a seek to the next picture", 10, {{10, true, 0, 0, true}}},
        {"a stream taken up mid-way loses the pictures before its first key picture",
         -3,
         {{0, false, 0, 0, false},
          {1, false, 0, 0, false},
          {3, false, 2, 3, false},
          {4, true, 0, 0, true},
          {5, false, 0, 0, true}}},
        {"a stream that begins after a gap at the start",
         -3,
         {{50, true, 0, 50, true}, {51, false, 0, 0, true}}},
        {"pictures dropped that no picture refers to: the next one is taken",
         -2,
         {{59, false, 0, 0, true}, {65, false, 60, 65, true, true}, {66, false, 0, 0, true}}},
        {"a reference lost in the hole: lost up to the key picture",
         -2,
         {{59, false, 0, 0, true},
          {65, false, 60, 65, false},
          {66, false, 0, 0, false},
          {100, true, 67, 100, true}}},
        {"a hole too long to fill",
         -2,
         {{0, true, 0, 0, true},
          {PictureContinuity::kMostLost + 10, true, 10, PictureContinuity::kMostLost + 10, true}}},
    };
    for (const Case& c : cases) {
        PictureContinuity continuity;
        if (c.restart < -2) {
            continuity.Begin(-3 - c.restart);
        } else if (c.restart != -2) {
            continuity.Restart(c.restart);
        }
        for (const Picture& p : c.pictures) {
            const PictureContinuity::Step step = continuity.Next(p.index, p.key, p.referencesKept);
            const int64_t hole = step.lostTo - step.lostFrom;
            EXPECT_EQ(hole > 0 ? step.lostFrom : 0, p.lostFrom) << c.name << " at " << p.index;
            EXPECT_EQ(hole > 0 ? step.lostTo : 0, p.lostTo) << c.name << " at " << p.index;
            EXPECT_EQ(step.take, p.take) << c.name << " at " << p.index;
        }
    }
}

// A key picture taken after lost pictures or a restart is where decoding starts afresh
// (what an open group's leading pictures refer to is lost), and says from which index on
// pictures are wanted; one read straight on from the pictures before it is not.
TEST(PictureContinuity, AKeyPictureAfterALossOrARestartStartsAfresh) {
    struct Row {
        const char* name;
        int64_t restart;              // -2: no restart; below -2: Begin(-3 - restart)
        std::vector<Picture> before;  // taken as they come
        int64_t index;                // then this key picture
        bool afresh;
        int64_t wantedFrom;  // when afresh
    };
    const Row rows[] = {
        {"read straight on", -2, {{98, false, 0, 0, true}}, 99, false, 0},
        {"after a lost segment", -2, {{98, false, 0, 0, true}}, 149, true, 99},
        {"a seek to its own frame", 149, {}, 149, true, 149},
        {"a seek past its leading frames", 150, {}, 149, true, 150},
        {"a seek into a lost segment", 120, {}, 149, true, 120},
        {"after pictures no other refers to were lost",
         -2,
         {{59, false, 0, 0, true}, {65, false, 60, 65, true, true}},
         66,
         false,
         0},
        // Nothing before it was read: its leading pictures cannot be whole.
        {"the stream's first picture", -3, {}, 0, true, 0},
        {"the stream's first key picture after pictures before it",
         -3,
         {{0, false, 0, 0, false}, {1, false, 0, 0, false}},
         2,
         true,
         2},
        {"after a gap at the stream's start", -3, {}, 50, true, 0},
    };
    for (const Row& r : rows) {
        PictureContinuity continuity;
        if (r.restart < -2) {
            continuity.Begin(-3 - r.restart);
        } else if (r.restart != -2) {
            continuity.Restart(r.restart);
        }
        for (const Picture& p : r.before) continuity.Next(p.index, p.key, p.referencesKept);
        const PictureContinuity::Step step = continuity.Next(r.index, true);
        EXPECT_TRUE(step.take) << r.name;
        EXPECT_EQ(step.afresh, r.afresh) << r.name;
        if (r.afresh) {
            EXPECT_EQ(step.wantedFrom, r.wantedFrom) << r.name;
        }
    }
}

// The pictures before a stream's first key picture, and the indexes no picture fills
// before it, are lost for one cause (the stream was taken up mid-way), which each step
// names; that key picture is the first, and so is one at the stream's very start. A seek
// or a stream that began at a key picture names neither.
TEST(PictureContinuity, TheStepsBeforeTheFirstKeyPictureSaySo) {
    struct Row {
        int64_t index;
        bool key;
        bool beforeFirstKey, firstKey;
    };
    PictureContinuity midway;
    midway.Begin(0);
    for (const Row& r : std::vector<Row>{{0, false, true, false},
                                         {2, false, true, false},
                                         {5, true, true, true},
                                         {6, false, false, false},
                                         {9, true, false, false}}) {
        const PictureContinuity::Step step = midway.Next(r.index, r.key);
        EXPECT_EQ(step.beforeFirstKey, r.beforeFirstKey) << r.index;
        EXPECT_EQ(step.firstKey, r.firstKey) << r.index;
    }
    PictureContinuity keyed;
    keyed.Begin(0);
    PictureContinuity::Step step = keyed.Next(0, true);
    EXPECT_FALSE(step.beforeFirstKey);
    EXPECT_TRUE(step.firstKey);
    step = keyed.Next(1, false);
    EXPECT_FALSE(step.beforeFirstKey);
    EXPECT_TRUE(step.take);
    PictureContinuity sought;
    sought.Restart(40);
    step = sought.Next(40, false);
    EXPECT_FALSE(step.take);
    EXPECT_FALSE(step.beforeFirstKey);
    step = sought.Next(41, true);
    EXPECT_FALSE(step.firstKey);
}

// A picture shown on several frames covers them: the next picture after them finds no
// hole, one further on a hole from where the covered frames end.
TEST(PictureContinuity, APictureShownOnSeveralFramesLeavesNoHole) {
    PictureContinuity continuity;
    continuity.Begin(0);
    EXPECT_TRUE(continuity.Next(0, true).take);
    continuity.Extend(3);  // frames 0-2
    EXPECT_EQ(continuity.Expected(), 3);
    PictureContinuity::Step step = continuity.Next(3, false);
    EXPECT_EQ(step.lostTo - step.lostFrom, 0);
    EXPECT_TRUE(step.take);
    continuity.Extend(2);  // nothing before the next awaited index moves it back
    EXPECT_EQ(continuity.Expected(), 4);
    continuity.Extend(6);
    step = continuity.Next(8, false);
    EXPECT_EQ(step.lostFrom, 6);
    EXPECT_EQ(step.lostTo, 8);
}

}  // namespace
