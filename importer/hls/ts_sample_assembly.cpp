// The TS stream manager's elementary-stream path: parser callbacks, units cut where
// H.264 begins an access unit or at ADTS headers, samples gathered into the owner's buffers, timed
// on the frame grid and held until the next one ends them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "importer/hls/ts_stream_manager.h"

namespace HLS {

namespace {

constexpr std::uint8_t kVideoStreamType = 0x1B;
constexpr std::uint8_t kAudioStreamType = 0x0F;

std::uint8_t SamplingFrequencyIndex(std::uint32_t hz) {
    static constexpr std::uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                               24000, 22050, 16000, 12000, 11025, 8000};
    for (std::uint8_t i = 1; i < std::size(kRates); ++i) {
        if (kRates[i] == hz) return i;
    }
    return 0;
}

}  // namespace

void TS_StreamManager_Impl::OnPacket(std::int32_t position, std::uint16_t PID, std::uint8_t,
                                     std::uint8_t, std::uint8_t adaptation_field_control,
                                     std::uint8_t, std::uint8_t payload_unit_start_indicator,
                                     std::uint8_t) {
    packet_pid_ = PID;
    last_packet_at_ = feed_base_ + position;
    // The selected PID's packet: how many bytes its adaptation field takes (none yet
    // known: one that holds no flags is stuffing alone) and its payload.
    constexpr std::uint8_t kAdaptationField = 2;
    if (PID == selected_pid_) {
        packet_field_ = (adaptation_field_control & kAdaptationField) != 0 ? kStuffingOnly : 0;
        packet_payload_ = 0;
        packet_at_ = feed_base_ + position;
        packet_opens_ = payload_unit_start_indicator != 0;
        packet_carries_ = (adaptation_field_control & 1) != 0;
        packet_began_unit_ = false;
    }
    // A packet start ends the PES packet before it, also one of unbounded length,
    // so its successor's header never reaches the samples.
    if (payload_unit_start_indicator != 0 && PID == selected_pid_) {
        MpegPESParser::Restart();
        stamp_fresh_ = false;
        pes_begun_ = true;
        pes_sliced_ = false;
        pes_began_unit_ = false;
    }
}

void TS_StreamManager_Impl::OnPMTStream(std::int32_t, std::uint16_t, std::uint8_t stream_type,
                                        std::uint16_t elementary_PID, std::uint16_t) {
    if (kind_ == 1 && other_sound_ == 0) other_sound_ = SoundRefusalOfStreamType(stream_type);
    if (selected_pid_ != -1) return;
    if ((kind_ == 2 && stream_type == kVideoStreamType) ||
        (kind_ == 1 && stream_type == kAudioStreamType)) {
        selected_pid_ = elementary_PID;
    }
}

void TS_StreamManager_Impl::OnAdaptationField(std::int32_t, std::uint8_t flags) {
    if (packet_pid_ != selected_pid_) return;
    // Its length byte, the flags and the fields they name; private data and extensions
    // have lengths of their own, not counted here.
    constexpr std::uint8_t kPcr = 0x10, kOpcr = 0x08, kSplice = 0x04, kOthers = 0x03;
    if ((flags & kOthers) != 0) {
        packet_field_ = kUncounted;
        return;
    }
    packet_field_ = 2 + ((flags & kPcr) != 0 ? 6 : 0) + ((flags & kOpcr) != 0 ? 6 : 0) +
                    ((flags & kSplice) != 0 ? 1 : 0);
}

void TS_StreamManager_Impl::OnElementaryPayload(std::int32_t, std::uint16_t PID,
                                                const std::uint8_t* bytes, std::int32_t length) {
    if (PID != selected_pid_) return;
    packet_payload_ += length;
    // The rest of a PES packet begun in the segment before: that segment's (joined to it
    // when read in order), never parsed as a packet of this one's.
    if (!pes_begun_) return;
    MpegPESParser::Feed(bytes, length);
}

void TS_StreamManager_Impl::OnPTS(std::int32_t, std::uint64_t PTS) {
    // A header without a DTS decodes at its PTS.
    last_pts_ = last_dts_ = PTS;
    stamp_fresh_ = true;
}

void TS_StreamManager_Impl::OnDTS(std::int32_t, std::uint64_t DTS) {
    last_dts_ = DTS;
}

void TS_StreamManager_Impl::OnNalUnit(std::int32_t, std::uint8_t nal_ref_idc,
                                      std::uint8_t nal_unit_type) {
    constexpr std::uint8_t kIdrSlice = 5;
    if (mode_ == Mode::kCountOnly && starts_ <= 1 && nal_unit_type == kIdrSlice)
        key_seen_in_probe_ = true;
    if (nal_unit_type == 1 || nal_unit_type == kIdrSlice) pes_sliced_ = true;
    // A picture begins where H.264 begins its access unit, delimiter or not.
    if (unit_starts_.Nal(nal_ref_idc, nal_unit_type)) UnitStart(StartCodePosition());
}

void TS_StreamManager_Impl::OnSliceHeader(std::int32_t, const MPEG::AVCSliceHeader& slice) {
    if (unit_starts_.Slice(slice)) UnitStart(StartCodePosition());
    if (mode_ == Mode::kStream) {
        constexpr std::int32_t kI = 2, kSI = 4;
        unit_sliced_ = true;
        if (slice.slice_type % 5 != kI && slice.slice_type % 5 != kSI) unit_intra_ = false;
    }
    if (!unit_starts_.PictureBegan()) return;
    std::int64_t order = 0;
    const MPEG::PictureOrder::Kind kind = picture_order_.Picture(slice, order);
    if (mode_ == Mode::kCountOnly && kind_ == 2 && !counted_pts_.empty())
        TimeCountedPicture(kind, order);
}

void TS_StreamManager_Impl::OnRecoveryPoint(std::int32_t, const MPEG::AVCRecoveryPoint&) {
    if (mode_ == Mode::kStream) unit_recovery_ = true;
}

void TS_StreamManager_Impl::TimeCountedPicture(MPEG::PictureOrder::Kind kind, std::int64_t order) {
    using Kind = MPEG::PictureOrder::Kind;
    const std::uint64_t period = picture_order_.Period();
    const bool same_period =
        count_ref_.known && count_ref_.period == period && count_ref_.kind == kind;
    if (count_unit_stamped_) {
        const std::int64_t pts = counted_pts_.back();
        if (kind == Kind::kCount && same_period && order != count_ref_.order) {
            const double ticks = double(pts - count_ref_.pts) / double(order - count_ref_.order);
            if (ticks > 0.0) order_ticks_ = ticks;
        }
        count_ref_ = {true, kind, pts, count_unit_dts_, order, period};
        return;
    }
    // Without a timestamp of its own: shown as far from the stamped picture before it as
    // their order counts lie apart (or, where pictures are shown in decoding order, as
    // their decode times do); otherwise, or where that would show it before it is
    // decoded, at its decode time plus the stream's reorder delay.
    const std::int64_t by_delay = count_unit_dts_ + std::int64_t(reorder_delay_);
    std::int64_t pts = by_delay;
    if (same_period && kind == Kind::kCount) {
        const double frame_ticks =
            grid_.numerator == 0 ? 0.0
                                 : 90000.0 * double(grid_.denominator) / double(grid_.numerator);
        const double step = order_ticks_ > 0.0 ? order_ticks_ : frame_ticks / 2;
        pts = count_ref_.pts + std::llround(double(order - count_ref_.order) * step);
    } else if (same_period && kind == Kind::kDecodingOrder) {
        pts = count_ref_.pts + (count_unit_dts_ - count_ref_.dts);
    }
    if (pts < count_unit_dts_) pts = by_delay;
    counted_pts_.back() = pts;
}

void TS_StreamManager_Impl::ProbeKeySlice(const std::uint8_t* bytes, std::int32_t length) {
    constexpr std::size_t kMostProbed = 16384, kHeaderBytes = 8;
    if (slice_probed_ || probe_.size() > kMostProbed) return;
    probe_.insert(probe_.end(), bytes, bytes + length);
    for (std::size_t i = 0; i + 4 + kHeaderBytes <= probe_.size(); ++i) {
        if (probe_[i] != 0 || probe_[i + 1] != 0 || probe_[i + 2] != 1) continue;
        const std::uint8_t type = probe_[i + 3] & 0x1F;
        constexpr std::uint8_t kSei = 6, kRecoveryPoint = 6;
        if (type == kSei) {
            // A recovery point before the first slice makes the unit a random access point
            // too (an intra-refresh stream's, no I picture). The messages of the unit: a
            // type and a size (each 0xFF-extended), then the payload.
            std::size_t at = i + 4;
            const auto field = [this, &at](std::uint32_t& value) {
                value = 0;
                while (at < probe_.size() && probe_[at] == 0xFF) value += probe_[at++];
                if (at >= probe_.size()) return false;
                value += probe_[at++];
                return true;
            };
            std::uint32_t payload = 0, size = 0;
            while (at < probe_.size() && probe_[at] != 0x80 && field(payload) && field(size)) {
                if (payload == kRecoveryPoint) {
                    key_seen_in_probe_ = true;
                    break;
                }
                at += size;
            }
            continue;
        }
        if (type != 1 && type != 5) continue;
        // first_mb_in_slice, then slice_type: exp-Golomb codes at the slice's start.
        std::size_t bit = (i + 4) * 8;
        const auto next_bit = [this, &bit]() {
            const int value = (probe_[bit / 8] >> (7 - bit % 8)) & 1;
            ++bit;
            return value;
        };
        const auto code = [&]() -> std::uint32_t {
            int zeros = 0;
            while (zeros < 16 && bit < probe_.size() * 8 && next_bit() == 0) ++zeros;
            std::uint32_t value = 0;
            for (int k = 0; k < zeros && bit < probe_.size() * 8; ++k)
                value = (value << 1) | std::uint32_t(next_bit());
            return (1u << zeros) - 1 + value;
        };
        code();
        const std::uint32_t slice_type = code() % 5;
        constexpr std::uint32_t kI = 2, kSI = 4;
        if (slice_type == kI || slice_type == kSI) key_seen_in_probe_ = true;
        slice_probed_ = true;
        probe_.clear();
        return;
    }
}

void TS_StreamManager_Impl::OnPayload(std::int32_t, const std::uint8_t* bytes,
                                      std::int32_t length) {
    // Counting: whether the segment's first picture is a key picture.
    if (mode_ == Mode::kCountOnly && kind_ == 2 && starts_ <= 1) ProbeKeySlice(bytes, length);
    chunk_ = bytes;
    chunk_length_ = length;
    chunk_taken_ = 0;
    if (kind_ == 2) {
        MPEG4AVCParser::Feed(bytes, length);
    } else {
        MPEG4ADTSParser::Feed(bytes, length);
    }
    if (mode_ == Mode::kStream) {
        Copy(chunk_ + chunk_taken_, chunk_length_ - chunk_taken_);
    } else if (resume_at_ != kNoCut) {
        // Passed over, unsent: kept only for a start code that begins in them.
        constexpr std::size_t kTail = 4096;
        skipped_tail_.insert(skipped_tail_.end(), bytes, bytes + length);
        if (skipped_tail_.size() > 2 * kTail)
            skipped_tail_.erase(skipped_tail_.begin(), skipped_tail_.end() - std::ptrdiff_t(kTail));
    }
    chunk_ = nullptr;
    chunk_length_ = chunk_taken_ = 0;
}

void TS_StreamManager_Impl::OnAdtsHeader(std::int32_t position, std::uint8_t, std::uint8_t,
                                         std::uint8_t, std::uint8_t profile_ObjectType,
                                         std::uint32_t sampling_frequency, std::uint8_t,
                                         std::uint8_t channel_configuration, std::uint8_t,
                                         std::uint8_t, std::uint8_t, std::uint8_t) {
    // A reserved frequency index gives no rate: such a header sets no grid, which
    // would divide by zero.
    if (!adts_seen_ && sampling_frequency != 0) {
        adts_seen_ = true;
        grid_ = {sampling_frequency, 1024};
        const std::uint8_t index = SamplingFrequencyIndex(sampling_frequency);
        audio_config_[0] = std::uint8_t(((profile_ObjectType + 1) << 3) | (index >> 1));
        audio_config_[1] = std::uint8_t(((index & 1) << 7) | ((channel_configuration & 0xF) << 3));
    }
    UnitStart(position);
    unit_whole_ = false;  // until its last byte comes
}

void TS_StreamManager_Impl::OnAdtsFrameEnd(std::int32_t, std::uint16_t) {
    unit_whole_ = true;
}

void TS_StreamManager_Impl::UnitStart(std::int32_t position) {
    packet_began_unit_ = true;
    pes_began_unit_ = true;
    // Units after the first in one PES packet have no timestamp of their own.
    const bool stamped = stamp_fresh_;
    const std::uint64_t stamp = last_dts_;
    stamp_fresh_ = false;
    if (starts_ == 0) {
        segment_stamp_known_ = stamped;
        segment_stamp_ = stamp;
    }
    if (mode_ == Mode::kCountOnly) {
        if (kind_ == 2) {
            // Each unit's presentation time from the first's (wrapping at 33 bits); one
            // without a timestamp a frame after the unit before.
            constexpr std::int64_t kWrap = std::int64_t(1) << 33;
            const std::int64_t frame_ticks =
                grid_.numerator == 0 ? 0
                                     : std::int64_t(90000 * grid_.denominator / grid_.numerator);
            const auto from_first = [this](std::uint64_t stamp) {
                return (std::int64_t(stamp) - std::int64_t(count_first_pts_) + kWrap + kWrap / 2) %
                           kWrap -
                       kWrap / 2;
            };
            if (counted_pts_.empty()) {
                counted_pts_.push_back(0);
                count_first_pts_ = last_pts_;
                count_unit_dts_ = from_first(last_dts_);
            } else if (stamped) {
                counted_pts_.push_back(from_first(last_pts_));
                count_unit_dts_ = from_first(last_dts_);
            } else {
                // A frame after the unit before in decoding; its presentation time waits for
                // its first slice (TimeCountedPicture).
                count_unit_dts_ += frame_ticks;
                counted_pts_.push_back(count_unit_dts_ + std::int64_t(reorder_delay_));
            }
            // The first unit is the counts' origin (0), stamped or not.
            count_unit_stamped_ = stamped || counted_pts_.size() == 1;
        }
        if (stamped) {
            count_last_stamped_ = true;
            count_last_stamp_ = stamp;
            count_after_stamp_ = 0;
        } else {
            ++count_after_stamp_;
        }
        ++starts_;
        return;
    }
    std::vector<std::uint8_t> carried;
    if (starts_ > 0 && mode_ == Mode::kStream && chunk_ != nullptr) {
        const std::int32_t preceding = position - chunk_taken_;
        if (preceding >= 0) {
            Copy(chunk_ + chunk_taken_, preceding);
            chunk_taken_ += preceding;
            FinishSample();
        } else {
            // The unit's start code began in bytes already copied (an earlier chunk):
            // they move from the finished sample to the new one.
            carried = TakeBackTail(-std::int64_t(preceding));
            FinishSample();
        }
    }
    if (mode_ == Mode::kStream && kind_ == 2 && cut_ != kNoCut && starts_ == cut_) {
        // The units before the cut are sent; this one and those after wait for the late
        // next segment, and are fed again once it comes.
        mode_ = Mode::kNoCopy;
        at_cut_ = true;
        finished_sample_ = true;
        return;
    }
    if (mode_ == Mode::kNoCopy && resume_at_ != kNoCut && starts_ == resume_at_) {
        // Fed again after the cut: sent from this unit on, from its start code.
        mode_ = Mode::kStream;
        resume_at_ = kNoCut;
        if (position < 0) {
            const std::size_t back =
                std::min(skipped_tail_.size(), std::size_t(-std::int64_t(position)));
            carried.assign(skipped_tail_.end() - std::ptrdiff_t(back), skipped_tail_.end());
        }
        chunk_taken_ = std::max(position, 0);
        skipped_tail_.clear();
    }
    // Placed once the unit before it is finished: a hole between them ends that one.
    if (mode_ == Mode::kStream && kind_ == 2) {
        if (unit_sliced_ && (unit_intra_ || unit_recovery_)) random_access_read_ = true;
        unit_sliced_ = unit_recovery_ = false;
        unit_intra_ = true;
    }
    if (mode_ == Mode::kStream) PlaceUnit(stamped, stamp);
    unit_segment_ = segment_;
    if (!carried.empty()) Copy(carried.data(), std::int64_t(carried.size()));
    unit_pts_ = last_pts_;
    ++starts_;
}

void TS_StreamManager_Impl::Copy(const std::uint8_t* bytes, std::int64_t length) {
    while (length > 0) {
        if (buffer_ && buffer_->Space() == 0) {
            // The unit goes on in its one buffer, grown to at least twice its size so far:
            // the bytes its growth moves stay under twice the unit's size, however large
            // it grows (a 2160p key picture: megabytes), and the unit never holds more than
            // one of the owner's buffers, which could leave it none to wait for.
            const std::uint64_t grown =
                std::max<std::uint64_t>(2 * buffer_->Capacity(),
                                        buffer_->Length() + static_cast<std::uint64_t>(length));
            if (!TK::StreamBuffer_Impl::Reserve(buffer_, grown)) {
                // No memory: the unit is skipped whole.
                buffer_ = nullptr;
                unbuffered_ = true;
                return;
            }
        }
        if (!buffer_) {
            SendOwner(MSG_STREAM_NEED_BUFFER, reinterpret_cast<std::uint64_t>(&buffer_));
            if (buffer_) buffer_->ResetPositions();
            if (!buffer_ || buffer_->Space() == 0) {
                // No buffer (the owner is stopping): the unit is skipped whole.
                buffer_ = nullptr;
                unbuffered_ = true;
                return;
            }
            parts_.push_back(buffer_);
        }
        const auto n = static_cast<std::int64_t>(
            std::min<std::uint64_t>(buffer_->Space(), static_cast<std::uint64_t>(length)));
        std::memcpy(buffer_->WritePosition(), bytes, static_cast<std::size_t>(n));
        buffer_->Commit(static_cast<std::uint64_t>(n));
        bytes += n;
        length -= n;
    }
}

std::int64_t TS_StreamManager_Impl::AssembledLength() const {
    std::int64_t total = 0;
    for (const auto& part : parts_) total += static_cast<std::int64_t>(part->Length());
    return total;
}

std::vector<std::uint8_t> TS_StreamManager_Impl::TakeBackTail(std::int64_t n) {
    n = std::min(n, AssembledLength());
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(n));
    std::int64_t left = n;
    for (auto it = parts_.rbegin(); it != parts_.rend() && left > 0; ++it) {
        TK::StreamBuffer_Impl& part = **it;
        const auto take = std::min<std::int64_t>(left, std::int64_t(part.Length()));
        part.SetWritePosition(part.WritePosition() - take);
        std::memcpy(tail.data() + (left - take), part.WritePosition(), std::size_t(take));
        left -= take;
    }
    return tail;
}

std::int64_t TS_StreamManager_Impl::FrameTime(std::uint64_t index) const {
    return static_cast<std::int64_t>(grid_.denominator * index * 10000000ull / grid_.numerator);
}

void TS_StreamManager_Impl::FinishSample(bool at_segment_end) {
    // A segment that began no unit has none to skip.
    if (kind_ == 2 && unit_span_ == 0) {
        // A picture shown on no frame: decoded with the next one, in its sample (a cut
        // one has no bytes to decode).
        unit_span_ = 1;
        if (at_segment_end && segment_cut_) {
            parts_.clear();
            buffer_ = nullptr;
            hidden_in_assembly_ = 0;
            return;
        }
        if (!parts_.empty() && hidden_in_assembly_ < kSampleHiddenMask) ++hidden_in_assembly_;
        return;
    }
    const bool unbuffered = std::exchange(unbuffered_, false) && starts_ > 0;
    if (!unbuffered && (parts_.empty() || AssembledLength() == 0)) return;
    const std::uint64_t index = unit_index_;
    const std::uint64_t span = std::max<std::uint64_t>(unit_span_, 1);
    const std::uint32_t hidden = std::exchange(hidden_in_assembly_, 0);
    const std::uint32_t leading = unit_leading_;
    if ((kind_ == 1 && !unit_whole_) || (kind_ == 2 && at_segment_end && segment_cut_)) {
        // A unit whose bytes were cut (an ADTS frame that lacks bytes, the last picture
        // of a segment cut short) is no unit: its time is the hole's.
        parts_.clear();
        buffer_ = nullptr;
        finished_sample_ = true;
        read_end_cut_ = read_end_cut_ || at_segment_end;
        return;
    }
    const bool suspect = at_segment_end && kind_ == 2 && EndsInUnit();
    read_end_cut_ = read_end_cut_ || suspect;
    SendHeldUntil(index);
    if (unbuffered) {
        // Not sent, yet in the media: its frame is taken, so the unit after it finds no
        // hole and nothing is reported lost.
        placed_until_ = index + span;
        DropAssembly();
        finished_sample_ = true;
        ++sent_;
        return;
    }
    TK::StreamBuffer_Impl::Handle sample = parts_.front();
    if (parts_.size() > 1) {
        const std::uint64_t total = static_cast<std::uint64_t>(AssembledLength());
        if (TK::StreamBuffer_Impl::Reserve(sample, total)) {
            for (std::size_t i = 1; i < parts_.size(); ++i) {
                std::memcpy(sample->WritePosition(), parts_[i]->Data(), parts_[i]->Length());
                sample->Commit(parts_[i]->Length());
            }
        } else {
            sample = parts_.front();  // no memory: the sample keeps its first part
        }
    }
    held_ = sample;
    held_segment_ = unit_segment_;
    held_index_ = index;
    held_span_ = span;
    held_hidden_ = hidden;
    held_leading_ = leading;
    held_open_ = std::exchange(unit_open_, false);
    holding_ = true;
    held_suspect_ = suspect;
    placed_until_ = index + span;
    parts_.clear();
    buffer_ = nullptr;
    finished_sample_ = true;
    ++sent_;
}

void TS_StreamManager_Impl::SendHeldUntil(std::uint64_t index) {
    if (!holding_) return;
    const std::int64_t start = FrameTime(held_index_);
    SendSample(start, FrameTime(index) - start, held_.Get(),
               held_hidden_ | held_leading_ << kSampleLeadingShift);
    held_ = nullptr;
    held_segment_.Release();
    holding_ = false;
    held_suspect_ = false;
    held_open_ = false;
    if (!pacing_) {
        pacing_ = true;
        paced_from_ = sent_;
        timer_.Start();
    }
}

void TS_StreamManager_Impl::SendHeldAlone() {
    if (!holding_) return;
    // Nothing follows it directly: it lasts the frames it shows on.
    const std::int64_t start = FrameTime(held_index_);
    SendSample(start, FrameTime(held_index_ + held_span_) - start, held_.Get(),
               held_hidden_ | held_leading_ << kSampleLeadingShift);
    held_ = nullptr;
    held_segment_.Release();
    holding_ = false;
    held_suspect_ = false;
    held_open_ = false;
}

void TS_StreamManager_Impl::SendSample(std::int64_t start, std::int64_t duration,
                                       TK::StreamBuffer_Impl* buffer, std::uint32_t flags) {
    StreamSampleRecord record;
    record.start = start + sound_shift_;  // on the picture's time line
    record.duration = duration;
    record.buffer = buffer;
    record.flags = flags;
    record.segment = held_segment_.Get();
    SendOwner(MSG_STREAM_SAMPLE, reinterpret_cast<std::uint64_t>(&record));
}

void TS_StreamManager_Impl::DropAssembly() {
    held_ = nullptr;
    held_segment_.Release();
    unit_segment_.Release();
    holding_ = false;
    held_suspect_ = false;
    held_open_ = false;
    parts_.clear();
    buffer_ = nullptr;
    unbuffered_ = false;
    unit_span_ = 1;
    unit_open_ = false;
    hidden_in_assembly_ = 0;
}

}  // namespace HLS
