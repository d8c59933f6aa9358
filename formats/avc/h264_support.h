#pragma once

#include <cstdint>
#include <vector>

// Byte-stream scanning of H.264 access units: start codes, the per-frame
// user-data SEI message and its insertion.
class H264SUPPORT {
public:
    // 56 77 C2 77 F3 58 47 48 89 97 9F 39 EC FD F1 B9
    static const std::uint8_t kIdentifier[16];

    // The next start code at or after *position: 00 00 01 with more than 3
    // bytes from its first byte to the end (*header 4), or 00 00 00 01 with
    // more than 4 (*header 5). *position moves past it and the NAL header
    // byte. Null when there is none.
    static const std::uint8_t* FindStartCode(const std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t* position, std::uint32_t* header);

    struct UserDataSei {
        std::uint32_t messagePosition = 0;      // its start code
        std::uint32_t messageLength = 0;        // to the payload's end (+1 for 0x80)
        const std::uint8_t* payload = nullptr;  // after the identifier
        std::uint32_t payloadLength = 0;
        bool trailing = false;
    };
    // The first user-data SEI with the identifier before the first slice.
    static bool FindUserDataSei(const std::uint8_t* data, std::uint32_t length, UserDataSei* out);

    // Rewrites the bytes so that every NAL unit has a 4-byte start code.
    static void NormaliseStartCodes(const std::uint8_t* data, std::uint32_t length,
                                    std::vector<std::uint8_t>* out);

    // The SEI message for a user-data packet of L bytes: start code, NAL
    // header 6, payload type 5, size (L + 16) as 0xFF bytes and a remainder,
    // identifier, packet, 0x80.
    static void BuildSei(const std::uint8_t* packet, std::uint32_t length,
                         std::vector<std::uint8_t>* out);

    // The access unit with the message in place of `found` (when given), or
    // before the first slice. False (and nothing written) when there is no
    // slice and nothing to replace.
    static bool InsertSei(const std::uint8_t* data, std::uint32_t length, const UserDataSei* found,
                          const std::vector<std::uint8_t>& message, std::vector<std::uint8_t>* out);
};
