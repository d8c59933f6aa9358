/*
 * Receives the samples, side data and stream ends of the tracks, queues them and drives the
 * assembly of edit units. OnSample queues a sample, lets the first timecode complete the header
 * and then runs the assembly; the file bytes come back through Write, which passes full staging
 * blocks to the output and leaves the last partial one to FlushStaging. The callbacks take lock_,
 * while the helpers they use run with it already held. Two latches stop the work: writeState_ for
 * multiplexing failures and outputFailure_ for a refusing output. ResetCleanUp serves the
 * destructor, Reset and a failed Initialise alike.
 */
#include "plugins/mxf/mux/mxf_multiplexer.h"

#include <cstring>

#include "contract/attribute_set_interface.h"
#include "contract/sample_config.h"
#include "framework/core/time_functions.h"
#include "platform/os/deterministic_run.h"
#include "plugins/mxf/mux/mux_results.h"

namespace MXFMux {

using QXLibrary::CriticalSectionGuard;

// Wraps caption bytes as one ancillary packet: 19 leading bytes followed by the captions. The
// sample count includes the three bytes in front of the data and appears twice, once as the
// packet's count and once as the length of the array that follows. For 6 caption bytes both say 9,
// and the result is 25 bytes long.
std::vector<uint8_t> CaptionAncPacket(const void* captions, uint8_t count) {
    const uint32_t samples = static_cast<uint32_t>(count) + 3;  // DID, SDID, count
    std::vector<uint8_t> packet = {0x00,
                                   0x01,  // one packet
                                   0x00,
                                   0x09,  // line 9
                                   0x01,  // wrapping: frame
                                   0x04,  // 8-bit samples
                                   static_cast<uint8_t>(samples >> 8),
                                   static_cast<uint8_t>(samples),
                                   0x00,
                                   0x00,
                                   static_cast<uint8_t>(samples >> 8),
                                   static_cast<uint8_t>(samples),
                                   0x00,
                                   0x00,
                                   0x00,
                                   0x01,
                                   0x61,
                                   0x01,
                                   count};
    const auto* bytes = static_cast<const uint8_t*>(captions);
    packet.insert(packet.end(), bytes, bytes + count);
    return packet;
}

namespace {

std::int64_t DeterministicClock() {
    return platform::kDeterministicUtcSeconds;
}

}  // namespace

MXFMULTIPLEXER::MXFMULTIPLEXER()
    : runningTimecode_(TK::Timecode::Create()), clock_(&TimeNowUtcSeconds) {
    // A deterministic run writes the same file every time: a fixed creation time and
    // identifiers counted from a fixed seed instead of a random one.
    if (platform::DeterministicRun()) {
        SetClock(&DeterministicClock);
        identifiers_.SeedForDeterministicRun();
    }
}

MXFMULTIPLEXER::~MXFMULTIPLEXER() {
    ResetCleanUp();
    // The queues were emptied above; the pools go with the last buffers.
    videoPool_.Destroy();
    audioPool_.Destroy();
    ancPool_.Destroy();
    timecodePool_.Destroy();
    elementPool_.Destroy();
    pendingBodyPartition_.Destroy();
    headerPartition_.Destroy();
    randomIndexPack_.Destroy();
}

// Empties the queues, releases the parameters and the output, and drops the image, profile and
// indexer. The pointers are set to null after their release, so a repeated call, such as the
// destructor after Reset, releases nothing twice. Bytes still in staging are lost: End must have
// flushed them. The buffer pools stay for the next run.
void MXFMULTIPLEXER::ResetCleanUp() {
    videoQueue_.Clear();
    for (auto& queue : audioQueues_) queue.Clear();
    for (auto& queue : timecodeQueues_) queue.Clear();
    ancQueue_.Clear();
    if (parameters_ != nullptr) parameters_->Release();
    parameters_ = nullptr;
    if (output_ != nullptr) output_->Release();
    output_ = nullptr;
    videoCount_ = audioCount_ = timecodeCount_ = extraCount_ = 0;
    image_.Destroy();
    headerWritten_ = false;
    staging_.Free();
    indexer_.reset();
    profile_.reset();
    initialised_ = 0;
}

// Creates missing pools and fills those without a free buffer, so a second run uses the buffers of
// the first. The table holds references to the members, which is why assigning to entry.pool sets
// the member itself.
void MXFMULTIPLEXER::PreparePools() {
    if (!elementPool_) elementPool_ = MXF::NewBufferPool(kElementBufferSize);
    struct {
        MXF::Ptr<MXF::BufferPool_Impl>& pool;
        uint32_t size;
        size_t count;
    } pools[] = {{videoPool_, kVideoBufferSize, 20},
                 {audioPool_, kAudioBufferSize, 50},
                 {ancPool_, kAncBufferSize, 20},
                 {timecodePool_, kTimecodeBufferSize, 20}};
    for (auto& entry : pools) {
        if (!entry.pool) entry.pool = MXF::NewBufferPool(entry.size);
        if (entry.pool->FreeCount() == 0) FillPool(entry.pool.Get(), entry.count);
    }
}

// Sorts a sample into its queue by type: 1 video, 2 audio, 3 timecode. Samples of other types or
// of tracks outside the limits are dropped and reported as success; only a failed push is an
// error.
int32_t MXFMULTIPLEXER::QueueSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                    std::int64_t end, const void* data, std::uint64_t length) {
    bool queued = true;
    switch (type) {
        case 1:
            // The alpha (matte) picture is not carried in the file.
            if (alpha_ && static_cast<int32_t>(index) == alphaIndex_) return 0;
            queued = videoQueue_.Push(start, end, data, length, videoPool_.Get());
            // Counts accepted pictures only, because WriteFooter states this number as the final
            // duration.
            if (queued) ++videoSamples_;
            break;
        case 2:
            if (index >= kMaxSoundTracks) return 0;
            queued = audioQueues_[index].Push(start, end, data, length, audioPool_.Get());
            break;
        case 3:
            if (static_cast<int32_t>(index) >= timecodeCount_) return 0;
            queued = timecodeQueues_[index].Push(start, end, data, length, timecodePool_.Get());
            break;
        default:
            return 0;
    }
    return queued ? 0 : KelixResult::kMultiplexerOutOfMemory;
}

// The steps run in this order because each needs the one before: the sample must be queued before
// assembly can use it, and a first timecode must complete the header before edit units follow. A
// failure in one step skips the rest.
std::int32_t MXFMULTIPLEXER::OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                      std::int64_t end, const void* data, std::uint64_t length) {
    CriticalSectionGuard guard(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    // A latched failure is reported, not swallowed: the sink stops the
    // export instead of finishing a damaged file as a success.
    if (writeState_ != 0) return FailureCode();
    int32_t state = QueueSample(type, index, start, end, data, length);
    // Applies between Begin, which builds the header partition, and the writing of the header.
    if (state == 0 && type == 3 && headerPartition_ && !headerWritten_)
        state = OnFirstTimecode(index, data, length);
    if (state == 0)
        state = assembler_ != nullptr ? assembler_->Assemble(*this, false) : AssembleEditUnits();
    // Latches the failure for later calls, unless a deeper step has already recorded a more
    // specific state.
    if (state != 0 && writeState_ == 0) writeState_ = state;
    if (writeState_ != 0) return FailureCode();
    if (outputFailure_ != 0) return outputResult_;
    return 0;
}

// Counts ended streams and starts draining when the number from Initialise is reached.
void MXFMULTIPLEXER::OnEndOfStream(std::uint32_t type, std::uint32_t index) {
    CriticalSectionGuard guard(lock_);
    // The alpha track is not among the expected ends, so its own end must not
    // count either, or draining would start before the last real track ends.
    if (alpha_ && type == 1 && static_cast<int32_t>(index) == alphaIndex_) return;
    ++endedStreams_;
    if (type == 1) videoEnded_ = 1;
    if (endedStreams_ == expectedEnds_) draining_ = 1;
}

// Turns the caption bytes of a sample into an ancillary packet and queues it with the sample's
// times. Side data without captions is accepted and ignored, since it is optional.
std::int32_t MXFMULTIPLEXER::OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                        std::int64_t end, ICodecSampleConfig* sideData) {
    // The lock is taken although the sink passes side data without its own:
    // OnSample takes packets off the same queue from another thread.
    CriticalSectionGuard guard(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    if (alpha_ && type == 1 && static_cast<int32_t>(index) == alphaIndex_) return 0;
    if (sideData == nullptr) return 0;
    const void* captions = nullptr;
    std::uint64_t count = 0;
    if (!sideData->GetSampleData2(captions, count) || captions == nullptr) return 0;
    // The range is checked before the count is narrowed to 8 bits below; an oversized block is
    // left out whole, not cut.
    if (count == 0 || count > kMaxCaptionBytes) return 0;
    const std::vector<uint8_t> packet = CaptionAncPacket(captions, static_cast<uint8_t>(count));
    ancQueue_.Push(start, end, packet.data(), packet.size(), ancPool_.Get());
    return 0;
}

void MXFMULTIPLEXER::OnError(std::int32_t code) {
    CriticalSectionGuard guard(lock_);
    // There is no output before Initialise or after Reset, and the error is then dropped.
    if (output_ != nullptr) output_->OnError(code);
}

std::int32_t MXFMULTIPLEXER::Reset() {
    CriticalSectionGuard guard(lock_);
    ResetCleanUp();
    return KelixResult::kOk;
}

// Collects bytes into blocks of OutputStaging::kSize and hands over each full one. With 100 bytes
// free and 250 to write, the first pass takes 100 and sends the block, and the second stages the
// other 150. After an output failure every further call returns false.
bool MXFMULTIPLEXER::Write(const void* bytes, int32_t count) {
    if (outputFailure_ != 0) return false;
    if (count < 0 || (bytes == nullptr && count > 0) || output_ == nullptr ||
        !staging_.IsAllocated())
        return false;
    const auto* cursor = static_cast<const uint8_t*>(bytes);
    uint32_t left = static_cast<uint32_t>(count);
    while (left > 0) {
        const uint32_t taken = staging_.Append(cursor, left);
        cursor += taken;
        left -= taken;
        // Counts bytes as they are staged, not as they are delivered, so partition offsets are
        // right although part of the file is still in memory.
        writePosition_ += taken;
        if (!staging_.IsFull()) continue;
        outputResult_ = output_->OnSample(KelixOutputRequest::kWrite, 0, 0, 0, staging_.Data(),
                                          OutputStaging::kSize);
        // The block is emptied even if the output refused it; the latch set below stops further
        // writing.
        staging_.Clear();
        if (outputResult_ < 0) {
            outputFailure_ = 5;
            return false;
        }
    }
    return true;
}

// Sends the last, partly filled block. An earlier output failure is returned again without another
// attempt, an empty block counts as success, and positive results are reported as 0.
int32_t MXFMULTIPLEXER::FlushStaging() {
    if (outputFailure_ != 0) return outputResult_;
    if (output_ == nullptr || staging_.Filled() == 0) return 0;
    outputResult_ =
        output_->OnSample(KelixOutputRequest::kWrite, 0, 0, 0, staging_.Data(), staging_.Filled());
    staging_.Clear();
    if (outputResult_ < 0) outputFailure_ = 5;
    return outputResult_ < 0 ? outputResult_ : 0;
}

}  // namespace MXFMux
