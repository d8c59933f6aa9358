/*
 * Splits an MXF byte stream into key-length-value packets and reports them to listeners. Feed
 * accepts blocks cut at any point: it drops bytes owed to skip_, then fills a pending fixed-size
 * field, and otherwise lets Step advance the state machine. A complete key and length lead to
 * Recognise, which picks one of three ways for the value: fields gathered through Collect, chunks
 * streamed between callbacks, or bytes passed over. The handlers share remaining_, the value bytes
 * not yet claimed, and abs_, the stream position reached; the state returns to kHunt when a packet
 * is done.
 */
#include "formats/mxf/mxf_klv_parser.h"

#include <algorithm>
#include <cstring>

#include "formats/mxf/mxf_be.h"

namespace MXF {
namespace {

// Compares key bytes from..from+n-1 with the pattern; 0x100 matches any byte.
bool Is(const uint8_t* k, int from, std::initializer_list<int> pattern) {
    int i = from;
    for (int want : pattern) {
        if (want <= 0xFF && k[i] != want) return false;
        ++i;
    }
    return true;
}

constexpr int X = 0x100;

// Seven bytes of flags and numbers, a 16-byte label and two 17-byte stamps: 7 + 16 + 17 + 17 = 57.
constexpr uint32_t kSystemPackSize = 57;
constexpr uint32_t kPackSize = 80;

}  // namespace

SystemParser::SystemParser() {
    Reset(false);
}

void SystemParser::AddListener(SystemCallbacks* listener, bool faults, bool unknown) {
    listeners_.Add(listener, faults, unknown);
}

// Drops any packet in progress. With keep set, the open partition and the sync status survive;
// without it lostSync_ starts out true, so bytes ahead of the first key raise no fault.
void SystemParser::Reset(bool keep) {
    state_ = kHunt;
    needed_ = collected_ = 0;
    skip_ = 0;
    if (!keep) {
        partitionKind_ = 0;
        lostSync_ = true;
    }
}

void SystemParser::Flush() {
    // Any other state means the stream stopped inside a key, a length or a value.
    if (state_ != kHunt && state_ != kSilent)
        Faults([](SystemCallbacks* c) { c->OnStreamTruncated(); });
    // The last partition has no successor to close it, so it is closed here.
    if (partitionKind_ != 0) All([](SystemCallbacks* c) { c->EndPartition(0, 0); });
}

// Asks Feed to gather count bytes into target, across blocks if necessary, and then run the
// handler for next. The count must not be zero, since Feed dispatches only when a byte has been
// gathered, and target must stay valid until then.
void SystemParser::Collect(void* target, uint32_t count, State next) {
    target_ = static_cast<uint8_t*>(target);
    needed_ = count;
    collected_ = 0;
    next_ = next;
    state_ = next;
}

void SystemParser::Feed(const uint8_t* data, uint32_t size) {
    blockStart_ = streamPos_;
    streamPos_ += size;
    uint32_t pos = 0;
    while (pos < size) {
        // Skipping has to come before collecting, because both can be pending at once: a long
        // length field and an oversized batch item set skip_ for bytes that lie ahead of the next
        // field.
        if (skip_ != 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(skip_, size - pos));
            skip_ -= n;
            pos += n;
            continue;
        }
        if (collected_ < needed_) {
            const uint32_t n = std::min(needed_ - collected_, size - pos);
            std::memcpy(target_ + collected_, data + pos, n);
            collected_ += n;
            pos += n;
            if (collected_ < needed_) return;
            // Cleared before the handler runs, since the handler may start the next collection.
            needed_ = collected_ = 0;
            // The position just behind the field, which handlers take as the start of the value or
            // of the next item.
            abs_ = Here(pos);
            switch (next_) {
                case kKeyRest:
                    KeyComplete();
                    break;
                case kLongLength: {
                    uint64_t length = 0;
                    // The first length byte is counted in lengthSize_ but is not in scratch_.
                    // Bytes 0x83 00 01 00 give lengthSize_ 4 and, from the last three, a length of
                    // 256.
                    for (uint32_t i = 0; i < std::min<uint32_t>(lengthSize_ - 1, 8); ++i)
                        length = length << 8 | scratch_[i];
                    valueLength_ = length;
                    Recognise();
                    break;
                }
                case kPartitionPack:
                    PartitionPackCollected();
                    break;
                case kBatchHeader:
                    BatchHeaderCollected();
                    break;
                case kBatchItem:
                    BatchItemCollected();
                    break;
                case kRipEntry:
                    RipEntryCollected();
                    break;
                case kRipLength: {
                    All([&](SystemCallbacks* c) {
                        c->OnRIPLength(Rel(itemStart_), Be32(ripLength_));
                    });
                    All([&](SystemCallbacks* c) { c->EndRIP(Rel(abs_)); });
                    state_ = kHunt;
                    break;
                }
                case kSystemPack:
                    SystemPackCollected();
                    break;
                default:
                    state_ = kHunt;
                    break;
            }
            continue;
        }
        Step(data, size, pos);
    }
}

// Handles one byte of a key or length, or as much of a value as the block holds. Where pos stays
// put the state changes to kHunt, so the next call makes progress.
bool SystemParser::Step(const uint8_t* data, uint32_t size, uint32_t& pos) {
    const uint8_t b = data[pos];
    switch (state_) {
        // kHunt expects a key right here and reports a loss once; kSilent goes on searching
        // without a further report.
        case kHunt:
        case kSilent:
            if (b == 0x06) {
                keyStart_ = Here(pos);
                key_.bytes[0] = b;
                state_ = kKey1;
            } else if (state_ == kHunt) {
                if (!lostSync_) {
                    lostSync_ = true;
                    const int32_t at = static_cast<int32_t>(pos);
                    Faults([&](SystemCallbacks* c) { c->OnLostSync(at); });
                }
                state_ = kSilent;
            }
            ++pos;
            return true;
        case kKey1:
        case kKey2:
        case kKey3: {
            static const uint8_t kExpect[] = {0x0E, 0x2B, 0x34};
            const int index = state_ - kKey1;
            // In 06 06 0E 2B 34 the second 06 fails as key byte 1 but then starts the real key.
            if (b != kExpect[index]) {
                state_ = kHunt;  // the byte is examined again as a possible key start
                return true;
            }
            key_.bytes[index + 1] = b;
            ++pos;
            if (state_ == kKey3)
                Collect(key_.bytes + 4, 12, kKeyRest);
            else
                state_ = static_cast<State>(state_ + 1);
            return true;
        }
        case kFirstLength:
            ++pos;
            abs_ = Here(pos);
            // Sync counts as regained only here, after 16 key bytes and a length byte, so short
            // false starts bring no new fault.
            lostSync_ = false;
            // Below 0x80 the byte is the length itself; otherwise its low seven bits count the
            // length bytes that follow, and 0x80 alone is taken as length 0.
            if (b < 0x80) {
                lengthSize_ = 1;
                valueLength_ = b;
                Recognise();
            } else {
                const uint32_t n = b & 0x7F;
                lengthSize_ = n + 1;
                if (n == 0) {
                    valueLength_ = 0;
                    Recognise();
                } else {
                    // Only the last eight bytes of a longer field are significant.
                    skip_ = n > 8 ? n - 8 : 0;
                    // A first byte of 0x8A announces ten bytes: two are skipped, eight are
                    // collected and lengthSize_ is 11.
                    Collect(scratch_, std::min<uint32_t>(n, 8), kLongLength);
                }
            }
            return true;
        case kStream:
        case kUnknownValue:
        case kSkip: {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(remaining_, size - pos));
            const int32_t at = static_cast<int32_t>(pos);
            const uint8_t* chunk = data + pos;
            pos += n;
            remaining_ -= n;
            abs_ = Here(pos);
            if (state_ == kUnknownValue) {
                All([&](SystemCallbacks* c) { c->UnknownItemData(at, chunk, n); });
            } else if (state_ == kStream) {
                switch (stream_) {
                    case Stream::kEssence:
                        All([&](SystemCallbacks* c) { c->EssenceElementData(at, chunk, n); });
                        break;
                    case Stream::kSet:
                        All([&](SystemCallbacks* c) { c->SetData(at, chunk, n); });
                        break;
                    case Stream::kDescriptive:
                        All([&](SystemCallbacks* c) { c->DMElementData(at, chunk, n); });
                        break;
                    case Stream::kIndex:
                        All([&](SystemCallbacks* c) { c->IndexSegmentData(at, chunk, n); });
                        break;
                    case Stream::kSystemSet:
                        All([&](SystemCallbacks* c) { c->SystemItemSetData(at, chunk, n); });
                        break;
                    case Stream::kPassThrough:
                        All([&](SystemCallbacks* c) { c->RegisteredItemData(at, chunk, n); });
                        break;
                    case Stream::kTimingDeltas:
                        All([&](SystemCallbacks* c) {
                            c->AudioTimingDeltaArrayData(at, chunk, n);
                        });
                        break;
                }
            }
            if (remaining_ == 0) {
                if (state_ == kStream)
                    EndStream();
                else
                    state_ = kHunt;
            }
            return true;
        }
        default:
            // A collecting state without a collection in progress cannot
            // occur; hunt rather than stall.
            state_ = kHunt;
            return true;
    }
}

void SystemParser::KeyComplete() {
    state_ = kFirstLength;
}

// Called before anything has been taken from the value, so the whole of it goes out as
// UnknownItemData. There is no closing callback.
void SystemParser::TreatAsUnknown() {
    Unknowns([&](SystemCallbacks* c) { c->OnUnknownItem(Rel(keyStart_), key_, valueLength_); });
    remaining_ = valueLength_;
    state_ = remaining_ ? kUnknownValue : kHunt;
}

void SystemParser::LeaveValue() {
    state_ = remaining_ ? kSkip : kHunt;
}

// Every packet is announced with OnKLV, then its key is tested against the known patterns. Bytes 0
// to 3 were already checked by Step, so the patterns start at byte 4. A case that takes fixed
// fields lowers remaining_ by their size before collecting them.
void SystemParser::Recognise() {
    valueStart_ = abs_;
    remaining_ = valueLength_;
    All([&](SystemCallbacks* c) { c->OnKLV(Rel(keyStart_), key_, valueLength_); });
    const uint8_t* k = key_.bytes;
    const int32_t at = Rel(keyStart_);

    // The version in byte 7 may take any value but 0x05 and 0x07. The filling itself is passed
    // over without data callbacks.
    if (Is(k, 4, {0x01, 0x01, 0x01}) && k[7] != 0x05 && k[7] != 0x07 &&
        Is(k, 8, {0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00})) {
        All([&](SystemCallbacks* c) { c->OnFill(at, valueLength_); });
        LeaveValue();
        return;
    }
    if (Is(k, 4, {0x01, 0x01, 0x01, 0x05, 0x03, 0x01, 0x02, 0x20, 0x01, 0x00})) {
        All([&](SystemCallbacks* c) { c->BeginRegisteredItem(at, valueLength_); });
        BeginStream(Stream::kPassThrough);
        return;
    }
    if (Is(k, 4, {0x01, 0x01, 0x01, 0x07, 0x0E, 0x08, 0x04, 0x01, 0x01, 0x01, 0x02, 0x00}) ||
        Is(k, 4, {0x04, 0x01, 0x01, 0x04, 0x0E, 0x08, 0x04, 0x01, 0x01, 0x01, 0x02, 0x00})) {
        All([&](SystemCallbacks* c) { c->BeginAudioTimingDeltaArray(at, valueLength_); });
        BeginStream(Stream::kTimingDeltas);
        return;
    }
    if (Is(k, 4, {0x01, 0x02, 0x01, X, 0x0D, 0x01, 0x03, 0x01}) ||
        Is(k, 4, {0x01, 0x02, 0x01, X, 0x0E, 0x04, 0x03, 0x01})) {
        All([&](SystemCallbacks* c) {
            c->BeginEssenceElement(at, k[7], k[12], k[13], k[14], k[15], valueLength_);
        });
        BeginStream(Stream::kEssence);
        return;
    }
    if (Is(k, 4, {0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01})) {
        if (k[13] >= 0x02 && k[13] <= 0x04) {
            // Pack and batch header must lie inside the value.
            if (valueLength_ < kPackSize + 8) return TreatAsUnknown();
            // Key bytes 0x02 to 0x04 become kinds 1 to 3, which leaves 0 to mean that no partition
            // is open. The value waits in newKind_ until the pack is complete, as the previous
            // partition is still to be closed.
            newKind_ = k[13] - 1u;
            remaining_ -= kPackSize;
            Collect(packBytes_, kPackSize, kPartitionPack);
            return;
        }
        if (k[13] == 0x05) {
            if (valueLength_ < 8) return TreatAsUnknown();
            All([&](SystemCallbacks* c) { c->BeginPrimer(at); });
            primer_.Reset();
            batch_ = Batch::kPrimer;
            remaining_ -= 8;
            Collect(scratch_, 8, kBatchHeader);
            return;
        }
        if (k[13] == 0x11) {
            All([&](SystemCallbacks* c) { c->BeginRIP(at); });
            AfterRipEntry();
            return;
        }
    }
    if (Is(k, 4, {0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00})) {
        // A pack too short for its fields is passed on, never read into the
        // next packet.
        if (valueLength_ < kSystemPackSize) return TreatAsUnknown();
        remaining_ -= kSystemPackSize;
        Collect(systemPack_, kSystemPackSize, kSystemPack);
        return;
    }
    if (Is(k, 4, {0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, X, X, 0x00})) {
        All([&](SystemCallbacks* c) { c->BeginSet(at, k[13], k[14]); });
        BeginStream(Stream::kSet);
        return;
    }
    if (Is(k, 4, {0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00})) {
        All([&](SystemCallbacks* c) { c->BeginIndexSegment(at); });
        BeginStream(Stream::kIndex);
        return;
    }
    // Byte 5 selects the form: 0x53 also needs 0x14 in byte 12, 0x05 is excluded, and any other
    // value is accepted with any bytes 12 to 15.
    if (Is(k, 4, {0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x14}) ||
        (k[4] == 0x02 && k[5] != 0x05 && k[5] != 0x53 &&
         Is(k, 6, {0x01, 0x01, 0x0D, 0x01, 0x03, 0x01}))) {
        All([&](SystemCallbacks* c) {
            c->BeginSystemItemSet(at, k[5], k[12], k[13], k[14], k[15]);
        });
        BeginStream(Stream::kSystemSet);
        return;
    }
    if (Is(k, 4, {0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x04, 0x01})) {
        All([&](SystemCallbacks* c) { c->BeginDMElement(at, k[12], k[13], k[14], k[15]); });
        BeginStream(Stream::kDescriptive);
        return;
    }
    TreatAsUnknown();
}

// An empty value is closed at once, so the begin callback gets its end without waiting for another
// block.
void SystemParser::BeginStream(Stream kind) {
    stream_ = kind;
    remaining_ = valueLength_;
    if (remaining_ == 0)
        EndStream();
    else
        state_ = kStream;
}

void SystemParser::EndStream() {
    const int32_t at = Rel(abs_);
    switch (stream_) {
        case Stream::kEssence:
            All([&](SystemCallbacks* c) { c->EndEssenceElement(at); });
            break;
        case Stream::kSet:
            All([&](SystemCallbacks* c) { c->EndSet(at); });
            break;
        case Stream::kDescriptive:
            All([&](SystemCallbacks* c) { c->EndDMElement(at); });
            break;
        case Stream::kIndex:
            All([&](SystemCallbacks* c) { c->EndIndexSegment(at); });
            break;
        case Stream::kSystemSet:
            All([&](SystemCallbacks* c) { c->EndSystemItemSet(at); });
            break;
        case Stream::kPassThrough:
            All([&](SystemCallbacks* c) { c->EndRegisteredItem(at); });
            break;
        case Stream::kTimingDeltas:
            All([&](SystemCallbacks* c) { c->EndAudioTimingDeltaArray(at); });
            break;
    }
    state_ = kHunt;
}

// The order matters: the previous partition is closed and its primer cleared before the new kind
// is set and announced. Offsets refer to the start of the value; the key begins 16 + lengthSize
// bytes earlier.
void SystemParser::PartitionPackCollected() {
    pack_ = DecodePartitionPack(packBytes_);
    const int32_t at = Rel(valueStart_);
    const uint64_t lengthSize = lengthSize_;
    if (partitionKind_ != 0) {
        All([&](SystemCallbacks* c) { c->EndPartition(at, lengthSize); });
        primer_.Reset();
    }
    partitionKind_ = newKind_;
    All([&](SystemCallbacks* c) { c->OnPartitionKey(at, lengthSize, partitionKind_); });
    All([&](SystemCallbacks* c) { c->BeginPartition(at, partitionKind_, key_.bytes[14], pack_); });
    batch_ = Batch::kPartition;
    remaining_ -= 8;
    Collect(scratch_, 8, kBatchHeader);
}

void SystemParser::BatchHeaderCollected() {
    batchHeader_.count = Be32(scratch_);
    batchHeader_.itemSize = Be32(scratch_ + 4);
    // Never read items past the end of the value.
    const uint64_t fit = batchHeader_.itemSize ? remaining_ / batchHeader_.itemSize : 0;
    // With 36 bytes left and 16-byte items, a stated count of 5 becomes 2. An item size of 0 gives
    // no items, which keeps Collect from being asked for zero bytes.
    if (batchHeader_.count > fit) batchHeader_.count = static_cast<uint32_t>(fit);
    batchIndex_ = 0;
    if (batch_ == Batch::kPartition) {
        const uint32_t count = batchHeader_.count;
        All([&](SystemCallbacks* c) { c->BeginPartitionEssenceContainers(Rel(abs_), count); });
    }
    NextBatchItem();
}

void SystemParser::NextBatchItem() {
    if (batchIndex_ >= batchHeader_.count) return EndBatch();
    const uint32_t size = batchHeader_.itemSize;
    // An item larger than scratch_ is held only in part, though all of it is taken from
    // remaining_.
    batchItemHeld_ = std::min<uint32_t>(size, sizeof scratch_);
    remaining_ -= size;
    itemStart_ = abs_;
    // Zeroed so that a container item shorter than 16 bytes yields a label padded with zeros, not
    // with old data.
    std::memset(scratch_, 0, sizeof scratch_);
    Collect(scratch_, batchItemHeld_, kBatchItem);
}

void SystemParser::BatchItemCollected() {
    const int32_t at = Rel(itemStart_);
    if (batch_ == Batch::kPartition) {
        UL label;
        std::memcpy(label.bytes, scratch_, 16);
        All([&](SystemCallbacks* c) { c->AddPartitionEssenceContainer(at, label); });
    } else if (batchHeader_.itemSize == 18) {
        primerEntry_.tag = static_cast<uint16_t>(scratch_[0] << 8 | scratch_[1]);
        std::memcpy(primerEntry_.label.bytes, scratch_ + 2, 16);
        All([&](SystemCallbacks* c) {
            c->AddPrimerEntry(at, primerEntry_.tag, primerEntry_.label);
        });
        primer_.Add(&primerEntry_.label, primerEntry_.tag);
    } else {
        // Only the bytes held are handed on; the rest of the item is skipped.
        const uint32_t held = batchItemHeld_;
        Faults([&](SystemCallbacks* c) { c->OnPrimerEntrySizeError(at, scratch_, held); });
    }
    // skip_ makes Feed drop the part not held, and abs_ is moved ahead by the same amount so that
    // the next item's start is right before those bytes arrive.
    skip_ += batchHeader_.itemSize - batchItemHeld_;
    ++batchIndex_;
    abs_ += batchHeader_.itemSize - batchItemHeld_;
    NextBatchItem();
}

void SystemParser::EndBatch() {
    const int32_t at = Rel(abs_);
    if (batch_ == Batch::kPartition) {
        All([&](SystemCallbacks* c) { c->EndPartitionEssenceContainers(at); });
        All([&](SystemCallbacks* c) { c->EndPartitionPack(at); });
    } else {
        All([&](SystemCallbacks* c) { c->EndPrimer(at); });
    }
    LeaveValue();
}

void SystemParser::AfterRipEntry() {
    // Entries are taken while 12 bytes remain, and the 4-byte overall length must be exactly what
    // is left: a value of 40 bytes is three entries and the length.
    if (remaining_ >= 12) {
        itemStart_ = abs_;
        remaining_ -= 12;
        Collect(ripEntry_, 12, kRipEntry);
    } else if (remaining_ == 4) {
        itemStart_ = abs_;
        remaining_ = 0;
        Collect(ripLength_, 4, kRipLength);
    } else {
        // No overall length: the pack ends here; its last bytes are dropped.
        LeaveValue();
    }
}

void SystemParser::RipEntryCollected() {
    const RIPEntry entry{Be32(ripEntry_), Be64(ripEntry_ + 4)};
    All([&](SystemCallbacks* c) { c->AddRIPEntry(Rel(itemStart_), entry); });
    AfterRipEntry();
}

void SystemParser::SystemPackCollected() {
    const uint8_t* p = systemPack_;
    const uint64_t lengthSize = lengthSize_;
    const int32_t at = Rel(keyStart_);
    All([&](SystemCallbacks* c) {
        c->OnSystemPack(at, lengthSize, p[0], p[1], p[2], static_cast<uint16_t>(p[3] << 8 | p[4]),
                        static_cast<uint16_t>(p[5] << 8 | p[6]));
    });
    if (remaining_ > 0) {
        // The surplus is scanned for keys again.
        const int32_t surplus = static_cast<int32_t>(std::min<uint64_t>(remaining_, INT32_MAX));
        Unknowns([&](SystemCallbacks* c) { c->OnSystemPackLengthError(Rel(abs_) - surplus); });
    } else {
        // Optional fields are reported only for a pack of exactly 57 bytes, and only if their flag
        // is set: 0x60 in the first byte gives the label and the creation date but no user date.
        if (p[0] & 0x40) {
            UL label;
            std::memcpy(label.bytes, p + 7, 16);
            All([&](SystemCallbacks* c) { c->SetSystemPackLabel(Rel(valueStart_ + 7), label); });
        }
        if (p[0] & 0x20) {
            const uint8_t(&stamp)[17] = *reinterpret_cast<const uint8_t(*)[17]>(p + 23);
            All([&](SystemCallbacks* c) {
                c->SetSystemPackCreationDate(Rel(valueStart_ + 23), stamp);
            });
        }
        if (p[0] & 0x10) {
            const uint8_t(&stamp)[17] = *reinterpret_cast<const uint8_t(*)[17]>(p + 40);
            All([&](SystemCallbacks* c) {
                c->SetSystemPackUserDate(Rel(valueStart_ + 40), stamp);
            });
        }
    }
    All([&](SystemCallbacks* c) { c->EndSystemPack(Rel(abs_), lengthSize); });
    // Dropping the claim on a surplus instead of skipping it lets the hunt start right behind the
    // 57 bytes.
    remaining_ = 0;
    state_ = kHunt;
}

}  // namespace MXF
