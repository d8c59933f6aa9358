#pragma once

#include <cstdint>

#include "framework/core/stringbuffer.h"
#include "framework/transport/rpc_commands.h"
#include "framework/transport/tcp_socket.h"

namespace QXLibrary {

// The steps of opening a session on a media server that every socket which
// opens one takes the same way: the data connection's greeting, the
// servicepoint and datapoint descriptions (blip lists) and the start of both.
namespace QxOpenSteps {

// Low 10 bits at most 63.
inline bool IsGoodStatus(std::int32_t status) {
    return (static_cast<std::uint32_t>(status) & 0x3FF) <= 63;
}

// Most bytes of a description's flat form.
inline constexpr std::uint32_t kLongestDescription = 32768;
inline constexpr std::size_t kLongestGreeting = 256;
// The status with which a server answers "start" on an object that runs already.
inline constexpr std::int32_t kStatusStarted = 120;

enum class Outcome {
    kOk,
    kNotBuilt,  // the description could not be made (too long, no memory)
    kFailed,    // the command failed (sent, answered or read)
    kRefused,   // the server's status is a failure
};

// How a greeting read ended.
enum class GreetingEnd {
    kRead,
    kSilent,   // nothing complete within the wait
    kClosed,   // the server closed the connection before the NUL
    kTooLong,  // no NUL within 256 bytes
    kFailed,   // the connection failed otherwise
};

// Reads the greeting with which the server opens a data connection: its
// name and a NUL, at most 256 bytes, within waitMs as a whole. The
// greeting is read a byte at a time, so nothing after it is taken. Then the
// connection's time-out becomes afterMs (negative: none). end, when given,
// says how the read ended.
bool ReadGreeting(TCPSOCKET& data, std::int32_t waitMs, std::int32_t afterMs,
                  STRINGBUFFER* identifier, GreetingEnd* end = nullptr);

// "create_servicepoint_blip" with items 3 (the path) and 1 (the property
// string, sent with its counted bytes). The reply list goes into reply when
// one is given; status holds the server's status unless the command failed.
Outcome CreateServicepoint(NQARV_Client& client, const char* path, const STRINGBUFFER& properties,
                           std::int32_t& status, std::int32_t& servicepoint, QNRPC_BLOB* reply);

// "create_datapoint_blip" with items 1 (text), 4 ("tcp-ip"), 6 (direction
// byte and three zeros) and 5 (the data connection's name).
Outcome CreateDatapoint(NQARV_Client& client, std::int32_t servicepoint, const char* text,
                        std::uint8_t direction, const char* connection, std::int32_t& status,
                        std::int32_t& datapoint, QNRPC_BLOB* reply);

// "start" for one object; a status of 120 is taken as started.
Outcome Start(NQARV_Client& client, std::int32_t id, std::int32_t& status);

// "start" for the datapoint, then the servicepoint; a status of 120 is taken
// as started. status holds the last status read.
bool StartBoth(NQARV_Client& client, std::int32_t datapoint, std::int32_t servicepoint,
               std::int32_t& status);

}  // namespace QxOpenSteps

}  // namespace QXLibrary
