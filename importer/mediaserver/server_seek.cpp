// The media-server source's position services: seeks against the server's
// index, duration and frame-count queries, timecode and position
// conversions, and the refresh of a file that still grows.
#include "importer/base/stream_properties.h"
#include "importer/mediaserver/server_stream_source.h"

namespace DPIPEL {

namespace {

constexpr int64_t kTicks = 10000000;
constexpr uint32_t kOutOfRange = 0xB2490017;

// Request kinds of a conversion to the server's index kinds.
int32_t ServerKindOf(int32_t kind) {
    // Request kind 4 has no IndexKind name and goes out as 14. An unlisted kind becomes 0, which
    // Convert still passes to the server.
    switch (kind) {
        case 1:
            return QX::kIndexTime90k;
        case 2:
            return QX::kIndexFrame;
        case 3:
            return QX::kIndexTimecode;
        case 4:
            return 14;
        default:
            return 0;
    }
}

// Request modes -1, 0 and 1 become the server's 2, 3 and 1. TimecodeToOffset bypasses this table
// and passes the server's 1 directly.
int32_t ServerModeOf(int32_t mode) {
    switch (mode) {
        case -1:
            return 2;
        case 0:
            return 3;
        case 1:
            return 1;
        default:
            return 0;
    }
}

// Packs each field as two decimal digits in one byte, hours highest: 10, 20, 30, 12 gives
// 0x10203012. Hundreds would be lost, but the callers mask their fields to 63 at most.
uint32_t ToBcd(uint32_t h, uint32_t m, uint32_t s, uint32_t f) {
    auto two = [](uint32_t v) { return ((v / 10) % 10) << 4 | v % 10; };
    return two(h) << 24 | two(m) << 16 | two(s) << 8 | two(f);
}

uint32_t FromBcdByte(uint32_t b) {
    return (b >> 4) * 10 + (b & 15);
}

}  // namespace

// Caches the first video stream's edit rate once the parser can supply it. Both terms must be
// positive before rateKnown_ is set, because TimeToFrame divides by the denominator and
// RefreshGrowing by the numerator.
bool ServerStreamSource::KnowRate() {
    if (rateKnown_) return true;
    if (!parser_) return false;
    StreamSet_Env set;
    if (Result::Failed(parser_->GetStreamSet(set)) || !set) return false;
    StreamProperties_Env video;
    if (!set->FindStream(MEDIA_VIDEO, 0, video)) return false;
    if (!video->Has(PROP_EDIT_RATE_NUMERATOR) || !video->Has(PROP_EDIT_RATE_DENOMINATOR) ||
        video->editRateNumerator <= 0 || video->editRateDenominator <= 0)
        return false;
    rateNumerator_ = video->editRateNumerator;
    rateDenominator_ = video->editRateDenominator;
    rateKnown_ = true;
    return true;
}

// Needs a successful KnowRate first. It multiplies before dividing to keep fractions of a second:
// at 25/1, with audioStart_ 0 and first_ 100, a time of 20000000 ticks gives 50 + 100 = frame 150.
int64_t ServerStreamSource::TimeToFrame(int64_t time) {
    return (time - audioStart_) * rateNumerator_ / (rateDenominator_ * kTicks) + first_;
}

// For video the value is already a frame index; for other kinds it is a time, which is converted
// and also kept as the trim point, since the server is only asked for whole frames.
void ServerStreamSource::Seek(uint64_t value) {
    if (!socket_) return;
    if (kind_ == KIND_VIDEO) {
        int64_t target = static_cast<int64_t>(value);
        if (indexKnown_ && target > last_) target = last_;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Counted before the command is sent, so that a completion arriving on the reading
            // thread while SeekFrame is still running finds its seek in the count.
            ++pendingSeeks_;
        }
        if (!socket_->SeekFrame(static_cast<uint64_t>(target))) {
            // Refused: no completion will come for it.
            std::lock_guard<std::mutex> hold(lock_);
            if (pendingSeeks_ > 0) --pendingSeeks_;
        }
    } else {
        // Without a rate no time can become a frame index.
        if (!KnowRate()) return;
        uint64_t target = static_cast<uint64_t>(TimeToFrame(static_cast<int64_t>(value)));
        bool before = false;
        int64_t beforeTime = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++pendingSeeks_;
            // The earlier trim state is saved because a refused seek must leave the trim of a
            // previous, accepted seek in force.
            before = trimPending_;
            beforeTime = trimTime_;
            trimPending_ = true;
            trimTime_ = static_cast<int64_t>(value);
        }
        if (indexKnown_ && target > static_cast<uint64_t>(last_))
            target = static_cast<uint64_t>(last_);
        if (!socket_->SeekFrame(target)) {
            std::lock_guard<std::mutex> hold(lock_);
            if (pendingSeeks_ > 0) --pendingSeeks_;
            trimPending_ = before;
            trimTime_ = beforeTime;
        }
    }
    abort_ = false;
}

// Only the completion that brings the count to zero resets the parser and drops the buffered
// input. With three seeks outstanding, the first two completions merely count down, as data for a
// superseded position is about to be replaced. A completion with nothing pending is ignored.
void ServerStreamSource::OnSeekComplete(uint64_t) {
    bool restart = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pendingSeeks_ > 0) {
            --pendingSeeks_;
            restart = pendingSeeks_ == 0;
        }
    }
    if (!restart) return;
    if (parser_) parser_->Discontinue();
    // Its bytes belong to the old position.
    input_ = TK::StreamBuffer_Impl::Handle();
}

// Kind 1 answers in ticks, kind 2 in frames as the distance from first_ to last_: 100 and 350 give
// 250. On failure the output is left untouched.
uint32_t ServerStreamSource::QueryDuration(uint64_t* out, uint64_t kind) {
    if (out == nullptr) return Result::kBadArgument;
    if (kind == 1) {
        if (!durationKnown_) return Result::kMissingInformation;
        *out = static_cast<uint64_t>(duration_);
        return Result::kSuccess;
    }
    if (kind == 2) {
        if (!indexKnown_) return Result::kMissingInformation;
        *out = static_cast<uint64_t>(last_ - first_);
        return Result::kSuccess;
    }
    return Result::kBadArgument;
}

// Replaces a packed timecode with a frame offset from first_. The input holds four 6-bit fields,
// frames lowest, so 01:02:03:04 is 270532 and goes out as BCD 0x01020304. If the server answers
// frame 350 and first_ is 100, the result is 250. A refusal leaves the input unchanged.
uint32_t ServerStreamSource::TimecodeToOffset(uint64_t* inOut, uint64_t kind) {
    if (inOut == nullptr || kind != 3 || !socket_) return Result::kBadArgument;
    const uint64_t packed = *inOut;
    const auto bcd =
        ToBcd(static_cast<uint32_t>(packed >> 18) & 63, static_cast<uint32_t>(packed >> 12) & 63,
              static_cast<uint32_t>(packed >> 6) & 63, static_cast<uint32_t>(packed) & 63);
    uint64_t result = 0;
    if (!socket_->ConvertIndex(QX::kIndexTimecode, bcd, QX::kIndexFrame,
                               static_cast<uint64_t>(first_), 1, QX::kIndexFrame, result))
        return Result::kBadArgument;
    *inOut = result - static_cast<uint64_t>(first_);
    return Result::kSuccess;
}

void ServerStreamSource::RefreshGrowing() {
    if (!socket_) return;
    uint64_t first = 0;
    uint64_t last = 0;
    bool growing = false;
    if (!socket_->GetIndexRange(QX::kIndexFrame, first, last, growing)) return;
    // The end only moves forward; a smaller or equal answer changes neither last_ nor the
    // duration.
    if (static_cast<int64_t>(last) > last_) {
        last_ = static_cast<int64_t>(last);
        if (durationKnown_ && rateNumerator_ > 0) {
            // Ticks per frame times the frame count: at 25/1, 400000 * 250 = 100000000 ticks, or
            // 10 seconds.
            duration_ = (rateDenominator_ * kTicks / rateNumerator_) * (last_ - first_);
            PostDownstream(MSG_DURATION, 0, static_cast<uint64_t>(duration_));
            PostUpstream(MSG_DURATION, 0, static_cast<uint64_t>(duration_));
        }
        PostUpstream(MSG_STREAM_GREW, 0, static_cast<uint64_t>(last_));
    }
    // Tested apart from the growth above, so the last extension is announced before completion,
    // and a file that stopped without growing further is still completed.
    if (!growing) {
        PostDownstream(MSG_STREAM_COMPLETE, kPresentationComplete, 0);
        PostUpstream(MSG_STREAM_COMPLETE, kPresentationComplete, 0);
        growing_ = false;
    }
}

void ServerStreamSource::Convert(PositionConversion& request) {
    // The result may be ignored here: a denominator that is not positive falls back to 2500 below,
    // that is 25 frames per second.
    KnowRate();
    const uint32_t x = rateDenominator_ > 0
                           ? static_cast<uint32_t>(rateNumerator_ * 100 / rateDenominator_)
                           : 2500;
    // x is the rate in hundredths. 30000/1001 gives 2997, which rounds to a nominal 30 with drop
    // counting; 25/1 gives 2500, an exact 25 without it.
    const uint32_t rate = x % 100 == 0 ? x / 100 : (x + 50) / 100;
    const bool dropCounting = x % 100 != 0;

    const int32_t from = ServerKindOf(request.fromKind);
    const int32_t to = ServerKindOf(request.toKind);
    uint64_t value = request.value;
    if (request.fromKind == 1) {
        // Ticks of 10 MHz to the server's 90 kHz units: 10000000 becomes 90000. The division
        // truncates, so times under 112 ticks become 0.
        value = value * 9 / 1000;
    } else if (request.fromKind == 3) {
        // Bit 24 of a packed timecode requests drop counting, which a fractional rate turns on
        // regardless.
        const bool drop = ((value >> 24) & 1) != 0 || dropCounting;
        const uint32_t bcd =
            ToBcd(static_cast<uint32_t>(value >> 18) & 63, static_cast<uint32_t>(value >> 12) & 63,
                  static_cast<uint32_t>(value >> 6) & 63, static_cast<uint32_t>(value) & 63);
        TK::Timecode timecode = TK::Timecode::Create();
        SetFromBCD(timecode, bcd, rate, drop);
        value = GetBCD(timecode) & 0xFFFFFFFF;
    }
    uint64_t result = 0;
    if (!socket_ ||
        !socket_->ConvertIndex(from, value, ServerKindOf(request.referenceKind),
                               request.referenceValue, ServerModeOf(request.mode), to, result)) {
        // Both fields carry the code, so a caller must check error before using result as a
        // position. Without a socket there is no server status to report, hence 0.
        request.result = kOutOfRange;
        request.error = kOutOfRange;
        request.serverStatus = socket_ ? socket_->LastStatus() : 0;
        return;
    }
    // Only times and timecodes need converting back; results of other kinds are returned as the
    // server gave them.
    if (request.toKind == 1) {
        result = result * 1000 / 9;
    } else if (request.toKind == 3) {
        TK::Timecode timecode = TK::Timecode::Create();
        const uint32_t bcd = static_cast<uint32_t>(result);
        if (SetFromBCD(timecode, bcd, rate, dropCounting)) {
            const uint32_t valid = static_cast<uint32_t>(GetBCD(timecode));
            // Repacks BCD into 6-bit fields, the reverse of the input step: 0x01020304 becomes
            // 270532, with bit 24 added when drop counting applies.
            result = uint64_t{FromBcdByte(valid >> 24)} << 18 |
                     uint64_t{FromBcdByte((valid >> 16) & 0xFF)} << 12 |
                     uint64_t{FromBcdByte((valid >> 8) & 0xFF)} << 6 | FromBcdByte(valid & 0xFF) |
                     (dropCounting ? uint64_t{1} << 24 : 0);
        } else {
            // An hour field of 25, which no time of day reaches, takes the place of a server
            // timecode that SetFromBCD rejects; error is not set in this case.
            result = uint64_t{25} << 18;
        }
    }
    request.result = result;
}

}  // namespace DPIPEL
