/*
 * Hands out caption records by timecode. Open takes a reference on the callback once the base
 * source is open; GetSampleForTimecode then peeks at the record the base holds and returns, drops
 * or keeps it, depending on how its timecode compares with the wanted one. Open, Close and
 * GetSampleForTimecode share captionLock_, while ReleaseCallback takes no lock itself.
 */
#include "jobengine/scc_source.h"

#include <new>

#include "contract/job_results.h"
#include "contract/sample_callback.h"

namespace {

std::int64_t Bcd(std::uint32_t word, int shift) {
    const std::uint32_t byte = (word >> shift) & 0xFF;
    return static_cast<std::int64_t>((byte >> 4) * 10 + (byte & 0x0F));
}

// A position that orders timecodes of any frame rate below 100 frames.
std::int64_t Position(std::uint32_t word) {
    // Each second spans 100 positions, so 01:02:03:04 becomes 3723 * 100 + 4 = 372304.
    return ((Bcd(word, 24) * 60 + Bcd(word, 16)) * 60 + Bcd(word, 8)) * 100 + Bcd(word, 0);
}

constexpr std::int64_t kDay = 24LL * 3600 * 100;

}  // namespace

SCCSOURCE* SCCSOURCE::Create() {
    return new (std::nothrow) SCCSOURCE();
}

SCCSOURCE::~SCCSOURCE() {
    ReleaseCallback();
}

void SCCSOURCE::ReleaseCallback() {
    if (callback_ != nullptr) callback_->Release();
    callback_ = nullptr;
    captionOpen_ = false;
    endOfCaptions_ = false;
}

std::int32_t SCCSOURCE::Open(const char* url, const char* languages, std::uint32_t timeoutSeconds,
                             IKelixAttributeSet* parameters, IKelixDemultiplexer* demultiplexer,
                             ICodecSampleCallback* callback) {
    QXLibrary::CriticalSectionGuard caption(captionLock_);
    ReleaseCallback();
    std::int32_t result =
        MUDSOURCE::Open(url, languages, timeoutSeconds, parameters, demultiplexer);
    if (result >= 0 && callback == nullptr) result = KelixResult::kRemuxBadSampleCallback;
    if (result >= 0) {
        callback->AddRef();
        callback_ = callback;
        captionOpen_ = true;
        return KelixResult::kOk;
    }
    // A null callback is noticed only after the base has opened, so the failure path has to close
    // the base again.
    MUDSOURCE::Close();
    ReleaseCallback();
    return result;
}

std::int32_t SCCSOURCE::Close() {
    QXLibrary::CriticalSectionGuard caption(captionLock_);
    ReleaseCallback();
    return MUDSOURCE::Close();
}

std::int64_t SCCSOURCE::TimecodeDistance(std::uint32_t wanted, std::uint32_t sample) {
    // Folding takes the shorter way round midnight: wanted 00:00:00:01 against sample 23:59:59:29
    // gives 1 - 8639929 = -8639928, and adding kDay makes it 72, so the sample counts as earlier.
    // Exactly half a day comes out positive.
    std::int64_t distance = (Position(wanted) - Position(sample)) % kDay;
    if (distance > kDay / 2) distance -= kDay;
    if (distance <= -kDay / 2) distance += kDay;
    return distance;
}

KELIX::TYPEDSAMPLE* SCCSOURCE::GetSampleForTimecode(std::uint32_t wanted) {
    QXLibrary::CriticalSectionGuard caption(captionLock_);
    if (!captionOpen_ || endOfCaptions_) return nullptr;
    for (;;) {
        KELIX::TYPEDSAMPLE* sample = PeekHeld();
        // The first null from PeekHeld is final: later calls return null at once until
        // ReleaseCallback, which Open and Close run, resets the flag.
        if (sample == nullptr) {
            endOfCaptions_ = true;
            return nullptr;
        }
        const auto timecode = static_cast<std::uint32_t>(sample->body.start & 0xFFFFFFFF);
        const std::int64_t distance = timecode == wanted ? 0 : TimecodeDistance(wanted, timecode);
        if (distance == 0) {
            Unhold();
            return sample;
        }
        // A later caption waits for its own frame.
        if (distance < 0) return nullptr;
        // An earlier one will never be asked for again.
        Unhold();
        Pair()->PushSecond(sample);
    }
}
