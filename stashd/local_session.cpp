/*
 * Turns received bytes into reply bytes: Receive feeds the parser, whose callbacks append each
 * reply to out_, which is then handed back. One call may yield several replies, or none.
 */
#include "stashd/local_session.h"

#include "protocols/stashd/krvd_error.h"
#include "stashd/server_log.h"

namespace KRVD {

LocalSession::LocalSession(MediaCache& cache, PeerCredentials peer) : handler_(cache), peer_(peer) {
    SetLimits(DefaultMaxBody1, cache.max_body_bytes());
}

std::vector<std::uint8_t> LocalSession::Receive(const std::uint8_t* bytes, std::size_t count) {
    // Cleared first, because the move below leaves out_ in an unspecified state.
    out_.clear();
    Feed(bytes, count);
    return std::move(out_);
}

void LocalSession::OnMessage(const MessageHeader& header, std::uint8_t* body1, std::uint8_t*) {
    const MessageHeader reply = handler_.Handle(header, body1, body2(), peer_);
    const auto head = reply.Encode();
    out_.insert(out_.end(), head.begin(), head.end());
    const auto& body1_out = handler_.reply_body1();
    // Bodies follow the header only on success; the second is taken from the parser's own buffer,
    // which is also passed to the handler.
    if (reply.code == kROk) out_.insert(out_.end(), body1_out.begin(), body1_out.end());
    if (reply.code == kROk && reply.size2 != 0) {
        out_.insert(out_.end(), body2().data(), body2().data() + reply.size2);
    }
}

void LocalSession::OnOversized(const MessageHeader& header) {
    KRVD_LOG(warning) << "Request announces bodies of " << header.size1 << " and " << header.size2
                      << " bytes (length " << header.length
                      << "), beyond the bounds. Connection dropped.";
    // Only the header goes out here, with no body after it.
    MessageHeader reply;
    MakeErrorReply(reply, MalformedCommand);
    const auto head = reply.Encode();
    out_.insert(out_.end(), head.begin(), head.end());
}

}  // namespace KRVD
