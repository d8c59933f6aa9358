/*
 * Turns the vendor choices of a codec list into aliases: each row of a built-in table pairs a
 * format with a generic codec id, and the id found to replace it is registered on the current
 * plug-in list. The four tables are compile-time constants, so nothing is built or freed at run
 * time. ApplyCodecAliases walks a table's rows in order and asks ReplacementFor about each one;
 * the first failure ends the walk.
 */
#include "jobengine/mud_codec_aliases.h"

#include "framework/core/plugin_interface.h"
#include "jobengine/mud_results.h"

namespace MUDALIASES {
namespace {

using Row = CODECDEFAULT;
// Rows of every kind are otherwise plain numbers, so the leading tag is what tells their kinds
// apart.
constexpr Row::AudioDecoderRow kAD{};
constexpr Row::VideoDecoderRow kVD{};
constexpr Row::AudioEncoderRow kAE{};
constexpr Row::VideoEncoderRow kVE{};

// Columns: format, generic id, Default, Legacy, Development (None is fixed
// per table by the row kind, or given).
constexpr Row kAudioDecoderRows[] = {
    {kAD, 13, 0, 105, 169, 148}, {kAD, 10, 1, 128, 170, 149}, {kAD, 7, 3, 107, 171, 150},
    {kAD, 11, 4, 108, 172, 151}, {kAD, 12, 6, 131, 173, 152},
};
constexpr Row kVideoDecoderRows[] = {
    {kVD, 33, 85, 110, 174, 153}, {kVD, 16, 86, 111, 175, 154}, {kVD, 39, 87, 112, 134, 191},
    {kVD, 37, 88, 113, 176, 155}, {kVD, 38, 89, 136, 177, 156}, {kVD, 2, 90, 115, 178, 157},
    {kVD, 25, 92, 116, 138, 158}, {kVD, 36, 93, 117, 180, 159}, {kVD, 4, 94, 140, 181, 160},
};
constexpr Row kAudioEncoderRows[] = {
    {kAE, 13, 7, 119, 182, 161},
    {kAE, 7, 10, 192, 183, 162},
    {kAE, 12, 12, 192, 184, 163},
};
constexpr Row kVideoEncoderRows[] = {
    {kVE, 16, 96, 122, 185, 164}, {kVE, 39, 98, 126, 186, 165}, {kVE, 1, 99, 193, 187, 166},
    {kVE, 2, 100, 193, 188, 167}, {kVE, 4, 102, 193, 189, 168},
};

// (vendor, generic id, object id)
constexpr CODECOVERRIDE kAudioDecoderFallback[] = {
    {6, 0, 105}, {6, 3, 107}, {6, 4, 108}, {5, 0, 127}, {5, 1, 128}, {5, 3, 129}, {5, 4, 130},
    {5, 6, 131}, {2, 0, 169}, {1, 1, 170}, {2, 3, 171}, {2, 4, 172}, {3, 6, 173},
};
constexpr CODECOVERRIDE kVideoDecoderFallback[] = {
    {2, 85, 174}, {6, 85, 110}, {6, 86, 111}, {6, 88, 113}, {6, 90, 115}, {6, 93, 117},
    {5, 85, 132}, {5, 86, 133}, {5, 87, 134}, {5, 88, 135}, {5, 89, 136}, {5, 90, 137},
    {5, 92, 138}, {5, 93, 139}, {5, 94, 140}, {2, 86, 175}, {2, 88, 176}, {3, 89, 177},
    {2, 90, 178}, {4, 92, 179}, {2, 93, 180}, {3, 94, 181},
};
// Not every pair is covered: vendor 6 with generic id 7 gives 119, while vendor 6 with generic id
// 10 matches nothing and makes the lookup fail.
constexpr CODECOVERRIDE kAudioEncoderFallback[] = {
    {6, 7, 119},
    {2, 7, 182},
    {2, 10, 183},
    {3, 12, 184},
};
constexpr CODECOVERRIDE kVideoEncoderFallback[] = {
    {6, 96, 122}, {2, 96, 185}, {2, 99, 187}, {2, 100, 188}, {3, 102, 189},
};

// Takes the arrays by reference so that their lengths are deduced and a new row needs no count
// changed. The result keeps pointers, which stay valid because the arrays have static storage.
template <std::size_t R, std::size_t F>
constexpr AliasTable Table(const Row (&rows)[R], const CODECOVERRIDE (&fallback)[F]) {
    return AliasTable{rows, R, fallback, F};
}

constexpr AliasTable kAudioDecoders = Table(kAudioDecoderRows, kAudioDecoderFallback);
constexpr AliasTable kVideoDecoders = Table(kVideoDecoderRows, kVideoDecoderFallback);
constexpr AliasTable kAudioEncoders = Table(kAudioEncoderRows, kAudioEncoderFallback);
constexpr AliasTable kVideoEncoders = Table(kVideoEncoderRows, kVideoEncoderFallback);

// The vendors answered from a row's own columns. They are compared with EntryVendor's result, so
// the numbers must agree with those the codec table packs.
enum Vendor : std::int32_t { kDefault = 8, kDevelopment = 9, kLegacy = 10, kNone = 11 };

}  // namespace

const AliasTable& AudioDecoders() {
    return kAudioDecoders;
}
const AliasTable& VideoDecoders() {
    return kVideoDecoders;
}
const AliasTable& AudioEncoders() {
    return kAudioEncoders;
}
const AliasTable& VideoEncoders() {
    return kVideoEncoders;
}

std::int32_t ReplacementFor(const VALUEARRAY& list, const CODECDEFAULT& row,
                            const CODECOVERRIDE* fallback, std::size_t fallbackCount,
                            std::int32_t& replacement) {
    // The search ends at the first entry of the row's format, so a later entry for the same format
    // has no effect.
    const std::uint64_t* entry = nullptr;
    for (std::size_t i = 0; i < list.Count() && entry == nullptr; ++i) {
        if (KelixCodecTable::EntryType(*list.At(i)) == row.type) entry = list.At(i);
    }
    if (entry == nullptr) {
        replacement = row.defaultId;
        return 0;
    }
    switch (const std::int32_t vendor = KelixCodecTable::EntryVendor(*entry)) {
        case kDefault:
            replacement = row.defaultId;
            return 0;
        case kLegacy:
            replacement = row.legacyId;
            return 0;
        case kDevelopment:
            replacement = row.developmentId;
            return 0;
        case kNone:
            replacement = row.noneId;
            return 0;
        // Vendor and generic id must both match, and the first match wins. For the audio decoder
        // row with generic id 0, vendor 6 reaches {6, 0, 105} and yields 105.
        default:
            for (std::size_t i = 0; i < fallbackCount; ++i) {
                if (fallback[i].vendor == vendor && fallback[i].genericId == row.genericId) {
                    replacement = fallback[i].objectId;
                    return 0;
                }
            }
            // The output argument is left untouched here, so callers may use it only after a
            // result of 0.
            return KelixResult::kFactoryCodecType;
    }
}

std::int32_t ApplyCodecAliases(const VALUEARRAY& list, const CODECDEFAULT* rows,
                               std::size_t rowCount, const CODECOVERRIDE* fallback,
                               std::size_t fallbackCount) {
    // Aliases of earlier rows stay installed when a later row fails; nothing is rolled back here.
    for (std::size_t i = 0; i < rowCount; ++i) {
        std::int32_t replacement = 0;
        std::int32_t result = ReplacementFor(list, rows[i], fallback, fallbackCount, replacement);
        if (result < 0) return result;
        if (KelixDLL::CurrentPluginList != nullptr)
            KelixDLL::CurrentPluginList->AddAlias(rows[i].genericId, replacement);
    }
    return 0;
}

}  // namespace MUDALIASES
