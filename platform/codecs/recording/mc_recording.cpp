// The recording codec library for the encoder tests.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/codecs/mc_callbacks.h"
#include "platform/codecs/recording/recording.h"
#include "platform/os/export.h"

namespace {

namespace codecs = platform::codecs;

// One coded unit to write out. A piece of 0 sets no limit on the size of a single write; start and
// end are the times sent with its end mark.
struct Unit {
    std::vector<std::uint8_t> bytes;
    std::uint32_t piece = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Everything recorded or arranged by a test, shared by the H.264 and AAC entries. The script is
// keyed by the PutFrame call that releases a unit, counted from 0 after Init, with -1 for Flush;
// units under the same key keep the order in which they were queued.
struct State {
    std::string calls;
    std::vector<std::uint8_t> avcSettings;
    std::vector<std::uint8_t> aacSettings;
    std::multimap<std::int32_t, Unit> script;
    std::map<std::string, std::int32_t> failures;
    bool echo = false;
    std::int32_t frames = 0;
    codecs::bufstream* avcOut = nullptr;
    codecs::bufstream* aacOut = nullptr;
    std::int32_t channels = 2;
    std::uint64_t pcmBytes = 0;
    std::int32_t aacDelay = 0;
};

// Built on first use and kept for the life of the library. The entries ignore the instance pointer
// they are given and come here instead, so two instances at once would mix their records.
State& S() {
    static State state;
    return state;
}

void Log(const std::string& line) {
    S().calls += line + "\n";
}

// Gives 0 unless recordingFail has set a status for this entry.
std::int32_t Status(const char* entry) {
    auto found = S().failures.find(entry);
    return found == S().failures.end() ? 0 : found->second;
}

// Writes the unit in pieces no larger than the free space, then its end.
void Write(codecs::bufstream* out, const Unit& unit, bool close) {
    std::size_t at = 0;
    while (at < unit.bytes.size()) {
        std::uint32_t n = static_cast<std::uint32_t>(unit.bytes.size() - at);
        // The smallest of what is left, the piece limit and the free space wins: 10 bytes with a
        // limit of 4 and ample space go out as 4, 4 and 2.
        if (unit.piece > 0 && n > unit.piece) n = unit.piece;
        const std::uint32_t space = out->freeSpace(out);
        // A full stream ends the write quietly: the rest of the unit and its end mark are not
        // sent.
        if (space == 0) return;
        if (n > space) n = space;
        std::uint8_t* p = out->request(out, n);
        if (p == nullptr) return;
        std::memcpy(p, unit.bytes.data() + at, n);
        out->confirm(out, n);
        at += n;
    }
    // AAC frames are written without an end mark.
    if (!close) return;
    codecs::FrameTimes times{unit.start, unit.end, 0};
    out->information(out, 0, codecs::kEndOfAccessUnit, &times);
}

void PlayScript(std::int32_t call) {
    auto range = S().script.equal_range(call);
    for (auto it = range.first; it != range.second; ++it) Write(S().avcOut, it->second, true);
    // Played units are removed, so a second Flush writes nothing unless more were queued under -1.
    S().script.erase(range.first, range.second);
}

}  // namespace

// Also forgets the streams, arranged failures and queued units. Pointers obtained earlier from
// recordingCalls or recordingSettings must not be used afterwards.
KELIX_EXPORT void recordingReset() {
    S() = State();
}
KELIX_EXPORT const char* recordingCalls() {
    // Valid only until the next logged call or reset, since the string may move as it grows.
    return S().calls.c_str();
}
// Library 0 is H.264, any other number AAC. Null until the matching New has run.
KELIX_EXPORT const std::uint8_t* recordingSettings(std::int32_t library) {
    const auto& kept = library == 0 ? S().avcSettings : S().aacSettings;
    return kept.empty() ? nullptr : kept.data();
}
KELIX_EXPORT void recordingQueueUnit(std::int32_t call, const std::uint8_t* bytes,
                                     std::uint32_t length, std::uint32_t piece, std::int64_t start,
                                     std::int64_t end) {
    // The bytes are copied, so the caller's buffer may go once this returns.
    Unit unit{std::vector<std::uint8_t>(bytes, bytes + length), piece, start, end};
    S().script.emplace(call, unit);
}
KELIX_EXPORT void recordingEcho(std::int32_t on) {
    S().echo = on != 0;
}
KELIX_EXPORT void recordingAacDelay(std::int32_t samples) {
    // Takes effect at the next aacOutAudioNew, which writes it into the settings.
    S().aacDelay = samples;
}
KELIX_EXPORT void recordingFail(const char* entry, std::int32_t status) {
    // The status holds for later calls too, until it is changed or the state is reset. The entry
    // still logs and does its work; for the two New entries any value but 0 means a null result.
    S().failures[entry] = status;
}

// The H.264 library's entries.
KELIX_EXPORT void* h264OutVideoNew(codecs::CallbackRecord*, void* settings, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t) {
    Log("h264OutVideoNew");
    const auto* bytes = static_cast<const std::uint8_t*>(settings);
    // Keeps a copy of the whole record as it was at New, even when New is set to fail. The host
    // must pass a full kSettingsSize bytes.
    S().avcSettings.assign(bytes, bytes + codecs::avc::kSettingsSize);
    return Status("h264OutVideoNew") != 0 ? nullptr : &S();
}
KELIX_EXPORT std::int32_t h264OutVideoInit(void*, codecs::bufstream* stream, std::int32_t) {
    Log("h264OutVideoInit");
    S().avcOut = stream;
    // Restarts the picture count, so queued call numbers are relative to the latest Init.
    S().frames = 0;
    return Status("h264OutVideoInit");
}
KELIX_EXPORT void h264OutVideoFree(void*) {
    // Releases nothing, as the state belongs to the library; the log stays readable after the host
    // has freed the instance.
    Log("h264OutVideoFree");
}
KELIX_EXPORT std::int32_t h264OutVideoDefaultSettings(std::int32_t, std::int32_t width,
                                                      std::int32_t height, double rate,
                                                      std::int32_t, codecs::CallbackRecord*,
                                                      void* settings, std::int32_t*) {
    // std::to_string prints six decimals, so a rate of 25 is logged as 25.000000.
    Log("h264OutVideoDefaultSettings " + std::to_string(width) + "x" + std::to_string(height) +
        " " + std::to_string(rate));
    // Marks the colour blocks, so a test sees whether they were rewritten.
    auto* bytes = static_cast<std::uint8_t*>(settings);
    // The two blocks adjoin, 1956 + 152 = 2108, so one call covers both. The rest of the record is
    // left as the host passed it.
    std::memset(bytes + codecs::avc::kColourBlock, 0x7E, 2 * codecs::avc::kColourBlockSize);
    return Status("h264OutVideoDefaultSettings");
}
KELIX_EXPORT std::int32_t h264OutVideoChkSettings(codecs::CallbackRecord*, void*, std::int32_t,
                                                  std::int32_t) {
    Log("h264OutVideoChkSettings");
    return Status("h264OutVideoChkSettings");
}
KELIX_EXPORT std::int32_t h264OutVideoPutFrame(void*, const std::uint8_t* picture,
                                               std::int32_t lineSize, std::int32_t width,
                                               std::int32_t height, std::uint32_t fourcc,
                                               codecs::FrameInformation* information) {
    // Takes the code apart lowest byte first, the reverse of FourCC, so kIYUV is logged as IYUV.
    const char code[5] = {static_cast<char>(fourcc), static_cast<char>(fourcc >> 8),
                          static_cast<char>(fourcc >> 16), static_cast<char>(fourcc >> 24), 0};
    // Gives a line such as "h264OutVideoPutFrame IYUV 320x180 320 18 16", ending in the
    // information identifier and the first picture byte. The information record is read without a
    // check, so the host must supply one.
    Log(std::string("h264OutVideoPutFrame ") + code + " " + std::to_string(width) + "x" +
        std::to_string(height) + " " + std::to_string(lineSize) + " " +
        std::to_string(information->identifier) + " " + std::to_string(picture[0]));
    // The first picture after Init is call 0.
    const std::int32_t call = S().frames++;
    if (S().echo) {
        // Ends in the first four bytes of the picture and carries its times, so a test can match a
        // unit to its picture. It is written before units queued for the same call.
        Unit unit{{0, 0, 0, 1, 9, 0xF0, 0, 0, 0, 1, 0x65, 0x88, picture[0], picture[1], picture[2],
                   picture[3]},
                  0,
                  information->times->start,
                  information->times->end};
        Write(S().avcOut, unit, true);
    }
    PlayScript(call);
    return Status("h264OutVideoPutFrame");
}
KELIX_EXPORT std::int32_t h264OutVideoFlush(void*, std::int32_t) {
    Log("h264OutVideoFlush");
    // Queued units with key -1 stand for pictures an encoder has held back.
    PlayScript(-1);
    return Status("h264OutVideoFlush");
}
#ifndef RECORDING_SHORT
KELIX_EXPORT std::int32_t h264OutVideoDone(void*, std::int32_t) {
    // Writes no units: those under -1 come out through Flush only. A build with RECORDING_SHORT
    // lacks this entry, so a host can be tested against a library without it.
    Log("h264OutVideoDone");
    return Status("h264OutVideoDone");
}
#endif

// The AAC library's entries.
KELIX_EXPORT void aacOutAudioDefaults(void* settings, std::int32_t) {
    Log("aacOutAudioDefaults");
    // Stops just short of kEncoderDelay at offset 64.
    std::memset(settings, 0x5A, 64);  // shows which fields the host writes over
}
KELIX_EXPORT std::int32_t aacOutAudioChkSettings(codecs::CallbackRecord*, void*, std::int32_t,
                                                 std::int32_t rate, std::int32_t, void*) {
    Log("aacOutAudioChkSettings " + std::to_string(rate));
    return Status("aacOutAudioChkSettings");
}
KELIX_EXPORT void* aacOutAudioNew(codecs::CallbackRecord*, void* settings, std::int32_t,
                                  std::int32_t, std::int32_t rate) {
    Log("aacOutAudioNew " + std::to_string(rate));
    const auto* bytes = static_cast<const std::uint8_t*>(settings);
    // Written before the copy below, so the kept settings show the delay as well. The host's own
    // record is changed, which is how it learns the value.
    std::memcpy(static_cast<std::uint8_t*>(settings) + codecs::aac::kEncoderDelay, &S().aacDelay,
                4);
    S().aacSettings.assign(bytes, bytes + codecs::aac::kSettingsSize);
    // The channel count is the first field, at offset 0; it sets the frame size used by
    // aacOutAudioPutBytes.
    std::memcpy(&S().channels, bytes, 4);
    S().pcmBytes = 0;
    // An address other than the H.264 instance, though both lie in the same state.
    return Status("aacOutAudioNew") != 0 ? nullptr : &S().aacSettings;
}
KELIX_EXPORT std::int32_t aacOutAudioInit(void*, codecs::bufstream* stream) {
    Log("aacOutAudioInit");
    S().aacOut = stream;
    return Status("aacOutAudioInit");
}
KELIX_EXPORT std::int32_t aacOutAudioPutBytes(void*, const std::uint8_t* data,
                                              std::uint32_t length) {
    std::uint32_t nonzero = 0;
    // Counting the bytes that are not zero lets a test tell silence from sound in the log.
    for (std::uint32_t i = 0; i < length; ++i) nonzero += data[i] != 0;
    Log("aacOutAudioPutBytes " + std::to_string(length) + " " + std::to_string(nonzero));
    // 1024 samples per channel at two bytes each: a stereo frame is 4096 bytes.
    const std::uint64_t frame = 1024u * static_cast<std::uint64_t>(S().channels) * 2;
    const std::uint64_t before = S().pcmBytes / frame;
    S().pcmBytes += length;
    if (S().echo) {
        // Writes the frames this call completes. With stereo input, 3000 bytes complete none; 6000
        // more make 9000, so frames 0 and 1 go out and 808 bytes count towards the next.
        for (std::uint64_t f = before; f < S().pcmBytes / frame; ++f) {
            // The last byte is the frame number, which starts again at 0 after 255.
            Unit unit{{0xFF, 0xF1, 'f', 'r', 'a', 'm', 'e', static_cast<std::uint8_t>(f)}, 0, 0, 0};
            Write(S().aacOut, unit, false);
        }
    }
    return Status("aacOutAudioPutBytes");
}
KELIX_EXPORT std::int32_t aacOutAudioDone(void*, std::int32_t) {
    // An incomplete last frame is not written out.
    Log("aacOutAudioDone");
    return Status("aacOutAudioDone");
}
#ifndef RECORDING_SHORT
KELIX_EXPORT void aacOutAudioFree(void*) {
    // Only logged, and left out with RECORDING_SHORT like h264OutVideoDone.
    Log("aacOutAudioFree");
}
#endif
