#pragma once

#include <cstdint>
#include <cstring>

#include "framework/core/logx.h"
#include "platform/codecs/mc_callbacks.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/stream_sample.h"

namespace TK {

// Receiver of what an output stream collects: one call per coded unit, with
// the unit's times and its sample (chunks in pooled stream buffers). The
// sample is emptied after the call; a receiver keeps what it needs by
// copying or by taking its own handle.
template <class Sample>
class IBufStreamOut {
public:
    virtual std::int32_t OnStreamSample(std::int64_t start, std::int64_t end, Sample& sample) = 0;

protected:
    ~IBufStreamOut() = default;
};

// The bytes of a sample in one piece: a one-chunk sample is read in place,
// a longer one copied into a new buffer of its total length that copy holds.
// False when the copy's memory cannot be had or the sample is empty.
template <class Sample>
bool ContiguousBytes(Sample& sample, StreamBuffer_Impl::Handle& copy, const std::uint8_t** data,
                     std::uint32_t* length) {
    auto* s = sample.Peek();
    if (s == nullptr || s->FirstChunk() == nullptr) return false;
    SampleChunk* first = s->FirstChunk();
    *length = s->TotalLength();
    if (s->NextChunk(first) == nullptr && first->buffer) {
        *data = first->buffer->Data() + first->offset;
        return true;
    }
    copy = StreamBuffer_Impl::Construct();
    if (!copy || !copy->Allocate(*length, 1, 0)) return false;
    for (SampleChunk* c = first; c != nullptr; c = s->NextChunk(c)) {
        if (c->buffer) {
            std::memcpy(copy->WritePosition(), c->buffer->Data() + c->offset, c->length);
        } else {
            std::memset(copy->WritePosition(), 0, c->length);
        }
        copy->Commit(c->length);
    }
    *data = copy->Data();
    return true;
}

// The output stream a codec library writes into: the library's bytes land
// directly in pooled stream buffers and are collected as a sample of chunks,
// which goes to the receiver as one unit when the library closes it.
// Mode 0 collects until an end-of-access-unit information arrives; mode 1
// also closes the unit when a request would not fit; mode 2 closes a unit at
// every confirm (times 0, 0).
template <class Meta, class Sample>
class BufStream : public platform::codecs::bufstream, public QXLibrary::QXLOGX {
public:
    struct PoolShape {
        std::uint32_t count;
        std::uint64_t size;
        std::uint32_t growThreshold;
        std::uint32_t growCount;
    };

    BufStream(std::int32_t mode, IBufStreamOut<Sample>* receiver, PoolShape shape)
        : mode_(mode), receiver_(receiver), shape_(shape), pool_(StreamBufferPool_Impl::Create()) {
        freeSpace = &SpaceEntry;
        request = &RequestEntry;
        confirm = &ConfirmEntry;
        copyBytes = &CopyEntry;
        freeSpace2 = &SpaceEntry;
        information = &InformationEntry;
        unused7 = &UnusedEntry;
        unused8 = &UnusedEntry;
        pool_->AddBuffers(shape.count, shape.size, 1, 0);
        pool_->SetGrowth(shape.growThreshold, shape.growCount,
                         static_cast<std::uint32_t>(shape.size), 1, 0);
    }
    virtual ~BufStream() {
        sample_.Release();
        current_.Destroy();
        pool_.Destroy();
    }
    BufStream(const BufStream&) = delete;
    BufStream& operator=(const BufStream&) = delete;

    platform::codecs::bufstream* Record() { return this; }
    std::int32_t Mode() const { return mode_; }
    StreamBufferPool_Impl* Pool() const { return pool_.Get(); }
    // Bytes collected for the unit not yet closed.
    std::uint32_t Pending() const { return sample_.Peek() ? sample_.Peek()->TotalLength() : 0; }

    // Bytes left in the current buffer; a buffer is taken when none is.
    virtual std::uint32_t FreeSpace() {
        if (!current_ && !TakeBuffer()) return 0;
        return static_cast<std::uint32_t>(current_->Space());
    }
    virtual std::uint8_t* Request(std::uint32_t n) {
        if (mode_ == 1 && current_ && current_->Space() < n) Emit(0, 0);
        if (!current_ && !TakeBuffer()) return nullptr;
        return current_->Space() >= n ? current_->WritePosition() : nullptr;
    }
    virtual std::uint32_t Confirm(std::uint32_t n) {
        if (n == 0) return 0;
        // Nothing requested, or more confirmed than fits: the bytes are not ours.
        if (!current_ || current_->Space() < n) return 0;
        const auto offset = static_cast<std::uint32_t>(current_->Length());
        current_->Commit(n);
        sample_.Get()->AddChunk(current_, offset, n);
        if (mode_ == 2) {
            Emit(0, 0);
        } else if (mode_ == 0 && current_->Space() < 16) {
            current_.Destroy();  // the chunks keep their reference
        }
        return n;
    }
    virtual std::uint32_t CopyBytes(const std::uint8_t*, std::uint32_t) { return 0; }
    virtual std::uint32_t Information(std::uint32_t offset, std::uint32_t identifier,
                                      void* record) = 0;

    // Drops the unit being collected (a library that stopped in the middle).
    void Discard() {
        sample_.Release();
        current_.Destroy();
    }

    // Closes the unit: the receiver gets it with times a, b; then it is
    // emptied and the current buffer let go. An empty unit is not sent.
    void Emit(std::int64_t a, std::int64_t b) {
        if (Pending() == 0) return;
        if (receiver_ != nullptr) receiver_->OnStreamSample(a, b, sample_);
        sample_.Release();
        current_.Destroy();
    }

private:
    // A free buffer now, or none: the pool is grown when it has none free,
    // so the library's thread never waits on buffers only it could return.
    bool TakeBuffer() {
        if (pool_->FreeCount() == 0) {
            if (shape_.growCount > 0) pool_->AddBuffers(shape_.growCount, shape_.size, 1, 0);
            if (pool_->FreeCount() == 0) return false;
        }
        return pool_->GetBuffer(current_);
    }

    static BufStream* Self(platform::codecs::bufstream* s) { return static_cast<BufStream*>(s); }
    static std::uint32_t SpaceEntry(platform::codecs::bufstream* s) { return Self(s)->FreeSpace(); }
    static std::uint8_t* RequestEntry(platform::codecs::bufstream* s, std::uint32_t n) {
        return Self(s)->Request(n);
    }
    static std::uint32_t ConfirmEntry(platform::codecs::bufstream* s, std::uint32_t n) {
        return Self(s)->Confirm(n);
    }
    static std::uint32_t CopyEntry(platform::codecs::bufstream* s, const std::uint8_t* data,
                                   std::uint32_t n) {
        return Self(s)->CopyBytes(data, n);
    }
    static std::uint32_t InformationEntry(platform::codecs::bufstream* s, std::uint32_t offset,
                                          std::uint32_t identifier, void* record) {
        return Self(s)->Information(offset, identifier, record);
    }
    static void UnusedEntry(platform::codecs::bufstream*) {}

    const std::int32_t mode_;
    IBufStreamOut<Sample>* receiver_;
    const PoolShape shape_;
    StreamBufferPool_Impl::Handle pool_;
    StreamBuffer_Impl::Handle current_;
    Sample sample_;
};

}  // namespace TK
