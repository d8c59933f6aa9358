#pragma once

#include <cstddef>
#include <cstdint>

// The fixed choice lists of the exporter's settings: frame size, frame rate
// and audio channel layout. Each entry is a display name and the value the
// parameter takes when the entry is picked; the dialog offers them in list
// order. Constant data: any thread may read it.
namespace EXPORTER {

struct EXPORTCHOICE {
    const char16_t* name;
    std::int32_t value;
};

struct EXPORTCHOICELIST {
    const char* parameter;
    const EXPORTCHOICE* entries;
    std::size_t count;
};

inline constexpr char kFrameSizeParameter[] = "ZELRDDScaleFactor";
inline constexpr char kFrameRateParameter[] = "ZELRDDFrameRate";
// The host's own audio channel parameter.
inline constexpr char kChannelLayoutParameter[] = "ADBEAudioNumChannels";

extern const EXPORTCHOICELIST kFrameSizeChoices;
extern const EXPORTCHOICELIST kFrameRateChoices;
extern const EXPORTCHOICELIST kChannelLayoutChoices;

// The value of the entry with that name; false (value untouched) when none.
bool ChoiceValue(const EXPORTCHOICELIST& list, const char16_t* name, std::int32_t* value);
// The name of the first entry with that value; null when none.
const char16_t* ChoiceName(const EXPORTCHOICELIST& list, std::int32_t value);

}  // namespace EXPORTER
