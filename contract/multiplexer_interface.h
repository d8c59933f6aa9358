#pragma once

#include <cstdint>

#include "contract/sample_callback.h"
#include "framework/core/result_codes.h"

class IKelixAttributeSet;

namespace QXLibrary {
template <class T>
class USECOUNTEDLIST;
}
namespace TRACKSUPPORT {
class VIDEOTRACK;
class AUDIOTRACK;
class SMPTETRACK;
class EXTRATRACK;
}  // namespace TRACKSUPPORT

using VIDEOTRACKLIST = QXLibrary::USECOUNTEDLIST<TRACKSUPPORT::VIDEOTRACK>;
using AUDIOTRACKLIST = QXLibrary::USECOUNTEDLIST<TRACKSUPPORT::AUDIOTRACK>;
using SMPTETRACKLIST = QXLibrary::USECOUNTEDLIST<TRACKSUPPORT::SMPTETRACK>;
using EXTRATRACKLIST = QXLibrary::USECOUNTEDLIST<TRACKSUPPORT::EXTRATRACK>;

// Multiplexer facility codes, with their catalogue texts.
namespace KelixResult {
inline constexpr std::int32_t kMultiplexerNotInitialised =
    Code(0xB00E0001);  // "Multiplexer: not initialised"
inline constexpr std::int32_t kMultiplexerAlreadyInitialised =
    Code(0xB00E0002);  // "Multiplexer: already initialised"
inline constexpr std::int32_t kMultiplexerBadParameterSet =
    Code(0xB00E0003);  // "Multiplexer: bad or missing parameterset"
inline constexpr std::int32_t kMultiplexerBadSampleCallback =
    Code(0xB00E0005);  // "Multiplexer: bad or missing samplecallback"
inline constexpr std::int32_t kMultiplexerOutOfMemory =
    Code(0xB00E0008);  // "Multiplexer: out of memory"
inline constexpr std::int32_t kMultiplexerInternal =
    Code(0xB00E000C);  // "Multiplexer: internal error"
inline constexpr std::int32_t kMultiplexerOpenOutputFailed =
    Code(0xB00E0021);  // "Multiplexer: failed to open output URL"
}  // namespace KelixResult

// Sample types of the output protocol: a multiplexer calls OnSample on its
// output callback with one of these, and the answer is 0 for yes or success.
namespace KelixOutputRequest {
enum : std::uint32_t {
    kWrite = 13,      // write data, length
    kCanRewind = 14,  // can the output go back to byte 0?
    kRewind = 15,     // go back to byte 0
    // What the multiplexer has to say of a failure it is about to report
    // that concerns an output it opened itself: the file and the cause (a
    // target held by another export, a link, the system's cause of a failed
    // open or rename). data is the text, length its bytes; the answer is 0
    // and the text goes with the failure to the user.
    kFailureText = 16,
    // What the multiplexer changed to fit the output's profile and the user
    // should know (sound made up with silence): data is the text, length its
    // bytes; the answer is 0 and the text goes to the job's report.
    kNoticeText = 17,
};
}

// Every multiplexer, in a plug-in or in the host. The first slots are the
// sample callback's (encoded samples, ends of stream, side data, errors and
// uncompressed samples arrive through them); the multiplexer's own follow.
// Created with a count of 0 like every framework object.
class IKelixMultiplexer : public ICodecSampleCallback {
public:
    // The object's own IKelixMultiplexer pointer, no reference added.
    virtual IKelixMultiplexer* GetInterface() = 0;
    // Keeps a reference on the parameters and the output until Reset. The
    // lists stay the caller's: each argument is the address of the caller's
    // list pointer, readable from here until Reset (a pointer may hold null).
    virtual std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                                    VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio,
                                    SMPTETRACKLIST** smpte, EXTRATRACKLIST** extra) = 0;
    virtual std::int32_t Begin() = 0;
    // Finishes the output (trailer, last fragments, playlists) through the output.
    virtual std::int32_t End() = 0;
    // Lets go of everything taken since Initialise; a second Reset does no harm.
    virtual std::int32_t Reset() = 0;
};
