/*
 * Gives pipeline nodes their default behaviour: forwarding messages to neighbours, passing stream
 * properties down the chain, and starting, stopping and tearing down. InterceptMessage sees a
 * message before it is queued and settles some at once, such as samples and teardown; the others
 * go to HandleMessage. Derived nodes plug in through Prepare and the On hooks, and the outcome of
 * preparing stays in lastResult_ for MSG_QUERY_STATUS.
 */
#include "importer/base/pipeline_node.h"

#include "importer/base/sample_meta.h"

namespace DPIPEL {

PipelineNode::PipelineNode(int32_t nodeType, uint32_t idleWaitMs)
    : TK::MessageQueueThread(idleWaitMs), nodeType_(nodeType) {
    properties_.Instantiate();
}

// A derived class's members are already gone when this runs, so a node whose handlers use its own
// members needs its thread stopped earlier, as MSG_TEARDOWN does before its delete.
PipelineNode::~PipelineNode() {
    // The loop calls this object's handlers, so it must end while they exist.
    Stop();
    properties_.Destroy();
}

void PipelineNode::Prepare(uint32_t& result, StreamProperties_Env&, PipelineConfiguration*) {
    result = Result::kSuccess;
}
void PipelineNode::OnStart(uint32_t& result) {
    result = Result::kSuccess;
}
void PipelineNode::OnStop(uint32_t& result) {
    result = Result::kSuccess;
}
void PipelineNode::OnClose(uint32_t& result) {
    result = Result::kSuccess;
}

// False means the neighbour did not take the message, so whatever p1 owns is still the caller's to
// release.
bool PipelineNode::PostDownstream(int32_t type, uint64_t p1, uint64_t p2) {
    return downstream_ != nullptr && downstream_->Post(type, p1, p2);
}
bool PipelineNode::PostUpstream(int32_t type, uint64_t p1, uint64_t p2) {
    return upstream_ != nullptr && upstream_->Post(type, p1, p2);
}
// Without a neighbour, result is not written, so callers set it beforehand.
bool PipelineNode::SendDownstream(int32_t type, uint64_t p1, uint64_t p2, uint32_t* result) {
    return downstream_ != nullptr && downstream_->Send(type, p1, p2, result);
}
bool PipelineNode::SendUpstream(int32_t type, uint64_t p1, uint64_t p2, uint32_t* result) {
    return upstream_ != nullptr && upstream_->Send(type, p1, p2, result);
}

void PipelineNode::HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) {
    result = Result::kSuccess;
    switch (type) {
        case MSG_SET_DOWNSTREAM:
            downstream_ = QueueFromMessage(p1);
            return;
        case MSG_SET_UPSTREAM:
            upstream_ = QueueFromMessage(p1);
            return;
        case MSG_PROPERTIES_REQUEST: {
            // The packed value has to be unpacked once: by the receiver if the post succeeds,
            // otherwise by the FromMessage below. The configuration travels as a plain pointer
            // that nodes share.
            const uint64_t properties = properties_.ToMessage();
            if (!PostDownstream(MSG_PROPERTIES, properties,
                                reinterpret_cast<uint64_t>(configuration_))) {
                StreamProperties_Env::FromMessage(properties);  // nobody took it
            }
            return;
        }
        case MSG_PROPERTIES: {
            properties_ = StreamProperties_Env::FromMessage(p1);
            configuration_ = reinterpret_cast<PipelineConfiguration*>(p2);
            uint32_t prepared = Result::kSuccess;
            Prepare(prepared, properties_, configuration_);
            // Packed only after Prepare, which gets properties_ by reference and may change them
            // for the next node.
            const uint64_t properties = properties_.ToMessage();
            if (!SendDownstream(MSG_NODE_PREPARED, static_cast<uint64_t>(nodeType_), properties,
                                &lastResult_)) {
                StreamProperties_Env::FromMessage(properties);
            }
            // The node's own failure wins over the answer from downstream: kCodecLoadFailed
            // (0xB2490014, bit 31 set) here and kSuccess there leave 0xB2490014 in lastResult_.
            if (Result::Failed(prepared)) lastResult_ = prepared;
            result = lastResult_;
            return;
        }
        case MSG_QUERY_STATUS:
            // The query walks downstream until a node holds a failure, which becomes the answer.
            // At the end of the chain, the kSuccess set at the top stands.
            if (Result::Failed(lastResult_)) {
                result = lastResult_;
            } else {
                SendDownstream(MSG_QUERY_STATUS, p1, p2, &result);
            }
            return;
        case MSG_STOP:
            OnStop(result);
            PostDownstream(MSG_STOP, p1, p2);
            return;
        case MSG_CLOSE:
            OnClose(result);
            PostUpstream(MSG_CLOSE, 0, 0);
            return;
        case MSG_START:
            OnStart(result);
            PostUpstream(MSG_START, 0, 0);
            return;
        case MSG_PIPELINE_READY:
        case MSG_FIRST_TIMECODE:
        case MSG_FIRST_TIME:
        case MSG_PAUSE:
        case MSG_RESUME:
            PostUpstream(type, p1, p2);
            return;
        case MSG_START_TIME:
        case MSG_RUN_ON:
        case MSG_DURATION:
        case MSG_STREAM_COMPLETE:
        case MSG_START_REQUEST:
        case MSG_SOURCE_ACTIVITY:
        case MSG_SOURCE_STOPPED:
        case MSG_SEGMENT_ERROR:
        case MSG_RAW_CACHE_NOTE:
        case MSG_VIDEO_DECODER_CONFIG:
        case MSG_AUDIO_DECODER_CONFIG:
        case MSG_GROWTH_WAIT:
        case MSG_AWAITING_GROWTH:
        case MSG_GROWTH_RESUMED:
            PostDownstream(type, p1, p2);
            return;
        default:
            return;  // taken and ignored
    }
}

bool PipelineNode::InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                                    uint32_t* result) {
    switch (type) {
        case MSG_GET_NODE:
            *reinterpret_cast<PipelineNode**>(p1) = this;
            if (result) *result = Result::kSuccess;
            return true;
        case MSG_TEARDOWN: {
            // The link is copied out first because no member may be touched after the delete. Stop
            // comes while the derived object is still whole, and the node must have been created
            // with new. The next node then does the same, so one message takes down the chain from
            // here on.
            QueueHandle next = downstream_;
            Stop();
            delete this;
            if (next) next->Send(MSG_TEARDOWN, p1, p2, nullptr);
            return true;
        }
        case MSG_SAMPLE:
            // Samples skip this node's queue, as discontinuities do below, so they can overtake
            // messages still waiting in it.
            if (downstream_ == nullptr || !downstream_->Post(type, p1, p2)) {
                SampleFromMessage(p1);  // released here
            }
            return true;
        case MSG_SEGMENT_ERROR:
            // A decoder's report of a picture passes on at once, as the pictures do: it
            // reaches the owner before the picture after it reaches the pictures' cache (and
            // through the queues it could come after the host's close had let go of it).
            if (!posted) return false;
            PostDownstream(type, p1, p2);
            return true;
        case MSG_DISCONTINUITY:
            PostDownstream(type, p1, p2);
            return true;
        default:
            return false;
    }
}

PipelineNode* PipelineNode::NodeOf(QueueHandle queue) {
    return dynamic_cast<PipelineNode*>(queue);
}

// The links change when each node handles its posts, not before this returns. For A and end node
// E, N gets its downstream link to E before A is pointed at N. The properties request goes to A
// last, behind its new link, so the answer reaches N and not E. If E has no upstream neighbour,
// N's upstream is null and nothing is requested.
void InsertNode(QueueHandle endNode, QueueHandle newNode) {
    PipelineNode* end = PipelineNode::NodeOf(endNode);
    QueueHandle upstream = end ? end->Upstream() : nullptr;
    newNode->Post(MSG_SET_DOWNSTREAM, QueueToMessage(endNode), 0);
    if (upstream) upstream->Post(MSG_SET_DOWNSTREAM, QueueToMessage(newNode), 0);
    newNode->Post(MSG_SET_UPSTREAM, QueueToMessage(upstream), 0);
    endNode->Post(MSG_SET_UPSTREAM, QueueToMessage(newNode), 0);
    if (upstream) upstream->Post(MSG_PROPERTIES_REQUEST, 0, 0);
}

}  // namespace DPIPEL
