#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/array.h"
#include "framework/media/codec_table.h"

// The job engine's codec aliases: which object a generic codec id is made
// as, picked by the vendor the codec table names for the row's format.
namespace MUDALIASES {

struct AliasTable {
    const CODECDEFAULT* rows;
    std::size_t rowCount;
    const CODECOVERRIDE* fallback;
    std::size_t fallbackCount;
};

const AliasTable& AudioDecoders();
const AliasTable& VideoDecoders();
const AliasTable& AudioEncoders();
const AliasTable& VideoEncoders();

// The replacement id of one row for the codec list (entries packed as
// KelixCodecTable keeps them); 0xB003005E when the list names a vendor that
// has neither a column nor a fallback row.
std::int32_t ReplacementFor(const VALUEARRAY& list, const CODECDEFAULT& row,
                            const CODECOVERRIDE* fallback, std::size_t fallbackCount,
                            std::int32_t& replacement);

// Every row of the table against the list, each alias installed on the
// current plug-in list (checked only when there is none). Stops at the
// first row without a replacement.
std::int32_t ApplyCodecAliases(const VALUEARRAY& list, const CODECDEFAULT* rows,
                               std::size_t rowCount, const CODECOVERRIDE* fallback,
                               std::size_t fallbackCount);

}  // namespace MUDALIASES
