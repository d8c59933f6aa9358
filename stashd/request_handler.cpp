#include "stashd/request_handler.h"

#include "protocols/stashd/command_blocks.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/stream_record.h"
#include "stashd/server_log.h"
#include "stashd/stream_key.h"

namespace KRVD {

MessageHeader RequestHandler::Handle(const MessageHeader& request, const std::uint8_t* body1,
                                     ReplyBuffer& body2, const PeerCredentials& peer) {
    boost::system::error_code result;
    reply_body1_.clear();
    body2.set_length(static_cast<std::size_t>(request.size2));
    switch (request.code) {
        case kRPing:
            body2.set_length(0);
            break;
        case kRStore:
        case kRFetch: {
            // The key must end inside body 1.
            bool terminated = false;
            const std::string_view key =
                KeyFromBody(body1, static_cast<std::size_t>(request.size1), &terminated);
            // What follows the key's NUL: the stream's record (clients that know none
            // send none; their stores hold no validators, their fetches get none).
            const std::optional<StreamRecord> record =
                terminated ? RecordAfterKey(body1, static_cast<std::size_t>(request.size1))
                           : std::nullopt;
            if (!terminated) {
                result = MalformedCommand;
            } else if (request.code == kRStore) {
                // A store's length field carries the whole stream's length.
                result = cache_.HandleStore(key, request.offset, request.size2, body2,
                                            request.length, record ? *record : StreamRecord{});
                if (record) reads_.Stored(key, *record);
            } else {
                StreamRecord held;
                const std::size_t most = record ? reads_.ForFetch(key, *record) : 0;
                result = cache_.HandleFetch(key, request.offset, request.length, body2,
                                            record ? &*record : nullptr, &held);
                if (!result && record) {
                    // A client takes a record of more other sets than it reads for none:
                    // it gets the newest ones it reads.
                    BoundOthers(held, most);
                    AppendStreamRecord(held, reply_body1_);
                    reads_.Answered(key, *record, held);
                }
            }
            break;
        }
        case kRCommand:
            result = request.size2 < CommandHeadSize
                         ? boost::system::error_code(MalformedCommand)
                         : cache_.HandleCommand(request.size1, body1, body2, peer);
            break;
        default:
            KRVD_LOG(info) << "Unexpected request code " << request.code << ".";
            result = UnknownCommand;
            break;
    }
    MessageHeader reply;
    reply.version = ProtocolVersion;
    if (result) {
        MakeErrorReply(reply, result);
    } else {
        MakeOkReply(reply, body2.length());
        reply.size1 = reply_body1_.size();
    }
    return reply;
}

}  // namespace KRVD
