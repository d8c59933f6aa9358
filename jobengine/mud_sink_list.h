#pragma once

#include <cstdint>

#include "jobengine/entry_list.h"
#include "jobengine/mud_sink.h"

// The job engine's sinks, fed together: every to-all operation visits the
// sinks in the order added (up to the first empty entry), whatever the
// earlier ones answered, and returns the first negative result, else the last
// sink's (0 for no sink).
class MUDSINKLIST : public KELIX::ENTRYLIST<MUDSINK> {
public:
    std::int32_t AddVideoTrack(std::int32_t index, std::int32_t codedType, std::int32_t sourceType,
                               std::int32_t frameRate, ICodecVideoConfig* config);
    std::int32_t AddAudioTrack(std::int32_t index, std::int32_t codedType, std::int32_t sourceType,
                               ICodecAudioConfig* config, ICodecAudioTrack* channels,
                               std::int32_t trackMode, std::uint8_t trackFlag);
    std::int32_t AddSmpteTrack(std::int32_t index, ICodecSmpteConfig* config);
    std::int32_t AddExtraTrack(std::int32_t index);
    std::int32_t Start(std::int32_t videoType, std::int32_t audioType, std::int32_t smpteType,
                       std::int32_t extraType);
    std::int32_t PutSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                           std::int64_t end, const void* data, std::uint64_t length);
    std::int32_t PutVideoFrame(std::uint32_t type, std::uint32_t index, std::int64_t start,
                               std::int64_t end, const void* picture, std::uint64_t length,
                               ICodecSampleConfig* sideData);
    std::int32_t OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                             std::int64_t end, const void* data, std::uint64_t length,
                             std::uint64_t argument);
    std::int32_t Stop();
    // Each sink's Abandon, before Stop.
    void Abandon();
    // Each sink under its own main lock; always 0.
    std::int32_t ReleaseAll();
    std::int32_t TakeError();

private:
    template <class Operation>
    std::int32_t ToAll(Operation operation);
};
