#pragma once

#include <cstdint>
#include <vector>

// The object ids the test plug-ins serve. Each module serves its fixed ids
// and those of the environment variable KELIX_TEST_PLUGIN_IDS ("122,119,53")
// that name an object it has, read when the host asks for its list: tests
// that run before the real modules exist borrow their ids this way.
namespace testplugins {

constexpr const char* kIdsVariable = "KELIX_TEST_PLUGIN_IDS";
// Set to "1": the encoders end their streams from a thread of their own.
constexpr const char* kEncoderThreadsVariable = "KELIX_TEST_ENCODER_THREADS";

constexpr std::uint32_t kNullMultiplexerId = 47;
// The dump multiplexer's own id, outside every id the system uses.
constexpr std::uint32_t kDumpMultiplexerId = 193;

// The media type (1 video, 2 audio, 3 timecode, 4 extra) of an encoder id,
// 0 for any other id.
std::uint32_t EncoderMediaType(std::uint32_t id);
// True for the ids the dump multiplexer answers besides its own (46, 36, 45).
bool IsDumpMultiplexerId(std::uint32_t id);

// The fixed ids, then every id of the variable that accepts takes.
std::vector<std::uint32_t> ServedIds(std::vector<std::uint32_t> fixed,
                                     bool (*accepts)(std::uint32_t id));

}  // namespace testplugins
