#pragma once

// Shared by the fuzz targets: every input is fed whole and then again in
// pieces whose sizes come from the input itself, so that states that only
// arise when an item is split across calls are reached as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace fuzzing {

// Calls feed(piece, length) over the whole input in pieces of 1 to 64 bytes;
// the sizes are taken from the input's bytes, so each input splits the same
// way every run.
template <class Feed>
void FeedInPieces(const std::uint8_t* data, std::size_t size, Feed&& feed) {
    std::size_t at = 0;
    std::size_t choice = 0;
    while (at < size) {
        std::size_t piece = 1 + data[choice % size] % 64;
        choice = choice * 31 + 7;
        if (piece > size - at) piece = size - at;
        feed(data + at, piece);
        at += piece;
    }
}

// Feeds the input whole to one parser and in pieces to another (parsers
// with Feed(const uint8_t*, int32_t)).
template <class Parser>
void FeedWholeAndInPieces(Parser& whole, Parser& pieces, const std::uint8_t* data,
                          std::size_t size) {
    whole.Feed(data, static_cast<std::int32_t>(size));
    FeedInPieces(data, size, [&](const std::uint8_t* piece, std::size_t length) {
        pieces.Feed(piece, static_cast<std::int32_t>(length));
    });
}

// Reads every byte of a range a callback was given, so that a range that
// reaches outside its buffer is caught by AddressSanitizer.
inline std::uint32_t Touch(const std::uint8_t* bytes, std::int64_t length) {
    if (length < 0) std::abort();
    if (length > 0 && bytes == nullptr) std::abort();
    std::uint32_t sum = 0;
    for (std::int64_t i = 0; i < length; ++i) sum += bytes[i];
    return sum;
}

// The block a push parser is being fed, for checking the positions and
// pointers its callbacks hand out (positions are offsets within the block).
class FedBlock {
public:
    void Set(const std::uint8_t* block, std::size_t size) {
        block_ = block;
        size_ = static_cast<std::int64_t>(size);
    }
    // A piece handed out in place: it lies in the block where its position
    // says, and every byte of it is read.
    void InBlock(std::int64_t position, const std::uint8_t* data, std::uint64_t count) {
        if (position < 0 || position > size_ || data != block_ + position ||
            static_cast<std::int64_t>(count) > size_ - position)
            std::abort();
        sum += Touch(data, static_cast<std::int64_t>(count));
    }
    // A part that may have begun at most `back` bytes before the block.
    void Within(std::int64_t position, std::int64_t back) const {
        if (position < -back || position > size_) std::abort();
    }

    std::uint32_t sum = 0;  // of every byte read, so the reads are not dropped

private:
    const std::uint8_t* block_ = nullptr;
    std::int64_t size_ = 0;
};

// Runs the input through a parser fed whole and another fed in pieces (parsers
// with Feed(const uint8_t*, size_t)); fails unless same(whole, pieces).
template <class Parser, class Same>
void CompareWholeAndInPieces(const std::uint8_t* data, std::size_t size, Same&& same) {
    Parser whole;
    whole.Feed(data, size);
    Parser pieces;
    FeedInPieces(data, size, [&](const std::uint8_t* piece, std::size_t length) {
        pieces.Feed(piece, length);
    });
    if (!same(whole, pieces)) std::abort();
}

// Reads a terminated text to its end.
inline std::uint32_t TouchText(const char* text) {
    if (text == nullptr) std::abort();
    std::uint32_t sum = 0;
    while (*text != 0) sum += static_cast<unsigned char>(*text++);
    return sum;
}

// What a parser handed out: the bytes of each stream (however they were cut into
// callbacks) and the events in order. A parser fed whole and one fed in pieces must
// record the same.
struct Outputs {
    std::map<std::uint64_t, std::string> streams;
    std::string events;
    std::uint64_t total = 0;  // bytes of every stream so far

    void Bytes(std::uint64_t stream, const std::uint8_t* bytes, std::int64_t length) {
        if (length <= 0) return;
        streams[stream].append(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(length));
        total += static_cast<std::uint64_t>(length);
    }
    // An event, with how many stream bytes came before it.
    void Event(const std::string& text) { events += text + "@" + std::to_string(total) + ";"; }
    bool operator==(const Outputs& o) const { return streams == o.streams && events == o.events; }
    bool operator!=(const Outputs& o) const { return !(*this == o); }
};

// Stops the run: an invariant the code under test promises does not hold.
[[noreturn]] inline void Fail() {
    std::abort();
}

}  // namespace fuzzing
