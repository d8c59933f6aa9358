/*
 * Carries out one request and answer and maps the answer word to a result code, and passes event
 * lines to the handler found by name. Call holds the channel claim around Exchange; code that
 * already has the claim uses Exchange directly.
 */
#include "framework/transport/rpc_client.h"

#include <cstring>

int QNRpcClient::Call(QNRpcBuffer& buffer) {
    if (channel_ == nullptr) return kRpcSendFailed;
    if (!channel_->Claim()) {
        // Claim enters the lock even when it returns false, so this path has to leave it as well.
        channel_->Release();
        error_.Set("failed to claim channel interlock");
        return kRpcInterlock;
    }
    const int result = Exchange(buffer);
    return channel_->Release() ? result : kRpcInterlock;
}

int QNRpcClient::Exchange(QNRpcBuffer& buffer) {
    declined_ = false;
    if (!buffer.SendLine()) return kRpcSendFailed;
    if (!buffer.BeginReply()) return kRpcReceiveFailed;
    char word[QNRpcBuffer::kMaxString + 1];
    if (!buffer.GetString(word)) {
        buffer.SetError("failed to unmarshall return code");
        return kRpcRefused;
    }
    // The buffer now stands at the first output, which is left for the caller to read.
    if (std::strcmp(word, "y") == 0) return kRpcOk;
    if (std::strcmp(word, "n") == 0) {
        char message[QNRpcBuffer::kMaxString + 1];
        if (!buffer.GetString(message)) {
            buffer.SetError("failed to unmarshall error message");
            return kRpcRefused;
        }
        if (!buffer.ExpectEnd()) {
            buffer.SetError("garbage found after error message");
            return kRpcRefused;
        }
        buffer.SetError(message);
        // Set only after a complete "n" reply, so a malformed one does not pass for the server's
        // own message.
        declined_ = true;
        return kRpcRefused;
    }
    buffer.SetError("unknown return code");
    return kRpcRefused;
}

bool QNRpcClient::DispatchEvent(QNRpcBuffer& buffer) {
    char name[QNRpcBuffer::kMaxString + 1];
    if (!buffer.GetString(name)) {
        buffer.SetError("failed to unmarshall event opcode");
        return false;
    }
    std::int32_t index = -1;
    if (!LookupEventOpcode(name, &index)) {
        buffer.SetError("unknown event opcode");
        return false;
    }
    return InvokeEvent(index, buffer) == kRpcOk;
}
