// Edit units (content packages) out of the queued samples: one per video
// sample, with the audio that ends within it (that begins within it where a
// coded sound frame outlasts an edit unit), the timecode, the caption packet
// that is due, and the system item of the profile.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "contract/codec_enums.h"
#include "formats/mxf/avc_picture_order.h"
#include "formats/mxf/edit_unit.h"
#include "formats/mxf/filler.h"
#include "formats/mxf/indexer.h"
#include "formats/mxf/labels.h"
#include "plugins/mxf/mux/mux_results.h"
#include "plugins/mxf/mux/mxf_multiplexer.h"

namespace MXFMux {

using namespace MXF;

namespace {

constexpr int64_t kTicksPerSecond = 10000000;  // 100 ns units
constexpr int32_t kAncElementKind = 96;
constexpr int32_t kMaxDeltas = 31;
constexpr uint8_t kSystemPackRate = 7;
constexpr uint8_t kSystemPackBitmap = 0x5c;  // label, user stamp, picture, sound
constexpr uint8_t kEditUnitCodingFailed = 3;
constexpr uint8_t kPartitionNotWritten = 5;
constexpr uint8_t kInputRefused = 6;

// Count, type and number of an element key: the last three bytes of the
// track number.
uint8_t KeyByte(uint32_t trackNumber, int shift) {
    return static_cast<uint8_t>(trackNumber >> shift);
}

// The audio samples between the audio's start and the edit unit's start,
// rounded half up, held in 16 bits.
int16_t AudioOffset(int64_t sampleRate, int64_t editStart, int64_t audioStart) {
    const int64_t offset = (sampleRate * (editStart - audioStart) + 5000000) / kTicksPerSecond;
    return static_cast<int16_t>(std::clamp<int64_t>(offset, INT16_MIN, INT16_MAX));
}

void AddKagFill(ContainerItem* unit, int32_t kag) {
    if (kag > 0) AddFiller(unit, kag);
}

}  // namespace

int64_t AlignedOffset(int64_t numerator, int64_t denominator, int64_t start, int64_t offset) {
    const int64_t x = start + offset;
    const int64_t frames = (numerator * x / (denominator * 10000) + 500) / 1000;
    const int64_t grid = frames * denominator * kTicksPerSecond / numerator;
    return grid == x ? offset : grid - start;
}

void MXFMULTIPLEXER::AddElementBytes(EssenceElement_Impl* element, const QueuedSample& sample,
                                     int32_t swapBytes) {
    if (swapBytes <= 1) {
        for (const auto& buffer : sample.chain)
            AppendElementBytes(element, buffer->GetData(), buffer->GetLength());
        return;
    }
    AddElementBytes(element, sample.Bytes(), swapBytes);
}

void MXFMULTIPLEXER::AddElementBytes(EssenceElement_Impl* element, std::vector<uint8_t> bytes,
                                     int32_t swapBytes) {
    // Big-endian PCM: the AES3 and BWF labels say little-endian samples.
    if (swapBytes > 1) {
        const size_t width = static_cast<size_t>(swapBytes);
        for (size_t at = 0; at + width <= bytes.size(); at += width)
            std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + width));
    }
    AppendElementBytes(element, bytes.data(), bytes.size());
}

void MXFMULTIPLEXER::AppendElementBytes(EssenceElement_Impl* element, const uint8_t* bytes,
                                        uint64_t count) {
    while (count > 0) {
        Ptr<Buffer_Impl> buffer = elementPool_->GetBuffer();
        if (!buffer) return;
        const uint32_t taken = buffer->Append(
            bytes, static_cast<uint32_t>(std::min<uint64_t>(count, kElementBufferSize)));
        element->AddBuffer(buffer->GetInBuffer());
        bytes += taken;
        count -= taken;
    }
}

int64_t MXFMULTIPLEXER::PcmFrameBytes(int32_t track) const {
    const auto& t = soundTracks_.tracks[track];
    return static_cast<int64_t>(t.channelCount) * ((t.quantizationBits + 7) / 8);
}

void MXFMULTIPLEXER::DropLeadingSound(int64_t editStart) {
    for (int32_t i = 0; i < audioCount_ && i < kMaxSoundTracks; ++i) {
        SampleQueue& queue = audioQueues_[i];
        while (!queue.Empty() && queue.Front().start + queue.Front().duration <= editStart)
            queue.PopFront();
    }
}

bool MXFMULTIPLEXER::PcmSharedByTime() const {
    // Frame-wrapped PCM is one element per edit unit of the samples due by
    // its end (RP 2027's BWF, DV100's and MPEG-2's AES3): a reader times
    // each element by its content package, so packets of the input's own
    // length would put the sound early or late by up to a packet.
    return profile_->soundFrameSamples == 0;
}

bool MXFMULTIPLEXER::SoundFramesOutlastEditUnits(int32_t track) const {
    const auto& t = soundTracks_.tracks[track];
    const int64_t frame = profile_->soundFrameSamples;
    return frame > 0 && t.sampleRateNumerator > 0 && t.sampleRateDenominator > 0 &&
           frame * flywheel_.editRateNumerator * t.sampleRateDenominator >
               static_cast<int64_t>(t.sampleRateNumerator) * flywheel_.editRateDenominator;
}

bool MXFMULTIPLEXER::BeginsAtOrAfter(int64_t soundStart, int64_t time, int64_t rate) {
    // Compared in whole samples, so a frame that starts on an edit unit's
    // boundary goes to the edit unit it opens whatever the 100 ns rounding.
    const int64_t first = (soundStart * rate + kTicksPerSecond / 2) / kTicksPerSecond;
    return first * kTicksPerSecond >= time * rate;
}

bool MXFMULTIPLEXER::LastPicture() const {
    return videoEnded_ && videoQueue_.Size() == 1;
}

bool MXFMULTIPLEXER::ReadyForEditUnit(int64_t editStart, int64_t editEnd, int64_t taken[]) {
    bool ready = true;
    // The last picture of a finished file takes the sound that runs past it
    // (the end of the last coded frame), so no sample sent is left out.
    const bool last = LastPicture() && (draining_ || ending_);
    for (int32_t i = 0; i < audioCount_ && i < kMaxSoundTracks; ++i) {
        SampleQueue& queue = audioQueues_[i];
        taken[i] = 0;
        silence_[i] = 0;
        audioOffsets_[i] = 0;
        bool trackReady = false;
        const int64_t frameBytes = PcmFrameBytes(i);
        const int64_t rate = soundTracks_.tracks[i].sampleRateNumerator;
        if (PcmSharedByTime() && frameBytes > 0 && rate > 0) {
            // The PCM due by the edit unit's end (taken in bytes), whatever
            // blocks the sound came in.
            const int64_t from = firstEditUnitWritten_ ? firstEditStart_ : editStart;
            const int64_t due = ((editEnd - from) * rate + kTicksPerSecond / 2) / kTicksPerSecond -
                                soundWritten_[i];
            const auto queued = static_cast<int64_t>(queue.QueuedBytes());
            trackReady = queued >= due * frameBytes;
            taken[i] = std::max<int64_t>(0, std::min(due * frameBytes, queued));
            // Every stream has ended: where the index states one size for
            // every edit unit, sound that ended before the pictures is made
            // up with silence to what is due, so the last edit units keep
            // that size.
            if (!trackReady && (draining_ || ending_) && indexer_ &&
                indexer_->ConstantEditUnits())
                silence_[i] = due * frameBytes - taken[i];
            if (taken[i] > 0) {
                const QueuedSample& front = queue.Front();
                const auto skipped = static_cast<int64_t>(front.consumed) / frameBytes;
                audioOffsets_[i] =
                    AudioOffset(rate, editStart, front.start + skipped * kTicksPerSecond / rate);
            }
            ready = ready && trackReady;
            continue;
        } else if (profile_->oneSamplePerEditUnit) {
            trackReady = !queue.Empty();
            taken[i] = trackReady ? 1 : 0;
        } else if (last) {
            taken[i] = static_cast<int64_t>(queue.Size());
        } else if (SoundFramesOutlastEditUnits(i)) {
            // Each content package takes the frames that begin in its edit
            // unit, so the first one holds sound and a reader that times an
            // element by its content package puts it where it begins.
            queue.ForEach([&](const QueuedSample& sample) {
                if (BeginsAtOrAfter(sample.start, editEnd, rate)) {
                    trackReady = true;
                    return false;
                }
                ++taken[i];
                return true;
            });
        } else {
            queue.ForEach([&](const QueuedSample& sample) {
                if (sample.start + sample.duration > editEnd) {
                    trackReady = true;
                    return false;
                }
                ++taken[i];
                return true;
            });
        }
        if (taken[i] > 0)
            audioOffsets_[i] = AudioOffset(soundTracks_.tracks[i].sampleRateNumerator, editStart,
                                           queue.Front().start);
        ready = ready && trackReady;
    }
    for (int32_t i = 0; i < timecodeCount_ && i < kMaxTimecodeTracks; ++i)
        ready = ready && !timecodeQueues_[i].Empty();
    return ready;
}

void MXFMULTIPLEXER::AddSystemItem(EditUnit_Impl* unit) {
    if (profile_->systemMetadataPack) {
        Ptr<SysMetaPack_Impl> pack = unit->AddSysMetaPack(
            kSystemPackRate, 0, 0, static_cast<uint16_t>(continuityCounter_ & 0xff));
        ++continuityCounter_;
        pack->SetBitmap(kSystemPackBitmap);
        pack->SetPackLabel(Labels::kContainerMultipleWrappings);
        uint8_t stamp[17] = {0x81};
        if (runningTimecode_.IsValid()) {
            stamp[1] = static_cast<uint8_t>(runningTimecode_.GetFramesBCD() |
                                            (runningTimecode_.IsDropFrame() ? 0x40 : 0));
            stamp[2] = runningTimecode_.GetSecondsBCD();
            stamp[3] = runningTimecode_.GetMinutesBCD();
            stamp[4] = runningTimecode_.GetHoursBCD();
        } else {
            stamp[4] = 0x25;  // no time of day
        }
        pack->SetUserStamp(stamp);
        runningTimecode_.Increment();
    } else {
        Ptr<SysMetaSet_Impl> set =
            unit->AddSysMetaSet(SysMetaSet_Impl::TagForKind(1), 2, 2, 0, 20, 2);
        Ptr<BatchArray_Impl> array;
        for (int32_t i = 0; i < timecodeCount_ && i < kMaxTimecodeTracks; ++i) {
            SampleQueue& queue = timecodeQueues_[i];
            if (queue.Empty()) continue;
            if (!array) array = AddTimecodeArray(set.Get());
            const std::vector<uint8_t> bcd = queue.Front().Bytes();
            queue.PopFront();
            if (bcd.size() < 4) continue;
            auto value = [](uint8_t b) { return static_cast<uint32_t>((b >> 4) * 10 + (b & 15)); };
            TK::BasicTimeCode time;
            time.SetRate(timecodeTrack_.timecodeBase, runningTimecode_.IsDropFrame());
            time.SetFromHMSF(value(bcd[0]), value(bcd[1]), value(bcd[2]), value(bcd[3]),
                             TK::BasicTimeCode::kTakeAsIs);
            array->AddChild(Make<Timecode_Impl>(&kZeroLabel, -1, time));
        }
    }
    AddKagFill(unit, profile_->kag);
}

void MXFMULTIPLEXER::AddSoundElements(EditUnit_Impl* unit, const int64_t taken[]) {
    if (std::any_of(silence_, silence_ + std::min(audioCount_, kMaxSoundTracks),
                    [](int64_t bytes) { return bytes > 0; }))
        ++silencedEditUnits_;
    for (int32_t i = 0; i < audioCount_ && i < kMaxSoundTracks; ++i) {
        // Where no coded frame begins in the edit unit (an AAC frame outlasts
        // a 50p one), an access unit without sound keeps one element per track
        // in every content package: readers that time an element by its
        // content package lose their place without it, and an empty element
        // is a packet that decoders refuse.
        const bool soundless = taken[i] == 0 && silence_[i] == 0;
        if (soundless && !(SoundFramesOutlastEditUnits(i) && KnowsAdtsHeader(i))) continue;
        const uint32_t number = soundTracks_.tracks[i].trackNumber;
        Ptr<EssenceElement_Impl> element =
            profile_->fixedSoundLength
                ? unit->AddEssenceElementWithLengthSize(
                      profile_->soundLengthSize, profile_->soundElementTag, KeyByte(number, 16),
                      KeyByte(number, 8), KeyByte(number, 0))
                : unit->AddEssenceElement(profile_->soundElementTag, KeyByte(number, 16),
                                          KeyByte(number, 8), KeyByte(number, 0));
        if (soundless) {
            AddSoundlessUnit(element.Get(), i);
            AddKagFill(unit, profile_->kag);
            continue;
        }
        const int64_t frameBytes = PcmFrameBytes(i);
        if (PcmSharedByTime() && frameBytes > 0 && soundTracks_.tracks[i].sampleRateNumerator > 0) {
            std::vector<uint8_t> bytes = audioQueues_[i].TakeBytes(static_cast<uint64_t>(taken[i]));
            // Zero is silence in the signed PCM these profiles carry.
            bytes.resize(bytes.size() + static_cast<size_t>(silence_[i]), 0);
            silenceWritten_[i] += silence_[i] / frameBytes;
            soundWritten_[i] += static_cast<int64_t>(bytes.size()) / frameBytes;
            AddElementBytes(element.Get(), std::move(bytes), audioSwapBytes_);
        } else {
            for (int64_t n = 0; n < taken[i]; ++n) {
                if (!adtsHeaderKnown_[i] && SoundFramesOutlastEditUnits(i))
                    NoteAdtsHeader(i, audioQueues_[i].Front());
                AddElementBytes(element.Get(), audioQueues_[i].Front(), audioSwapBytes_);
                audioQueues_[i].PopFront();
            }
        }
        AddKagFill(unit, profile_->kag);
    }
}

void MXFMULTIPLEXER::NoteAdtsHeader(int32_t track, const QueuedSample& sample) {
    uint8_t header[kAdtsHeaderBytes];
    size_t have = 0;
    for (const auto& buffer : sample.chain) {
        const uint32_t n =
            std::min<uint32_t>(buffer->GetLength(), static_cast<uint32_t>(kAdtsHeaderBytes - have));
        std::copy_n(buffer->GetData(), n, header + have);
        have += n;
        if (have == kAdtsHeaderBytes) break;
    }
    if (have < kAdtsHeaderBytes || header[0] != 0xFF || (header[1] & 0xF6) != 0xF0) return;
    std::copy_n(header, kAdtsHeaderBytes, adtsHeaders_[track]);
    adtsHeaderKnown_[track] = true;
}

bool MXFMULTIPLEXER::KnowsAdtsHeader(int32_t track) {
    // Before the track's first frame is written: the header of the next one.
    if (!adtsHeaderKnown_[track] && !audioQueues_[track].Empty())
        NoteAdtsHeader(track, audioQueues_[track].Front());
    return adtsHeaderKnown_[track];
}

void MXFMULTIPLEXER::AddSoundlessUnit(EssenceElement_Impl* element, int32_t track) {
    // The track's own header (coding, rate, channels), no CRC, one raw data
    // block that ends at once: decoders give no samples for it.
    constexpr uint32_t kLength = kAdtsHeaderBytes + 1;
    uint8_t unit[kLength];
    std::copy_n(adtsHeaders_[track], kAdtsHeaderBytes, unit);
    unit[1] |= 0x01;
    unit[3] = static_cast<uint8_t>((unit[3] & 0xFC) | (kLength >> 11));
    unit[4] = static_cast<uint8_t>(kLength >> 3);
    unit[5] = static_cast<uint8_t>((kLength & 7) << 5 | 0x1F);  // buffer fullness 0x7FF
    unit[6] = 0xFC;
    unit[7] = 0xE0;  // ID_END
    AppendElementBytes(element, unit, kLength);
}

Ptr<EditUnit_Impl> MXFMULTIPLEXER::BuildEditUnit(int64_t editStart, const int64_t taken[]) {
    Ptr<EditUnit_Impl> unit = Make<EditUnit_Impl>();
    if (profile_->systemItem) AddSystemItem(unit.Get());
    if (profile_->audioTimingDeltas && audioCount_ > 0) {
        Ptr<AudioTimingDeltaArray_Impl> deltas = unit->AddAudioTimingDeltaArray();
        const bool same = std::all_of(audioOffsets_, audioOffsets_ + audioCount_,
                                      [&](int16_t v) { return v == audioOffsets_[0]; });
        const int32_t count = same ? 1 : std::min(audioCount_, kMaxDeltas);
        for (int32_t i = 0; i < count; ++i)
            deltas->AddDelta(static_cast<uint16_t>(audioOffsets_[i]));
    }
    if (ancTrack_) {
        const uint32_t number = dataTrack_.trackNumber;
        Ptr<EssenceElement_Impl> anc = unit->AddEssenceElement(
            kAncElementKind, KeyByte(number, 16), KeyByte(number, 8), KeyByte(number, 0));
        // One packet per edit unit, once its time has come.
        if (!ancQueue_.Empty() && ancQueue_.Front().start + flywheel_.offset <= editStart) {
            AddElementBytes(anc.Get(), ancQueue_.Front(), 0);
            ancQueue_.PopFront();
        }
        AddKagFill(unit.Get(), profile_->kag);
    }
    const uint32_t number = videoTrack_.trackNumber;
    Ptr<EssenceElement_Impl> picture = unit->AddEssenceElement(
        profile_->pictureElementTag, KeyByte(number, 16), KeyByte(number, 8), KeyByte(number, 0));
    AddElementBytes(picture.Get(), videoQueue_.Front(), 0);
    videoQueue_.PopFront();
    // Where the index states where each element lies (the first edit unit's
    // layout), a smaller picture is filled up to where the sound begins.
    bool filled = false;
    if (pictureSlotEnd_ > 0 && unit->SetCoding(nullptr, 16, KLVItem::kLengthBer)) {
        const int64_t end = unit->GetTotalSize();
        filled = end == pictureSlotEnd_;
        if (!filled && end + Filler_Impl::kMinimumSize <= pictureSlotEnd_) {
            AddFillerTo(unit.Get(), pictureSlotEnd_);
            filled = true;
        }
    }
    if (!filled) AddKagFill(unit.Get(), profile_->kag);
    AddSoundElements(unit.Get(), taken);
    if (!unit->SetCoding(nullptr, 16, KLVItem::kLengthBer)) return Ptr<EditUnit_Impl>();
    return unit;
}

int64_t MXFMULTIPLEXER::GridTime(int64_t frame) const {
    return frame * flywheel_.editRateDenominator * kTicksPerSecond / flywheel_.editRateNumerator;
}

int64_t MXFMULTIPLEXER::GridFrame(int64_t time) const {
    // The nearest edit unit, as AlignedOffset rounds.
    return (flywheel_.editRateNumerator * time / (flywheel_.editRateDenominator * 10000) + 500) /
           1000;
}

int32_t MXFMULTIPLEXER::WriteEditUnit(EditUnit_Impl* unit, int64_t shownPosition) {
    if (indexer_) {
        indexer_->NotePresentationPosition(shownPosition);
        indexer_->IndexEditUnit(0, essenceBytes_, unit);
    }
    const int64_t before = writePosition_;
    if (!unit->Write(this)) return -1;
    essenceBytes_ += writePosition_ - before;
    return 0;
}

bool MXFMULTIPLEXER::HeaderWaitsForEditUnit() {
    return indexer_ && indexer_->NeedsFirstEditUnit();
}

int32_t MXFMULTIPLEXER::AssembleEditUnits() {
    int32_t state = 0;
    int64_t taken[kMaxSoundTracks] = {};
    while (!videoQueue_.Empty()) {
        const QueuedSample& video = videoQueue_.Front();
        const int64_t offset =
            AlignedOffset(flywheel_.editRateNumerator, flywheel_.editRateDenominator, video.start,
                          flywheel_.offset);
        // Content packages follow the coded order, while a picture's time
        // is when it is shown: the package at stored position n takes the
        // sound and captions of edit unit n, whichever picture it carries.
        const int64_t shownFrame = GridFrame(video.start + offset);
        const int64_t editFrame =
            firstEditUnitWritten_ ? firstEditFrame_ + editUnitsWritten_ : shownFrame;
        const int64_t editStart = GridTime(editFrame);
        const int64_t editEnd = GridTime(editFrame + 1);
        // Sound that ends before the first picture starts (an encoder's
        // priming) has no content package to be shown in.
        if (!firstEditUnitWritten_) DropLeadingSound(editStart);
        // The last picture waits for the end of the sound, which it takes whole.
        if (LastPicture() && !draining_ && !ending_ && audioCount_ > 0 && !PcmSharedByTime()) break;
        if (!ReadyForEditUnit(editStart, editEnd, taken) && !draining_) break;
        if (!headerWritten_ && !headerPartition_) break;
        // The ANC due test uses this sample's own offset.
        flywheel_.offset = offset;
        if (!firstEditUnitWritten_) {
            firstEditStart_ = editStart;
            firstEditFrame_ = editFrame;
        }
        if (RefusesPlace(shownPositions_.Note(shownFrame - firstEditFrame_))) return state;
        if (RefusesPredictedPicture(videoQueue_.Front())) return state;
        if (RefusesLayout(videoQueue_.Front())) return state;
        const Ptr<EditUnit_Impl> unit = BuildEditUnit(editStart, taken);
        if (unit && !HoldsConstantSize(unit.Get())) return state;
        if (!headerWritten_) {
            // The timecode never gave a time address (the header goes out
            // without a timecode track), or the index describes this edit
            // unit: the header still goes before it.
            if (unit && indexer_) indexer_->PreviewEditUnit(unit.Get());
            if (WriteHeader() != 0) return writeState_;
        }
        if (pendingBody_ && WritePendingBody() != 0) state = kPartitionNotWritten;
        firstEditUnitWritten_ = true;
        if (!unit) {
            state = kEditUnitCodingFailed;
            continue;
        }
        const int32_t written = WriteEditUnit(unit.Get(), shownFrame - firstEditFrame_);
        ++editUnitsWritten_;
        if (written != 0 || profile_->partitionInterval == 0) continue;
        partitionClock_ += editUnitDuration_;
        // An index segment leaves with the partition: the cut waits until
        // every picture shown before the last one coded has come, so that
        // no entry written still lacks its temporal offset.
        if (partitionClock_ >= partitionThreshold_ && (!indexer_ || indexer_->OrderSettled())) {
            const int32_t cut = CutBodyPartition();
            if (cut != 0) state = cut;
            partitionClock_ -= profile_->partitionInterval;
        }
    }
    // The last picture is in: a hole its predecessors left shows now.
    if (ending_ && videoQueue_.Empty() && writeState_ == 0) RefusesPlace(shownPositions_.End());
    return state;
}

std::string MXFMULTIPLEXER::FileTime(int64_t position) const {
    // Times on the file's timeline, from its first picture.
    const int64_t ticks = GridTime(firstEditFrame_ + position) - GridTime(firstEditFrame_);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ticks) / kTicksPerSecond);
    return text;
}

std::string MXFMULTIPLEXER::ProfileName() const {
    return profile_ && profile_->name != nullptr ? profile_->name : "MXF";
}

bool MXFMULTIPLEXER::RefusesPlace(ShownPositions::Fault fault) {
    if (fault == ShownPositions::Fault::kNone) return false;
    const int64_t first = shownPositions_.First(), last = shownPositions_.Last();
    const std::string rate = std::to_string(flywheel_.editRateNumerator) + "/" +
                             std::to_string(flywheel_.editRateDenominator) + " per second";
    const std::string profile = ProfileName();
    std::string text;
    if (fault == ShownPositions::Fault::kTwice) {
        text = "two pictures at " + FileTime(first) + " (edit unit " + std::to_string(first) +
               " at " + rate + "): the " + profile +
               " profile passes the pictures through and shows one in each edit unit";
    } else {
        text = "no picture at " + FileTime(first) +
               (last > first ? " to " + FileTime(last) + " (edit units " + std::to_string(first) +
                                   " to " + std::to_string(last)
                             : " (edit unit " + std::to_string(first)) +
               " at " + rate + "): the input's pictures leave a hole there, and the " + profile +
               " profile passes the pictures through and cannot fill an edit unit without one";
    }
    Refuse(KelixResult::kMultiplexerBadVideoInformation, text);
    return true;
}

void MXFMULTIPLEXER::Refuse(int32_t code, const std::string& text) {
    refusal_ = code;
    writeState_ = kInputRefused;
    if (output_ != nullptr)
        output_->OnSample(KelixOutputRequest::kFailureText, 0, 0, 0, text.data(), text.size());
}

void MXFMULTIPLEXER::TellSilence() {
    int64_t samples = 0, rate = 0;
    for (int32_t i = 0; i < audioCount_ && i < kMaxSoundTracks; ++i)
        if (silenceWritten_[i] > samples) {
            samples = silenceWritten_[i];
            rate = soundTracks_.tracks[i].sampleRateNumerator;
        }
    if (samples == 0 || rate <= 0 || output_ == nullptr) return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f s", static_cast<double>(samples) / rate);
    const std::string units = silencedEditUnits_ == 1
                                  ? "its last edit unit is"
                                  : "its last " + std::to_string(silencedEditUnits_) +
                                        " edit units are";
    const std::string text = "sound padded with silence: the sound ends " + std::string(seconds) +
                             " (" + std::to_string(samples) +
                             (samples == 1 ? " sample" : " samples") +
                             ") before the pictures, and the " + ProfileName() +
                             " index states one size for every edit unit, so " + units +
                             " filled with that silence";
    output_->OnSample(KelixOutputRequest::kNoticeText, 0, 0, 0, text.data(), text.size());
}

std::string MXFMULTIPLEXER::ConstantSizeTakes() const {
    // The H.264 profiles of one size and of varying size share their codings.
    if (ProfileName() == "RP2027_PCM_CBE")
        return "the profile takes intra pictures of one size (AVC-Intra); RP2027_PCM_VBE takes "
               "pictures of a long GOP or of varying size";
    return "the profile takes pictures of one size";
}

bool MXFMULTIPLEXER::RefusesPredictedPicture(const QueuedSample& picture) {
    // With one size stated for every edit unit the index names no key
    // pictures: a reader that seeks begins decoding at the edit unit of the
    // time asked, which must then be a picture of its own.
    if (!indexer_ || !indexer_->ConstantEditUnits() || videoCoding_ != CODEC::VIDEOTYPE_H264)
        return false;
    const std::vector<uint8_t> bytes = picture.Bytes();
    if (!MXF::AvcPredictedPicture(bytes.data(), bytes.size())) return false;
    Refuse(KelixResult::kMultiplexerBadVideoFormat,
           "a picture decoded from others (P or B, of a long GOP) at " +
               FileTime(editUnitsWritten_) + " (edit unit " + std::to_string(editUnitsWritten_) +
               "): the " + ProfileName() +
               " index states one size for every edit unit and names no key pictures, so a "
               "reader begins decoding at any edit unit; " +
               ConstantSizeTakes());
    return true;
}

bool MXFMULTIPLEXER::RefusesLayout(const QueuedSample& picture) {
    // An input that does not say its layout keeps the profile's, unjudged.
    if (videoCoding_ != CODEC::VIDEOTYPE_H264 || videoTrack_.interlaced < 0) return false;
    codedLayout_.Begin();
    for (const auto& buffer : picture.chain)
        if (codedLayout_.Feed(buffer->GetData(), buffer->GetLength())) break;
    // Only fields stated as full frames are refused: readers would show them as one
    // picture. A frame of frame macroblocks in a file of separate fields is a progressive
    // picture carried as two fields (segmented frames), which readers show whole; an
    // AVC-Intra 1080 stream's sample description may state macroblock pairs while its
    // pictures, whose own parameter sets hold, are coded so.
    if (videoTrack_.interlaced != 0 || codedLayout_.Layout() != CodedLayout::kInterlaced)
        return false;
    Refuse(KelixResult::kMultiplexerBadVideoFormat,
           "a picture coded interlaced (a field, or a frame of macroblock pairs each of which "
           "may be two fields) at " +
               FileTime(editUnitsWritten_) + " (edit unit " + std::to_string(editUnitsWritten_) +
               ") where the input describes its pictures as progressive: the " + ProfileName() +
               " picture descriptor states that layout (full frames) for every picture, and "
               "would state this one's wrongly");
    return true;
}

bool MXFMULTIPLEXER::HoldsConstantSize(EditUnit_Impl* unit) {
    if (!indexer_ || !indexer_->ConstantEditUnits()) return true;
    // Where each essence element begins, and where the picture's slot ends:
    // at the next element, or at the edit unit's end.
    std::vector<int64_t> starts;
    int64_t offset = 0, slotEnd = 0, pictureStart = -1, pictureBytes = 0;
    bool afterPicture = false;
    for (auto& child : unit->Items()) {
        auto* item = static_cast<KLVItem*>(child.Get());
        if (child->TypeCode() == kTypeEssenceElement) {
            if (afterPicture && slotEnd == 0) slotEnd = offset;
            starts.push_back(offset);
            const bool picture = static_cast<EssenceElement_Impl*>(item)->PropertyId() ==
                                 profile_->pictureElementTag;
            if (picture && pictureStart < 0) {
                pictureStart = offset;
                pictureBytes = item->GetTotalSize();
            }
            afterPicture = afterPicture || picture;
        }
        offset += item->GetTotalSize();
    }
    if (constantEditUnitSize_ == 0) {
        constantEditUnitSize_ = offset;
        constantStarts_ = std::move(starts);
        pictureSlotEnd_ = slotEnd != 0 ? slotEnd : offset;
        return true;
    }
    if (offset == constantEditUnitSize_ && starts == constantStarts_) return true;
    // The cause named: a picture larger than the room the first edit unit's layout leaves
    // it (smaller ones are filled as the edit unit is built), else the layout itself.
    const int64_t room = pictureStart >= 0 ? pictureSlotEnd_ - pictureStart : 0;
    const std::string cause =
        pictureStart >= 0 && pictureBytes > room
            ? "its picture takes " + std::to_string(pictureBytes) + " bytes, more than the " +
                  std::to_string(room) + " the first edit unit leaves it; "
            : "";
    Refuse(KelixResult::kMultiplexerBadVideoFormat,
           "edit unit " + std::to_string(editUnitsWritten_) + " at " + FileTime(editUnitsWritten_) +
               " takes " + std::to_string(offset) + " bytes where the " + ProfileName() +
               " index states " + std::to_string(constantEditUnitSize_) +
               " (the first edit unit's), each element at the first one's place: " + cause +
               ConstantSizeTakes());
    return false;
}

}  // namespace MXFMux
