/*
 * Runs the state machine that cuts the byte stream into messages. Feed copies bytes to target_ and
 * counts missing_ down; at zero, PartDone moves on from header to body 1 to body 2, leaving out
 * empty bodies. Advance enters at the same point for bytes the caller placed itself. Failed is
 * final.
 */
#include "protocols/stashd/parser.h"

#include <algorithm>
#include <cstring>

#include "protocols/stashd/little_endian.h"

namespace KRVD {

namespace {
constexpr std::size_t InitialBody2 = 32768;
}

Parser::Parser() : body1_(512), body2_(InitialBody2) {
    ArmHeader();
}

void Parser::ReleaseLargeBuffers(std::size_t limit) {
    // A full missing_ count means that no byte of the next header has arrived.
    if (state_ == ReadingHeader && missing_ == HeaderSize) body2_.Shrink(limit, InitialBody2);
}

void Parser::SetLimits(std::uint64_t max_body1, std::uint64_t max_body2) {
    max_body1_ = max_body1;
    max_body2_ = max_body2;
}

void Parser::ArmHeader() {
    state_ = ReadingHeader;
    target_ = raw_.data();
    missing_ = HeaderSize;
}

bool Parser::HeaderComplete() {
    header_ = MessageHeader::Decode(raw_.data());
    if (header_.version != ProtocolVersion && header_.code >= 6) {
        std::uint64_t total = 0;
        if (!AddFits(header_.size1, header_.size2, total)) {
            state_ = Failed;
            OnOversized(header_);
            return false;
        }
        // Both bodies are skipped as one run: sizes 10 and 20 give 30. The header is armed
        // already, so reading resumes right behind them.
        skip_ = total;
        ArmHeader();
        return true;
    }
    // The bounds are tested before Reserve, so no allocation is tried for a refused size. A
    // fetch's length counts as a body 2, being the size it asks for.
    if (header_.size1 > max_body1_ || header_.size2 > max_body2_ ||
        (header_.code == kRFetch && header_.length > max_body2_) ||
        !body1_.Reserve(static_cast<std::size_t>(header_.size1)) ||
        !body2_.Reserve(static_cast<std::size_t>(header_.size2))) {
        state_ = Failed;
        OnOversized(header_);
        return false;
    }
    return true;
}

bool Parser::Feed(const std::uint8_t* bytes, std::size_t count) {
    bool completed = false;
    std::size_t pos = 0;
    while (pos < count && state_ != Failed) {
        if (skip_ != 0) {
            const std::size_t left = count - pos;
            if (left < skip_) {
                skip_ -= left;
                break;
            }
            pos += static_cast<std::size_t>(skip_);
            skip_ = 0;
            continue;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(missing_, count - pos));
        std::memcpy(target_, bytes + pos, n);
        target_ += n;
        missing_ -= n;
        pos += n;
        if (missing_ == 0 && PartDone()) completed = true;
    }
    return !completed;
}

std::uint8_t* Parser::body_target(std::size_t& missing) const {
    if ((state_ != ReadingBody1 && state_ != ReadingBody2) || skip_ != 0) return nullptr;
    missing = static_cast<std::size_t>(missing_);
    return target_;
}

bool Parser::Advance(std::size_t count) {
    target_ += count;
    missing_ -= std::min<std::uint64_t>(count, missing_);
    return !(missing_ == 0 && PartDone());
}

bool Parser::PartDone() {
    if (state_ == ReadingHeader) {
        if (!HeaderComplete()) return false;
        // The second test catches a skipped message whose sizes are both 0, which leaves skip_ at
        // 0 and would otherwise be delivered.
        if (skip_ != 0 || (header_.version != ProtocolVersion && header_.code >= 6)) return false;
        if (header_.size1 != 0) {
            state_ = ReadingBody1;
            target_ = body1_.data();
            missing_ = header_.size1;
            return false;
        }
    }
    if (state_ < ReadingBody2 && header_.size2 != 0) {
        state_ = ReadingBody2;
        body2_.set_length(static_cast<std::size_t>(header_.size2));
        target_ = body2_.data();
        missing_ = header_.size2;
        return false;
    }
    // Rearmed before the callback, so OnMessage already sees the reader between messages; the
    // bodies stay in their buffers.
    ArmHeader();
    OnMessage(header_, body1_.data(), body2_.data());
    return true;
}

}  // namespace KRVD
