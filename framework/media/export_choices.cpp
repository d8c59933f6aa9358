/*
 * Defines the exporter's three choice lists and translates between an entry's name and its value,
 * in either direction, by a linear search in list order. The lists are constants, so the two
 * functions share no changing state and need no set-up call.
 */
#include "framework/media/export_choices.h"

#include <iterator>
#include <string_view>

namespace EXPORTER {

namespace {

// The values do not follow the list order: "HD" to "QSIF" are 1 to 4, "4K"
// is 5 and "8K" 6.
constexpr EXPORTCHOICE kFrameSizes[] = {
    {u"Match Source", 0}, {u"8K", 6}, {u"4K", 5}, {u"HD", 1}, {u"D1", 2}, {u"SIF", 3}, {u"QSIF", 4},
};

// The value of a frame rate is its position.
constexpr EXPORTCHOICE kFrameRates[] = {
    {u"23.976", 0}, {u"24", 1}, {u"25 (PAL)", 2}, {u"29.97 (NTSC)", 3},
    {u"30", 4},     {u"50", 5}, {u"59.94", 6},    {u"60", 7},
};

constexpr EXPORTCHOICE kChannelLayouts[] = {
    {u"Mono", 1},
    {u"Stereo", 2},
    {u"5.1", 3},
    {u"Multichannel", 4},
};

}  // namespace

// Taking the count from the array keeps the list complete when an entry is added.
const EXPORTCHOICELIST kFrameSizeChoices = {kFrameSizeParameter, kFrameSizes,
                                            std::size(kFrameSizes)};
const EXPORTCHOICELIST kFrameRateChoices = {kFrameRateParameter, kFrameRates,
                                            std::size(kFrameRates)};
const EXPORTCHOICELIST kChannelLayoutChoices = {kChannelLayoutParameter, kChannelLayouts,
                                                std::size(kChannelLayouts)};

// The match is exact, including case: on the frame size list "HD" gives 1, while "hd" gives false.
bool ChoiceValue(const EXPORTCHOICELIST& list, const char16_t* name, std::int32_t* value) {
    if (name == nullptr || value == nullptr) return false;
    for (std::size_t i = 0; i < list.count; ++i) {
        if (std::u16string_view(list.entries[i].name) == std::u16string_view(name)) {
            *value = list.entries[i].value;
            return true;
        }
    }
    return false;
}

// Values are compared, not positions: 5 on the frame size list gives "4K", its third entry.
const char16_t* ChoiceName(const EXPORTCHOICELIST& list, std::int32_t value) {
    for (std::size_t i = 0; i < list.count; ++i) {
        if (list.entries[i].value == value) return list.entries[i].name;
    }
    return nullptr;
}

}  // namespace EXPORTER
