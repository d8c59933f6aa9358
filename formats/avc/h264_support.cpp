/*
 * Finds H.264 start codes and uses their positions to read, build and splice a user-data SEI
 * message. FindStartCode is the cursor under the scanning loops: callers set position to 0 and
 * pass it back until null comes. FindUserDataSei reports offsets into the buffer it was given, and
 * InsertSei cuts at those offsets to put in a message such as BuildSei makes, so both calls need
 * the same bytes. No state is kept between calls.
 */
#include "formats/avc/h264_support.h"

#include <cstring>

#include "framework/media/start_codes.h"

const std::uint8_t H264SUPPORT::kIdentifier[16] = {0x56, 0x77, 0xC2, 0x77, 0xF3, 0x58, 0x47, 0x48,
                                                   0x89, 0x97, 0x9F, 0x39, 0xEC, 0xFD, 0xF1, 0xB9};

namespace {

constexpr std::uint8_t kSeiNal = 6;
constexpr std::uint8_t kUserDataUnregistered = 5;

// The low five bits are the NAL type: 0x65 gives 5, 0x41 gives 1. Data partitions (2 to 4) do not
// count.
bool IsSlice(std::uint8_t nalHeader) {
    const int type = nalHeader & 0x1F;
    return type == 1 || type == 5;
}

}  // namespace

// After a hit, start[header - 1] is the NAL header byte. On null, position and header keep their
// old values.
const std::uint8_t* H264SUPPORT::FindStartCode(const std::uint8_t* data, std::uint32_t length,
                                               std::uint32_t* position, std::uint32_t* header) {
    StartCodes::Found found;
    if (!StartCodes::Find(data, length, *position, &found)) return nullptr;
    *header = found.length + 1;
    *position = found.unit + 1;
    return data + found.at;
}

bool H264SUPPORT::FindUserDataSei(const std::uint8_t* data, std::uint32_t length,
                                  UserDataSei* out) {
    std::uint32_t position = 0, header = 0;
    while (const std::uint8_t* start = FindStartCode(data, length, &position, &header)) {
        const std::uint8_t nal = start[header - 1];
        if (IsSlice(nal)) return false;
        // An SEI header can be the buffer's last byte, leaving no payload type to read.
        if ((nal & 0x1F) != kSeiNal || position >= length) continue;
        std::uint32_t at = position;
        if (data[at++] != kUserDataUnregistered) continue;
        std::uint32_t size = 0;
        // The size is a run of 0xFF bytes plus one closing byte: FF 2D is 255 + 45 = 300.
        while (at < length && data[at] == 0xFF) {
            size += 255;
            ++at;
        }
        if (at >= length) return false;
        size += data[at++];
        // The identifier needs 16 bytes, and at is at most length here, so the subtraction cannot
        // wrap.
        if (size < 16 || size > length - at) continue;
        if (std::memcmp(data + at, kIdentifier, 16) != 0) continue;
        out->messagePosition = static_cast<std::uint32_t>(start - data);
        out->payload = data + at + 16;
        out->payloadLength = size - 16;
        const std::uint32_t end = at + size;
        out->trailing = end < length && data[end] == 0x80;
        // With a 4-byte start code at 0 and size 20, the payload ends at 27; a 0x80 there makes
        // the length 28, as BuildSei writes for a 4-byte packet.
        out->messageLength = end + (out->trailing ? 1 : 0) - out->messagePosition;
        return true;
    }
    return false;
}

void H264SUPPORT::NormaliseStartCodes(const std::uint8_t* data, std::uint32_t length,
                                      std::vector<std::uint8_t>* out) {
    out->clear();
    out->reserve(length + length / 64 + 8);
    std::uint32_t position = 0, header = 0, copied = 0;
    while (const std::uint8_t* start = FindStartCode(data, length, &position, &header)) {
        if (header == 5) continue;
        const std::uint32_t at = static_cast<std::uint32_t>(start - data);
        out->insert(out->end(), data + copied, data + at);
        // Only the added zero is written now; copied stays at the 3-byte code's first byte, so the
        // code itself goes out with the next run.
        out->push_back(0);
        copied = at;
    }
    out->insert(out->end(), data + copied, data + length);
}

void H264SUPPORT::BuildSei(const std::uint8_t* packet, std::uint32_t length,
                           std::vector<std::uint8_t>* out) {
    const std::uint32_t size = length + 16;
    out->assign({0, 0, 0, 1, kSeiNal, kUserDataUnregistered});
    out->insert(out->end(), size / 255, 0xFF);
    // Written even when it is 0: size 255 becomes FF 00, because the reader ends the run at a byte
    // other than 0xFF.
    out->push_back(static_cast<std::uint8_t>(size % 255));
    out->insert(out->end(), kIdentifier, kIdentifier + 16);
    if (length > 0) out->insert(out->end(), packet, packet + length);
    out->push_back(0x80);
}

bool H264SUPPORT::InsertSei(const std::uint8_t* data, std::uint32_t length,
                            const UserDataSei* found, const std::vector<std::uint8_t>& message,
                            std::vector<std::uint8_t>* out) {
    std::uint32_t cut = 0, resume = 0;
    if (found != nullptr) {
        cut = found->messagePosition;
        resume = cut + found->messageLength;
    } else {
        std::uint32_t position = 0, header = 0;
        const std::uint8_t* slice = nullptr;
        while (const std::uint8_t* start = FindStartCode(data, length, &position, &header)) {
            if (IsSlice(start[header - 1])) {
                slice = start;
                break;
            }
        }
        if (slice == nullptr) return false;
        cut = resume = static_cast<std::uint32_t>(slice - data);
    }
    // Clearing comes before the copies, so out must be neither message nor the vector that holds
    // data.
    out->clear();
    out->reserve(length + message.size());
    out->insert(out->end(), data, data + cut);
    out->insert(out->end(), message.begin(), message.end());
    out->insert(out->end(), data + resume, data + length);
    return true;
}
