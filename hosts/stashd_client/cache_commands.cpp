/*
 * Runs a server command as one request and one reply over a client that is already connected. Both
 * public functions build a command body, pass it through Exchange and then decode the reply that
 * the client holds, so the decoding has to happen before the next exchange on that client. On
 * failure they return nullopt and write the reason to *error, which must not be null.
 */
#include "hosts/stashd_client/cache_commands.h"

#include "protocols/stashd/message_header.h"

namespace demo {

namespace {

// Sends one command with an empty body 1 and reads its reply.
bool Exchange(KRVD::stashdClient& client, const KRVD::Bytes& body2, std::string* error) {
    KRVD::MessageHeader request;
    request.code = KRVD::kRCommand;
    request.size1 = 0;
    request.size2 = body2.size();
    const auto head = request.Encode();
    if (const auto ec = client.Send({{head.data(), head.size()}, {body2.data(), body2.size()}})) {
        *error = "send: " + ec.message();
        return false;
    }
    if (const auto ec = client.ReceiveReply()) {
        *error = "reply: " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

std::optional<KRVD::CacheList> QueryCaches(KRVD::stashdClient& client, std::string* error) {
    if (!Exchange(client, KRVD::CommandHead(KRVD::CommandQueryCaches), error)) return std::nullopt;
    auto list = KRVD::ReadCacheList(client.reply_body().data(), client.reply().size2);
    if (!list) *error = "the cache list does not read";
    return list;
}

std::optional<std::vector<KRVD::ParameterValue>> GetParameters(
    KRVD::stashdClient& client, const std::vector<std::string>& names, std::string* error) {
    std::vector<KRVD::ParameterId> ids;
    for (const std::string& name : names) {
        // Splits at the first slash, so "A/B/C" gives group "A" and name "B/C". One name without a
        // slash ends the call before anything is sent.
        const auto slash = name.find('/');
        if (slash == std::string::npos) {
            *error = "a parameter is named Group/Name: " + name;
            return std::nullopt;
        }
        ids.push_back({name.substr(0, slash), name.substr(slash + 1)});
    }
    if (!Exchange(client, KRVD::ParameterRequest(ids), error)) return std::nullopt;
    auto values = KRVD::ReadParameterValues(client.reply_body().data(), client.reply().size2, 0);
    if (!values) *error = "the parameter values do not read";
    return values;
}

}  // namespace demo
