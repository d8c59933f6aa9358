/*
 * Passes every call on to the sinks in the list, so a caller can treat several outputs as one.
 * Each method wraps its arguments in a small lambda and gives it to ToAll, which walks the list
 * and folds the answers into one code. Abandon and ReleaseAll drop that code. The list takes no
 * lock of its own here.
 */
#include "jobengine/mud_sink_list.h"

// Keeps two values: the latest answer and the first negative one. Answers 0, -5, -7, 3 give -5,
// while 0, 2, 1 give 1.
template <class Operation>
std::int32_t MUDSINKLIST::ToAll(Operation operation) {
    std::int32_t result = 0;
    std::int32_t failure = 0;
    for (std::size_t i = 0; i < GetCount(); ++i) {
        MUDSINK* sink = GetAt(i);
        if (sink == nullptr) break;
        result = operation(*sink);
        // Only negative codes are stored, so 0 in failure means that no sink has failed yet and a
        // later failure can't replace the first.
        if (result < 0 && failure == 0) failure = result;
    }
    return failure < 0 ? failure : result;
}

std::int32_t MUDSINKLIST::AddVideoTrack(std::int32_t index, std::int32_t codedType,
                                        std::int32_t sourceType, std::int32_t frameRate,
                                        ICodecVideoConfig* config) {
    // Capturing by reference is enough because ToAll runs the lambda before it returns. All sinks
    // get the same config pointer.
    return ToAll([&](MUDSINK& s) {
        return s.AddVideoTrack(index, codedType, sourceType, frameRate, config);
    });
}

std::int32_t MUDSINKLIST::AddAudioTrack(std::int32_t index, std::int32_t codedType,
                                        std::int32_t sourceType, ICodecAudioConfig* config,
                                        ICodecAudioTrack* channels, std::int32_t trackMode,
                                        std::uint8_t trackFlag) {
    return ToAll([&](MUDSINK& s) {
        return s.AddAudioTrack(index, codedType, sourceType, config, channels, trackMode,
                               trackFlag);
    });
}

std::int32_t MUDSINKLIST::AddSmpteTrack(std::int32_t index, ICodecSmpteConfig* config) {
    return ToAll([&](MUDSINK& s) { return s.AddSmpteTrack(index, config); });
}

std::int32_t MUDSINKLIST::AddExtraTrack(std::int32_t index) {
    return ToAll([&](MUDSINK& s) { return s.AddExtraTrack(index); });
}

std::int32_t MUDSINKLIST::Start(std::int32_t videoType, std::int32_t audioType,
                                std::int32_t smpteType, std::int32_t extraType) {
    return ToAll([&](MUDSINK& s) { return s.Start(videoType, audioType, smpteType, extraType); });
}

std::int32_t MUDSINKLIST::PutSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                    std::int64_t end, const void* data, std::uint64_t length) {
    // Every sink reads the same buffer, so data must stay valid until the last one has answered.
    return ToAll([&](MUDSINK& s) { return s.PutSample(type, index, start, end, data, length); });
}

std::int32_t MUDSINKLIST::PutVideoFrame(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                        std::int64_t end, const void* picture, std::uint64_t length,
                                        ICodecSampleConfig* sideData) {
    return ToAll([&](MUDSINK& s) {
        return s.PutVideoFrame(type, index, start, end, picture, length, sideData);
    });
}

std::int32_t MUDSINKLIST::OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                      std::int64_t end, const void* data, std::uint64_t length,
                                      std::uint64_t argument) {
    return ToAll(
        [&](MUDSINK& s) { return s.OnRawSample(type, index, start, end, data, length, argument); });
}

std::int32_t MUDSINKLIST::Stop() {
    return ToAll([](MUDSINK& s) { return s.Stop(); });
}

void MUDSINKLIST::Abandon() {
    // ToAll needs a number from each call, so the lambda supplies a 0 that is then ignored.
    ToAll([](MUDSINK& s) {
        s.Abandon();
        return 0;
    });
}

std::int32_t MUDSINKLIST::ReleaseAll() {
    ToAll([](MUDSINK& s) {
        // The guard ends with the lambda, so one sink's lock is let go before the next one's is
        // taken.
        QXLibrary::CriticalSectionGuard hold(s.MainLock());
        s.ReleaseAll();
        return 0;
    });
    return 0;
}

std::int32_t MUDSINKLIST::TakeError() {
    // All the sinks are asked even after one reports an error, but only the first negative code
    // reaches the caller.
    return ToAll([](MUDSINK& s) { return s.TakeError(); });
}
