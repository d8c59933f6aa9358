// The reports a decoder node makes of the pictures it found damaged: one for each damaged
// picture as it comes out, naming its frame and its origin; undamaged pictures and pictures
// without an origin tell nothing.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "importer/base/damaged_pictures.h"

namespace {

using DPIPEL::DamagedPictures;
using DPIPEL::SampleOrigin;

// An origin named by a letter; its report is the letter and the frames, as text, in p1's
// string table.
class Named final : public SampleOrigin {
public:
    explicit Named(char name) : name_(name) {}
    void DamageReport(const std::vector<int64_t>& frames, uint64_t& p1,
                      uint64_t& p2) const override {
        std::string text(1, name_);
        for (int64_t f : frames) text += " " + std::to_string(f);
        reports.push_back(text);
        p1 = reports.size();
        p2 = uint64_t(name_);
    }
    void DropReport(uint64_t) const override {}
    bool Same(const SampleOrigin& other) const override {
        const auto* named = dynamic_cast<const Named*>(&other);
        return named != nullptr && named->name_ == name_;
    }
    static inline std::vector<std::string> reports;

private:
    char name_;
};

struct Picture {
    char origin;  // 0: none
    int64_t frame;
    bool damaged;
};

struct Case {
    const char* name;
    std::vector<Picture> pictures;
    std::vector<std::string> reports;  // in order
};

TEST(DamagedPicturesTest, EachDamagedPictureIsReportedAsItComesOut) {
    const std::vector<Case> cases = {
        {"none damaged", {{'a', 0, false}, {'a', 1, false}, {'b', 2, false}}, {}},
        {"each damaged picture at once, with its origin",
         {{'a', 0, false}, {'a', 1, true}, {'a', 2, false}, {'a', 3, true}, {'b', 4, true}},
         {"a 1", "a 3", "b 4"}},
        {"the last picture of the stream too", {{'a', 0, false}, {'a', 5, true}}, {"a 5"}},
        {"a repeat shown on a frame of its own is told on it",
         {{'a', 7, true}, {'a', 8, true}},
         {"a 7", "a 8"}},
        {"a picture without an origin is not told",
         {{0, 0, true}, {'a', 1, true}, {0, 2, true}, {'a', 3, true}},
         {"a 1", "a 3"}},
    };
    for (const Case& c : cases) {
        Named::reports.clear();
        std::shared_ptr<const SampleOrigin> a = std::make_shared<Named>('a');
        std::shared_ptr<const SampleOrigin> b = std::make_shared<Named>('b');
        std::vector<std::string> told;
        for (const Picture& p : c.pictures) {
            const auto& origin = p.origin == 'a' ? a : p.origin == 'b' ? b : nullptr;
            DamagedPictures::Report report;
            if (DamagedPictures::Picture(origin, p.frame, p.damaged, report)) {
                told.push_back(Named::reports[report.p1 - 1]);
                EXPECT_EQ(report.origin, origin) << c.name;
            }
        }
        EXPECT_EQ(told, c.reports) << c.name;
    }
}

}  // namespace
