/*
 * Resets, copies and merges the side data of a sample. CopyFrom and MergeFrom both go through
 * Take, which reads the source only by its public getters, so any implementation of the interface
 * can serve as source. The one difference is whether members already defined here are kept.
 */
#include "contract/sample_config.h"

namespace SAMPLECONFIG {

void SAMPLECONFIG::Reset() {
    flag1_.Reset();
    flag2_.Reset();
    flag3_.Reset();
    timecode_.Reset();
    userBits_.Reset();
    userData_.Reset();
    data2_.Reset();
    statistics_.Reset();
    time1_.Reset();
    time2_.Reset();
}

bool SAMPLECONFIG::CopyFrom(const ICodecSampleConfig* source) {
    // Copying from itself must stop here, since the Reset below would erase the source before it
    // is read.
    if (source == this) return true;
    Reset();
    if (source != nullptr) Take(*source, false);
    return true;
}

bool SAMPLECONFIG::MergeFrom(const ICodecSampleConfig* source) {
    if (source != nullptr && source != this) Take(*source, true);
    return true;
}

// In slot order, through the source's getters and this object's setters.
void SAMPLECONFIG::Take(const ICodecSampleConfig& source, bool onlyUndefined) {
    // With a timecode here and none of the user bits, a merge keeps the timecode and takes only
    // the user bits.
    auto wanted = [onlyUndefined](const auto& member) {
        return !onlyUndefined || !member.IsDefined();
    };
    // The locals are shared between members of one type; a setter runs only after its getter
    // returned true, so no earlier member's value leaks into the next.
    bool flag = false;
    if (wanted(flag1_) && source.GetSampleFlag1(flag)) SetSampleFlag1(flag);
    if (wanted(flag2_) && source.GetSampleFlag2(flag)) SetSampleFlag2(flag);
    if (wanted(flag3_) && source.GetSampleFlag3(flag)) SetSampleFlag3(flag);
    std::uint32_t u32 = 0;
    if (wanted(timecode_) && source.GetSampleTimecode(u32)) SetSampleTimecode(u32);
    if (wanted(userBits_) && source.GetSampleUserBits(u32)) SetSampleUserBits(u32);
    const void* data = nullptr;
    std::uint64_t length = 0;
    if (wanted(userData_) && source.GetSampleUserData(data, length))
        SetSampleUserData(data, length);
    if (wanted(data2_) && source.GetSampleData2(data, length)) SetSampleData2(data, length);
    if (wanted(statistics_) && source.GetSampleStatistics(data, length))
        SetSampleStatistics(data, length);
    std::int64_t time = 0;
    if (wanted(time1_) && source.GetSampleTime1(time)) SetSampleTime1(time);
    if (wanted(time2_) && source.GetSampleTime2(time)) SetSampleTime2(time);
}

}  // namespace SAMPLECONFIG
