/*
 * Reads a whole input file into memory and feeds it, record by record, to a pair of sample queues
 * from a thread of its own. Open has the derived class's Load take in the file before that thread
 * starts, so Load and Next share their data and position without a lock. The thread pops an empty
 * record from the second side of the pair, has Next fill it and pushes it to the first side. Close
 * signals the thread through the atomic stop_ and joins it; it must run before the derived part is
 * destroyed, since Next is virtual and uses its members.
 */
#include "testing/plugins/test_demultiplexers.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "contract/codec_enums.h"
#include "contract/smpte_config.h"
#include "contract/source_results.h"
#include "contract/video_config.h"
#include "framework/core/result_codes.h"

namespace testplugins {

namespace {

// Inputs of the tests are small; anything larger is refused.
constexpr std::uint64_t kMaxFileBytes = 256ULL << 20;

bool ReadWhole(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    // tellg gives -1 when the seek failed, which the check below refuses before the value can
    // become a huge size.
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes) return false;
    in.seekg(0);
    bytes->resize(static_cast<std::size_t>(size));
    in.read(bytes->data(), size);
    return static_cast<bool>(in);
}

}  // namespace

DEMULTIPLEXERBASE::~DEMULTIPLEXERBASE() {
    Close();
}

std::int32_t DEMULTIPLEXERBASE::Open(const char* url, IKelixAttributeSet*,
                                     IKelixTypedSampleQueuePair* pair) {
    // A second Open first ends the earlier thread and gives back its pair, so Load never changes
    // data that a running Next reads.
    Close();
    if (url == nullptr || pair == nullptr) return KelixResult::kSocketOpenFailed;
    std::string path = url;
    if (path.rfind("file://", 0) == 0) path.erase(0, 7);
    std::string tracks;
    const std::size_t fragment = path.find("#tracks=");
    if (fragment != std::string::npos) {
        tracks = path.substr(fragment + 8);
        path.erase(fragment);
    }
    std::string bytes;
    if (!ReadWhole(path, &bytes)) return KelixResult::kSocketOpenFailed;
    const std::int32_t loaded = Load(path, bytes);
    if (loaded < 0) return loaded;
    // Load has just built the default tracks, so the replacement text has to be applied after it.
    if (!tracks.empty() && !audio_.SetTracksText(tracks.c_str()))
        return KelixResult::kGenericFailed;
    pair->AddRef();
    pair_ = pair;
    // The Close at the top left stop_ true; unless it is cleared before the thread begins, Fill
    // returns at once.
    stop_ = false;
    if (!thread_.Begin(&DEMULTIPLEXERBASE::Run, this)) {
        Close();
        return KelixResult::kGenericFailed;
    }
    return KelixResult::kOk;
}

void DEMULTIPLEXERBASE::Close() {
    stop_ = true;
    // The thread uses pair_ until it ends, so the join comes before the release.
    if (thread_.IsHeld()) thread_.Join();
    if (pair_ != nullptr) pair_->Release();
    pair_ = nullptr;
}

void DEMULTIPLEXERBASE::Run(void* self) {
    static_cast<DEMULTIPLEXERBASE*>(self)->Fill();
}

void DEMULTIPLEXERBASE::Fill() {
    for (;;) {
        // Empty records come back as the engine is done with them; waiting
        // here polls, so the pair's own time-out stays the engine's.
        KELIX::TYPEDSAMPLE* record = nullptr;
        while (record == nullptr) {
            if (stop_) return;
            record = pair_->PopSecond();
            if (record == nullptr) platform::SleepMilliseconds(2);
        }
        if (!Next(record)) {
            // This record was taken but not filled, so it goes back among the empty ones before
            // Stop marks the end of the input. A stop request takes the other way out, without
            // stopping the pair.
            pair_->PushSecond(record);
            pair_->Stop();
            return;
        }
        pair_->PushFirst(record);
    }
}

std::int32_t DEMULTIPLEXERBASE::GetVideo(std::int32_t* type, std::int32_t* frameRate,
                                         ICodecVideoConfig* config) {
    if (type != nullptr) *type = 0;
    if (frameRate != nullptr) *frameRate = 0;
    if (config != nullptr) config->Reset();
    return KelixResult::kOk;
}

std::int32_t DEMULTIPLEXERBASE::GetAudio(std::int32_t* type, std::int32_t* sampleRate,
                                         ICodecAudioConfig* config) {
    // A caption input leaves type and rate at 0, since only the WAV Load sets them.
    if (type != nullptr) *type = audioType_;
    if (sampleRate != nullptr) *sampleRate = sampleRate_;
    if (config != nullptr && !config->CopyFrom(&audio_, nullptr))
        return KelixResult::kGenericFailed;
    return KelixResult::kOk;
}

std::int32_t DEMULTIPLEXERBASE::GetSmpte(std::int32_t* type, ICodecSmpteConfig* config) {
    if (type != nullptr) *type = 0;
    if (config != nullptr) config->Reset();
    return KelixResult::kOk;
}

std::int32_t DEMULTIPLEXERBASE::GetExtra(std::int32_t* type) {
    if (type != nullptr) *type = extraType_;
    return KelixResult::kOk;
}

std::int32_t WAVDEMULTIPLEXER::Load(const std::string& path, const std::string& bytes) {
    if (!ReadPcmFile(path, bytes, &file_)) return KelixResult::kRemuxBadWavFormat;
    // Next copies samples out of this buffer for the whole run, while the caller's string is gone
    // once Open returns.
    bytes_ = bytes;
    frame_ = 0;
    audioType_ = file_.audioType;
    sampleRate_ = file_.sampleRate;
    audio_ = AUDIOCONFIG();
    audio_.SetStreamChannels(file_.channels);
    audio_.SetSampleRate(file_.sampleRate);
    // One track of every channel.
    auto* track = new AUDIOTRACK();
    for (std::int32_t c = 0; c < file_.channels; ++c)
        track->AddChannel(static_cast<std::uint32_t>(c));
    if (!audio_.AddTrack(track)) return KelixResult::kGenericFailed;
    return KelixResult::kOk;
}

bool WAVDEMULTIPLEXER::Next(KELIX::TYPEDSAMPLE* record) {
    const std::uint64_t frameBytes =
        file_.bytesPerSample * static_cast<std::uint64_t>(file_.channels);
    // The divisions in this method need a nonzero channel count, sample size and rate from Load.
    const std::uint64_t frames = file_.dataLength / frameBytes;
    if (frame_ >= frames) return false;
    const std::uint64_t count = std::min(kFramesPerRecord, frames - frame_);
    const auto rate = static_cast<std::uint64_t>(file_.sampleRate);
    // Times are in units of 100 ns and come from the absolute frame number, so rounding never adds
    // up. At 48000 Hz the first 1000 frames give 0 to 208332 and the next record starts at 208333:
    // the end is inclusive and leaves no gap.
    const auto start = static_cast<std::int64_t>(frame_ * 10000000 / rate);
    const auto next = static_cast<std::int64_t>((frame_ + count) * 10000000 / rate);
    record->Set(CODEC::MEDIATYPE_AUDIO, 0, start, next - 1, true);
    char* payload = record->body.payload.SetCount(static_cast<std::size_t>(count * frameBytes));
    if (payload == nullptr) {
        SetError(KelixResult::kGenericFailed);
        return false;
    }
    std::memcpy(payload, bytes_.data() + file_.dataOffset + frame_ * frameBytes,
                count * frameBytes);
    frame_ += count;
    return true;
}

std::int32_t SCCDEMULTIPLEXER::Load(const std::string&, const std::string& bytes) {
    lines_.clear();
    line_ = 0;
    int bad = 0;
    // A malformed line ends the captions there; the failure is latched for
    // the end of the job.
    if (!ReadSccText(bytes, &lines_, &bad)) SetError(KelixResult::kGenericFailed);
    // Any type but 0 says that the input has extra data.
    extraType_ = CODEC::EXTRATYPE_NULL;
    // Open succeeds even after a malformed line, so the captions before it are still delivered.
    return KelixResult::kOk;
}

bool SCCDEMULTIPLEXER::Next(KELIX::TYPEDSAMPLE* record) {
    if (line_ >= lines_.size()) return false;
    const CaptionLine& caption = lines_[line_++];
    // Both times carry the packed BCD timecode, not a count of time units: 01:02:03:04 is passed
    // as 0x01020304.
    record->Set(CODEC::MEDIATYPE_EXTRA, 0, caption.timecode, caption.timecode, true);
    const std::size_t size = caption.bytes.size();
    char* payload = record->body.payload.SetCount(size);
    // A line with a timecode and no byte pairs is a valid, empty caption, so a null payload is a
    // failure only when there are bytes to copy.
    if (payload == nullptr && size > 0) {
        SetError(KelixResult::kGenericFailed);
        return false;
    }
    if (size > 0) std::memcpy(payload, caption.bytes.data(), size);
    return true;
}

}  // namespace testplugins
