#pragma once
// Framing reader of the cache protocol: cuts a byte stream, delivered in chunks of any
// size, into messages (48-byte header, body 1, body 2) and calls OnMessage for each.
// Messages of unknown kinds from newer peers (code 6 or more with another version) are
// skipped whole. Announced body sizes are bounded: a header above a bound puts the reader
// into its failed state, it consumes nothing more, and OnOversized tells the owner, which
// answers and drops the connection.

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocols/stashd/message_header.h"
#include "protocols/stashd/reply_buffer.h"
#include "protocols/stashd/stream_record.h"

namespace KRVD {

// Longest body 1 accepted by default: a stream key or command text with its NUL (the
// same bound the id file of a segment cache has), then the stream's record.
constexpr std::uint64_t DefaultMaxBody1 = 32767 + MaxStreamRecordBytes;
// Longest body 2 (stored data, fetch length, command block) accepted by default.
constexpr std::uint64_t DefaultMaxBody2 = 256ull << 20;

class Parser {
public:
    enum State { ReadingHeader = 0, ReadingBody1 = 1, ReadingBody2 = 2, Failed = 3 };

    Parser();
    virtual ~Parser() = default;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    void SetLimits(std::uint64_t max_body1, std::uint64_t max_body2);
    std::uint64_t max_body1() const { return max_body1_; }
    std::uint64_t max_body2() const { return max_body2_; }

    // Consumes one chunk. Returns true when no message was completed during the call,
    // false when at least one was (OnMessage has run for each).
    bool Feed(const std::uint8_t* bytes, std::size_t count);

    // Where the body being read goes and how many of its bytes are missing, so that a
    // caller can receive them there directly; null between bodies.
    std::uint8_t* body_target(std::size_t& missing) const;
    // After `count` missing bytes were put at body_target: as Feed of those bytes.
    bool Advance(std::size_t count);

    bool failed() const { return state_ == Failed; }
    State state() const { return state_; }
    std::uint64_t skip_count() const { return skip_; }

    // The last completed header and the two bodies (valid lengths size1 and size2).
    const MessageHeader& header() const { return header_; }
    std::uint8_t* body1() { return body1_.data(); }
    std::size_t body1_capacity() const { return body1_.capacity(); }
    ReplyBuffer& body2() { return body2_; }

    // Between messages: gives a body-2 buffer grown beyond `limit` back, so that an idle
    // connection does not keep the largest body it ever carried.
    void ReleaseLargeBuffers(std::size_t limit);

protected:
    virtual void OnMessage(const MessageHeader& header, std::uint8_t* body1, std::uint8_t* body2) {}
    // A header announced a body beyond the bounds (or one that could not be allocated).
    virtual void OnOversized(const MessageHeader& header) {}

private:
    void ArmHeader();
    bool HeaderComplete();  // false when the reader failed
    // Moves on once the part being read is complete; true when a message was completed.
    bool PartDone();

    std::array<std::uint8_t, HeaderSize> raw_{};
    MessageHeader header_;
    ReplyBuffer body1_;
    ReplyBuffer body2_;
    State state_ = ReadingHeader;
    std::uint8_t* target_ = nullptr;
    std::uint64_t missing_ = 0;
    std::uint64_t skip_ = 0;
    std::uint64_t max_body1_ = DefaultMaxBody1;
    std::uint64_t max_body2_ = DefaultMaxBody2;
};

}  // namespace KRVD
