// The damaged pictures a decoder node gathers: one report for the damaged pictures of an
// origin in a row, given out when a picture of another origin comes out or when taken;
// undamaged pictures and pictures without an origin tell nothing.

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
    std::vector<std::string> reports;  // in order, the last by Take
};

TEST(DamagedPicturesTest, OneReportForAnOriginsDamagedPicturesInARow) {
    const std::vector<Case> cases = {
        {"none damaged", {{'a', 0, false}, {'a', 1, false}, {'b', 2, false}}, {}},
        {"told when another origin's picture comes",
         {{'a', 0, false}, {'a', 1, true}, {'a', 2, false}, {'a', 3, true}, {'b', 4, false}},
         {"a 1 3"}},
        {"told when taken", {{'a', 0, false}, {'a', 5, true}, {'a', 6, true}}, {"a 5 6"}},
        {"an origin the same as the one before, in another record",
         {{'a', 0, true}, {'A', 1, true}, {'b', 2, true}},
         {"a 0 1", "b 2"}},
        {"frames in order, each once (a repeat shown twice)",
         {{'a', 7, true}, {'a', 5, true}, {'a', 7, true}},
         {"a 5 7"}},
        {"a picture without an origin is not told, and ends the report before it",
         {{0, 0, true}, {'a', 1, true}, {0, 2, true}, {'a', 3, true}},
         {"a 1", "a 3"}},
    };
    for (const Case& c : cases) {
        Named::reports.clear();
        std::shared_ptr<const SampleOrigin> a = std::make_shared<Named>('a');
        std::shared_ptr<const SampleOrigin> a_again = std::make_shared<Named>('a');
        std::shared_ptr<const SampleOrigin> b = std::make_shared<Named>('b');
        DamagedPictures damaged;
        std::vector<std::string> told;
        DamagedPictures::Report report;
        for (const Picture& p : c.pictures) {
            const auto& origin = p.origin == 'a'   ? a
                                 : p.origin == 'A' ? a_again
                                 : p.origin == 'b' ? b
                                                   : nullptr;
            if (damaged.Picture(origin, p.frame, p.damaged, report))
                told.push_back(Named::reports[report.p1 - 1]);
        }
        if (damaged.Take(report)) told.push_back(Named::reports[report.p1 - 1]);
        EXPECT_EQ(told, c.reports) << c.name;
        EXPECT_FALSE(damaged.Take(report)) << c.name;
    }
}

}  // namespace
