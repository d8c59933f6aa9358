#pragma once

#include <cstdint>

#include "jobengine/mud_source.h"

class ICodecSampleCallback;

// A source of closed captions: each record's start holds its caption's
// timecode as a BCD word (hours, minutes, seconds, frames from the most
// significant byte down). GetSampleForTimecode returns the record for a
// wanted timecode, dropping earlier captions and holding later ones.
class SCCSOURCE : public MUDSOURCE {
public:
    static SCCSOURCE* Create();
    ~SCCSOURCE() override;

    std::int32_t Open(const char* url, const char* languages, std::uint32_t timeoutSeconds,
                      IKelixAttributeSet* parameters, IKelixDemultiplexer* demultiplexer,
                      ICodecSampleCallback* callback);
    std::int32_t Close();
    void ReleaseCallback();

    // The caption for the wanted BCD timecode, or null (a later caption
    // stays held for its own frame). The caller gives the record back.
    KELIX::TYPEDSAMPLE* GetSampleForTimecode(std::uint32_t wanted);

    // Wanted minus sample, in 1/100 s steps of a day of 24 hours folded into
    // -12 h .. +12 h (so captions just before midnight precede those after).
    static std::int64_t TimecodeDistance(std::uint32_t wanted, std::uint32_t sample);

private:
    SCCSOURCE() = default;

    QXLibrary::CriticalSection captionLock_;
    bool captionOpen_ = false;
    ICodecSampleCallback* callback_ = nullptr;
    bool endOfCaptions_ = false;
};
