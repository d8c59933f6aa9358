/*
 * Builds a tree of box objects over a caller's buffer and reads their fields in place.
 * ParseChildren walks the box headers in a body, has NewBox pick a class for each type, links the
 * new box with Append and then calls its Parse, which can descend again through ParseChildren. A
 * box that fails is deleted and the failure is returned to the caller. The boxes hold pointers
 * into the buffer, so it must outlive the tree, while a parent owns its children and deletes them.
 * Field getters check bounds and answer 0 for what does not fit.
 */
#include "formats/mp4/mp4_box.h"

#include <bit>

namespace HLS {
namespace {

// Packs the letters in big-endian order, so the result equals what Be32 reads from a file and
// numeric order is byte order: "avc1" becomes 0x61766331. The array of five admits four letters
// and the terminating zero; the inner casts stop a negative char from spreading its sign bits.
constexpr std::uint32_t FourCC(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8 |
           static_cast<std::uint8_t>(text[3]);
}

// Does no bounds check: the caller must know that four bytes are there. The bytes are widened
// before the shift because a shift by 24 in int could reach the sign bit.
std::uint32_t Be32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

std::uint64_t Be64(const std::uint8_t* at) {
    return static_cast<std::uint64_t>(Be32(at)) << 32 | Be32(at + 4);
}

// Pairs a type with the index that NewBox switches on and that Child searches for.
struct TypeEntry {
    std::uint32_t type;
    int index;
};

// Sorted by type.
constexpr TypeEntry kTypes[] = {
    {FourCC("avc1"), kBoxAvc1}, {FourCC("avcC"), kBoxAvcC}, {FourCC("dinf"), kBoxDinf},
    {FourCC("edts"), kBoxEdts}, {FourCC("elst"), kBoxElst}, {FourCC("esds"), kBoxEsds},
    {FourCC("free"), kBoxFree}, {FourCC("ftyp"), kBoxFtyp}, {FourCC("hdlr"), kBoxHdlr},
    {FourCC("mdhd"), kBoxMdhd}, {FourCC("mdia"), kBoxMdia}, {FourCC("minf"), kBoxMinf},
    {FourCC("moof"), kBoxMoof}, {FourCC("moov"), kBoxMoov}, {FourCC("mp4a"), kBoxMp4a},
    {FourCC("mvex"), kBoxMvex}, {FourCC("mvhd"), kBoxMvhd}, {FourCC("pasp"), kBoxPasp},
    {FourCC("skip"), kBoxSkip}, {FourCC("smhd"), kBoxSmhd}, {FourCC("stbl"), kBoxStbl},
    {FourCC("stco"), kBoxStco}, {FourCC("stsc"), kBoxStsc}, {FourCC("stsd"), kBoxStsd},
    {FourCC("stsz"), kBoxStsz}, {FourCC("stts"), kBoxStts}, {FourCC("tfdt"), kBoxTfdt},
    {FourCC("tfhd"), kBoxTfhd}, {FourCC("tkhd"), kBoxTkhd}, {FourCC("traf"), kBoxTraf},
    {FourCC("trak"), kBoxTrak}, {FourCC("trex"), kBoxTrex}, {FourCC("trun"), kBoxTrun},
    {FourCC("vmhd"), kBoxVmhd},
};

// Real trees are under ten deep; the bound keeps crafted nesting off the stack.
constexpr int kMaxDepth = 24;

// A Fragment has no header in the buffer to point at, so its type comes from this array, whose
// static storage outlasts the box.
const std::uint8_t kFragType[4] = {'f', 'r', 'a', 'g'};

// `size` counts the body without its header. The new box belongs to the caller until Append links
// it. Types without a class still get an UnknownBox with their index, so they keep their place
// among the siblings.
BaseBox* NewBox(int index, const std::uint8_t* type, const std::uint8_t* body, std::uint64_t size) {
    switch (index) {
        case kBoxAvc1:
            return new AVC1Box(type, body, size, index);
        case kBoxAvcC:
            return new AVCCBox(type, body, size, index);
        case kBoxDinf:
            return new DataInfoBox(type, body, size, index);
        case kBoxEdts:
            return new EditBox(type, body, size, index);
        case kBoxElst:
            return new EditListBox(type, body, size, index);
        case kBoxEsds:
            return new ExtendedSampleDescriptionBox(type, body, size, index);
        case kBoxFtyp:
            return new FiletypeBox(type, body, size, index);
        case kBoxHdlr:
            return new HandlerBox(type, body, size, index);
        case kBoxMdhd:
            return new MediaHeaderBox(type, body, size, index);
        case kBoxMdia:
            return new MediaBox(type, body, size, index);
        case kBoxMinf:
            return new MediaInfoBox(type, body, size, index);
        case kBoxMoof:
            return new MovieFragmentBox(type, body, size, index);
        case kBoxMoov:
            return new MovieBox(type, body, size, index);
        case kBoxMp4a:
            return new MP4ABox(type, body, size, index);
        case kBoxMvex:
            return new MovieExtendsBox(type, body, size, index);
        case kBoxMvhd:
            return new MovieHeaderBox(type, body, size, index);
        case kBoxPasp:
            return new PaspBox(type, body, size, index);
        case kBoxSmhd:
            return new SoundMediaHeaderBox(type, body, size, index);
        case kBoxStbl:
            return new SampleTableBox(type, body, size, index);
        case kBoxStco:
            return new ChunkOffsetBox(type, body, size, index);
        case kBoxStsc:
            return new SampleToChunkBox(type, body, size, index);
        case kBoxStsd:
            return new SampleDescriptionBox(type, body, size, index);
        case kBoxStsz:
            return new SampleSizeBox(type, body, size, index);
        case kBoxStts:
            return new TimeToSampleBox(type, body, size, index);
        case kBoxTfdt:
            return new TrackFragmentBaseMediaDecodeTimeBox(type, body, size, index);
        case kBoxTfhd:
            return new TrackFragmentHeaderBox(type, body, size, index);
        case kBoxTkhd:
            return new TrackHeaderBox(type, body, size, index);
        case kBoxTraf:
            return new TrackFragmentBox(type, body, size, index);
        case kBoxTrak:
            return new TrackBox(type, body, size, index);
        case kBoxTrex:
            return new TrackExtendsBox(type, body, size, index);
        case kBoxTrun:
            return new TrackRunBox(type, body, size, index);
        case kBoxVmhd:
            return new VideoMediaHeaderBox(type, body, size, index);
        default:
            return new UnknownBox(type, body, size, index);  // free, skip, others
    }
}

}  // namespace

// The early break relies on the ascending order of kTypes: an entry put out of order could be
// missed. "abcd" is below "avc1", so the search for it ends at the first entry.
int Mp4BoxIndexOf(const std::uint8_t* type) {
    const std::uint32_t wanted = Be32(type);
    for (const TypeEntry& entry : kTypes) {
        if (entry.type == wanted) return entry.index;
        if (entry.type > wanted) break;
    }
    return kBoxUnknown;
}

// Reads nothing yet; Parse does that. pos_ is the parse cursor and fields_ the origin for the
// getters' offsets. Both start at the body, and ReadVersionAndFlags moves them past the version
// and flags.
BaseBox::BaseBox(const std::uint8_t* type, const std::uint8_t* body, std::uint64_t body_size,
                 int index)
    : pos_(body),
      end_(body + body_size),
      fields_(body),
      body_size_(body_size),
      type_(type),
      body_(body),
      index_(index) {}

// Deleting a child moves first_child_ on to the next one, or to null after the last, which is what
// ends the loop.
BaseBox::~BaseBox() {
    while (first_child_) delete first_child_;  // each child unlinks itself
    if (!parent_) return;
    // Siblings form a ring, so a box that is its own neighbour is the last one left.
    if (next_ == this) {
        parent_->first_child_ = nullptr;
    } else {
        if (parent_->first_child_ == this) parent_->first_child_ = next_;
        prev_->next_ = next_;
        next_->prev_ = prev_;
    }
}

// The last sibling's next_ leads back to the first child; turning that into null lets callers walk
// the ring as a plain list.
BaseBox* BaseBox::NextSibling() const {
    if (!parent_ || next_ == parent_->first_child_) return nullptr;
    return next_;
}

// Finds the next child with this index. Passing the previous result as `after` resumes behind it,
// so a loop visits repeated boxes in file order; `after` must be a child of this box.
BaseBox* BaseBox::Child(int index, const BaseBox* after) const {
    BaseBox* box = after ? after->NextSibling() : first_child_;
    for (; box; box = box->NextSibling())
        if (box->index_ == index) return box;
    return nullptr;
}

int BaseBox::ChildCount() const {
    int count = 0;
    for (BaseBox* box = first_child_; box; box = box->NextSibling()) ++count;
    return count;
}

// Compares by subtraction because at + length could wrap. With 10 bytes, a read of 4 at offset 8
// fails since 4 exceeds the 2 left; the first test keeps that subtraction from going below zero.
bool BaseBox::Holds(std::uint64_t at, std::uint64_t length) const {
    const auto size = static_cast<std::uint64_t>(end_ - fields_);
    return at <= size && length <= size - at;
}

// As in the wider getters, a read outside the box gives 0, which a caller cannot tell from a
// stored 0.
std::uint8_t BaseBox::U8(std::uint64_t at) const {
    return Holds(at, 1) ? fields_[at] : 0;
}

std::uint16_t BaseBox::U16(std::uint64_t at) const {
    return Holds(at, 2) ? static_cast<std::uint16_t>(fields_[at] << 8 | fields_[at + 1]) : 0;
}

std::uint32_t BaseBox::U32(std::uint64_t at) const {
    return Holds(at, 4) ? Be32(fields_ + at) : 0;
}

std::uint64_t BaseBox::U64(std::uint64_t at) const {
    return Holds(at, 8) ? Be64(fields_ + at) : 0;
}

// The first byte is the version and the next three are the flags: 00 00 02 05 gives version 0 and
// flags 0x205. Moving fields_ makes later offsets count from behind these four bytes.
bool BaseBox::ReadVersionAndFlags() {
    if (Remaining() < 4) return false;
    version_ = pos_[0];
    flags_ = Be32(pos_) & 0xFFFFFF;
    pos_ += 4;
    fields_ = pos_;
    return true;
}

// Expects a box that is linked to itself, as the first child is stored without touching its links.
// The ring gives the last child as first_child_->prev_, so adding at the end needs no walk.
void BaseBox::Append(BaseBox* child) {
    child->parent_ = this;
    child->depth_ = depth_ + 1;
    if (!first_child_) {
        first_child_ = child;
        return;
    }
    BaseBox* last = first_child_->prev_;
    child->prev_ = last;
    child->next_ = first_child_;
    last->next_ = child;
    first_child_->prev_ = child;
}

// Starts `from` bytes after pos_ and leaves pos_ where it is. An empty rest is a success with no
// children, while one to seven stray bytes at the end fail the whole call.
bool BaseBox::ParseChildren(std::uint64_t from) {
    if (from > static_cast<std::uint64_t>(end_ - pos_)) return false;
    // Tested before any child is made, so a box at the limit fails even when its body is empty.
    if (depth_ >= kMaxDepth) return false;
    const std::uint8_t* at = pos_ + from;
    while (at < end_) {
        const auto left = static_cast<std::uint64_t>(end_ - at);
        if (left < 8) return false;
        std::uint64_t size = Be32(at);
        std::uint64_t header = 8;
        // A size of 1 means that the real size is a 64-bit number behind the type, which makes the
        // header 16 bytes long.
        if (size == 1) {
            if (left < 16) return false;
            size = Be64(at + 8);
            header = 16;
        }
        // A size of 0, one below its header or one past the parent is not followed.
        if (size < header || size > left) return false;
        // The type sits at at + 4 in both header forms. A box of size 24 at offset 100 has its
        // type at 104, a body of 16 bytes at 108, and its next sibling at 124.
        BaseBox* child = NewBox(Mp4BoxIndexOf(at + 4), at + 4, at + header, size - header);
        // Linked first so the child knows its depth; a failing child is removed again.
        Append(child);
        // The destructor unlinks the failed child; siblings parsed before it stay attached to this
        // box.
        if (!child->Parse()) {
            delete child;
            return false;
        }
        at += size;
    }
    return true;
}

// Acts as the root for a run of boxes: the whole buffer is its body.
Fragment::Fragment(const std::uint8_t* data, std::uint64_t size)
    : ContainerBox(kFragType, data, size, kBoxUnknown) {}

// Optional fields are packed in a fixed order, so each one present shifts those behind it. With a
// base data offset and a default size but nothing between them, the size is at 4 + 8 = 12. Gives
// -1 when the flag is not set; `flag` must be a single one of these bits.
std::int64_t TrackFragmentHeaderBox::FieldAt(std::uint32_t flag) const {
    if (!(flags_ & flag)) return -1;
    std::int64_t at = 4;  // after track_ID
    if (flag == kBaseDataOffset) return at;
    if (flags_ & kBaseDataOffset) at += 8;
    if (flag == kSampleDescriptionIndex) return at;
    if (flags_ & kSampleDescriptionIndex) at += 4;
    if (flag == kDefaultSampleDuration) return at;
    if (flags_ & kDefaultSampleDuration) at += 4;
    if (flag == kDefaultSampleSize) return at;
    if (flags_ & kDefaultSampleSize) at += 4;
    return at;  // default sample flags
}

// Has its own body because this field is 8 bytes wide, while the getters made by the macro below
// read 4.
std::uint64_t TrackFragmentHeaderBox::BaseDataOffset() const {
    const auto at = FieldAt(kBaseDataOffset);
    return at < 0 ? 0 : U64(static_cast<std::uint64_t>(at));
}

// An absent field reads as 0, so a caller that must tell absent from zero has to look at the
// flags.
#define HLS_TFHD_FIELD(Name, Flag)                               \
    std::uint32_t TrackFragmentHeaderBox::Name() const {         \
        const auto at = FieldAt(Flag);                           \
        return at < 0 ? 0 : U32(static_cast<std::uint64_t>(at)); \
    }
HLS_TFHD_FIELD(SampleDescriptionIndex, kSampleDescriptionIndex)
HLS_TFHD_FIELD(DefaultSampleDuration, kDefaultSampleDuration)
HLS_TFHD_FIELD(DefaultSampleSize, kDefaultSampleSize)
HLS_TFHD_FIELD(DefaultSampleFlags, kDefaultSampleFlags)
#undef HLS_TFHD_FIELD

const TrackExtendsBox* TrackExtendsOf(const BaseBox& init, std::uint32_t track_id) {
    const BaseBox* moov = init.Child(kBoxMoov);
    const BaseBox* mvex = moov ? moov->Child(kBoxMvex) : nullptr;
    if (!mvex) return nullptr;
    // Passing the previous box back to Child moves on to the next trex; without it the loop would
    // stay on the first.
    for (const BaseBox* box = mvex->Child(kBoxTrex); box; box = mvex->Child(kBoxTrex, box)) {
        const auto* trex = dynamic_cast<const TrackExtendsBox*>(box);
        if (trex && trex->TrackID() == track_id) return trex;
    }
    return nullptr;
}

// Reads the count and the optional header fields, then works out the layout of one sample record
// and checks that the records fit. The order of the steps is the order in the file, since each
// optional field moves what follows.
bool TrackRunBox::Parse() {
    if (!ReadVersionAndFlags() || Remaining() < 4) return false;
    sample_count_ = Be32(pos_);
    pos_ += 4;
    if (flags_ & kDataOffset) {
        if (Remaining() < 4) return false;
        // The offset is signed, so it can point backwards.
        data_offset_ = static_cast<std::int32_t>(Be32(pos_));
        pos_ += 4;
    }
    if (flags_ & kFirstSampleFlags) {
        if (Remaining() < 4) return false;
        first_sample_flags_ = Be32(pos_);
        pos_ += 4;
    }
    // This order is both the order within a record and the meaning of the `field` argument of
    // Record.
    const std::uint32_t fields[4] = {kSampleDuration, kSampleSize, kSampleFlags,
                                     kSampleCompositionTimeOffset};
    record_size_ = 0;
    // Gives each present field its offset in the record. With size and composition offset alone,
    // they land at 0 and 4 and a record takes 8 bytes. Absent fields keep their initial field_at_,
    // which must be negative for Record to recognise them.
    for (int i = 0; i < 4; ++i) {
        if (!(flags_ & fields[i])) continue;
        field_at_[i] = static_cast<int>(record_size_);
        record_size_ += 4;
    }
    // The count comes from the segment: its records must fit the body.
    const std::uint64_t bytes = static_cast<std::uint64_t>(sample_count_) * record_size_;
    // When no per-sample field is present, record_size_ is 0, so any count fits and Record answers
    // 0.
    if (bytes > Remaining()) return false;
    first_record_ = pos_;
    records_end_ = pos_ + bytes;
    return true;
}

// Gives 0 for an absent field or a sample past the count. With records of 8 bytes and a field at
// 4, sample 2 is read at 2 * 8 + 4 = 20.
std::uint32_t TrackRunBox::Record(std::uint32_t sample, int field) const {
    if (sample >= sample_count_ || field_at_[field] < 0) return 0;
    const std::uint8_t* at =
        first_record_ + static_cast<std::uint64_t>(sample) * record_size_ + field_at_[field];
    return at + 4 <= records_end_ ? Be32(at) : 0;
}

std::uint32_t TrackRunBox::SampleDuration(std::uint32_t sample) const {
    return Record(sample, 0);
}
std::uint32_t TrackRunBox::SampleSize(std::uint32_t sample) const {
    return Record(sample, 1);
}
// Returns what the record holds; first_sample_flags_ is not consulted, even for sample 0.
std::uint32_t TrackRunBox::SampleFlags(std::uint32_t sample) const {
    return Record(sample, 2);
}
std::int32_t TrackRunBox::SampleCompositionTimeOffset(std::uint32_t sample) const {
    return static_cast<std::int32_t>(Record(sample, 3));
}

// pos_ stays on the entry count, which is why the check takes 4 off the rest and the getters below
// add 4 to their offsets.
bool EditListBox::Parse() {
    if (!ReadVersionAndFlags() || Remaining() < 4) return false;
    entry_count_ = Be32(pos_);
    // The count comes from the file: its entries must fit the body.
    return static_cast<std::uint64_t>(entry_count_) * EntrySize() <= Remaining() - 4;
}

std::uint64_t EditListBox::SegmentDuration(std::uint32_t entry) const {
    if (entry >= entry_count_) return 0;
    const std::uint64_t at = 4 + entry * EntrySize();
    return version_ == 1 ? U64(at) : U32(at);
}

// The media time follows the duration, 8 bytes wide in version 1 and 4 in version 0. The narrow
// value goes through int32_t so that 0xFFFFFFFF, which marks an empty edit, becomes -1 and not
// 4294967295.
std::int64_t EditListBox::MediaTime(std::uint32_t entry) const {
    if (entry >= entry_count_) return 0;
    const std::uint64_t at = 4 + entry * EntrySize();
    return version_ == 1 ? static_cast<std::int64_t>(U64(at + 8))
                         : static_cast<std::int32_t>(U32(at + 4));
}

// The children start behind the 4-byte count. That count is stored as written and is not compared
// with the number of children found.
bool SampleDescriptionBox::Parse() {
    if (!ReadVersionAndFlags() || Remaining() < 4) return false;
    entry_count_ = Be32(pos_);
    return ParseChildren(4);
}

// Sample entries keep their fields at body positions; the children follow them.
bool AVC1Box::Parse() {
    return ContainerBox::Parse();
}
bool MP4ABox::Parse() {
    return ContainerBox::Parse();
}

// Steps over `count` items, each a 16-bit length and that many bytes: 00 04 moves on by 6. Returns
// the place behind the last item, `at` itself for a count of 0, or null when an item runs past the
// box.
const std::uint8_t* AVCCBox::SkipEntries(const std::uint8_t* at, int count) const {
    for (int i = 0; i < count; ++i) {
        if (end_ - at < 2) return nullptr;
        const std::size_t length = static_cast<std::size_t>(at[0] << 8 | at[1]);
        if (static_cast<std::size_t>(end_ - at - 2) < length) return nullptr;
        at += 2 + length;
    }
    return at;
}

bool AVCCBox::Parse() {
    if (Remaining() <= 5) return false;
    // The count is in the low five bits, so 0xE1 means one set.
    sps_count_ = pos_[5] & 0x1F;
    sps_ = pos_ + 6;
    const std::uint8_t* at = SkipEntries(sps_, sps_count_);
    // The count of picture parameter sets needs a byte of its own, so ending right after the
    // sequence sets is a failure.
    if (!at || at >= end_) return false;
    pps_count_ = at[0] & 0x1F;
    pps_ = at + 1;
    // Bytes left behind the last set are accepted and not read.
    return SkipEntries(pps_, pps_count_) != nullptr;
}

// Reads a tag and a length of up to four bytes, seven bits each, where a set top bit means that
// another follows: 81 05 is 1 * 128 + 5 = 133. On success pos_ is at the descriptor's body, which
// fits before `end`; on failure pos_ may already have moved.
bool ExtendedSampleDescriptionBox::ReadDescriptor(const std::uint8_t* end, std::uint8_t* tag,
                                                  std::uint32_t* length) {
    if (pos_ >= end) return false;
    *tag = *pos_++;
    *length = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= end) return false;
        const std::uint8_t byte = *pos_++;
        *length = *length << 7 | (byte & 0x7F);
        if (!(byte & 0x80)) break;
    }
    return *length <= static_cast<std::uint64_t>(end - pos_);
}

// Descends through nested descriptors, tag 3 to tag 4 to tag 5, each bounded by the end of the one
// around it. A descriptor that cannot be read gives false; a missing or different one gives true
// with dsi_ left as it was, so success does not mean that a configuration was found.
bool ExtendedSampleDescriptionBox::Parse() {
    if (!ReadVersionAndFlags()) return false;
    std::uint8_t tag = 0;
    std::uint32_t length = 0;
    if (!ReadDescriptor(end_, &tag, &length)) return false;
    if (tag != 3) return true;
    const std::uint8_t* es_end = pos_ + length;
    if (es_end - pos_ < 3) return true;
    // The flags byte follows the 16-bit ES_ID and says which optional parts come next; they must
    // be skipped in this order to reach the nested descriptor.
    const std::uint8_t es_flags = pos_[2];
    pos_ += 3;
    std::uint64_t skip = 0;
    if (es_flags & 0x80) skip += 2;  // depends-on ES_ID
    if (skip > static_cast<std::uint64_t>(es_end - pos_)) return true;
    pos_ += skip;
    if (es_flags & 0x40) {  // URL
        if (pos_ >= es_end) return true;
        const std::uint8_t url = *pos_++;
        if (url > es_end - pos_) return true;
        pos_ += url;
    }
    if (es_flags & 0x20) {  // OCR ES_ID
        if (es_end - pos_ < 2) return true;
        pos_ += 2;
    }
    if (pos_ >= es_end) return true;
    if (!ReadDescriptor(es_end, &tag, &length)) return false;
    if (tag != 4) return true;
    const std::uint8_t* config_end = pos_ + length;
    if (config_end - pos_ < 13) return true;
    // Set before tag 5 is looked for, so it can be known even when there is no configuration. The
    // 13 bytes skipped next are the fixed fields of this descriptor.
    object_type_ = pos_[0];
    pos_ += 13;
    if (pos_ >= config_end) return true;
    if (!ReadDescriptor(config_end, &tag, &length)) return false;
    if (tag != 5) return true;
    // Points into the caller's buffer; nothing is copied.
    dsi_ = pos_;
    dsi_length_ = length;
    return true;
}

}  // namespace HLS
