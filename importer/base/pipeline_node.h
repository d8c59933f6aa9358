#pragma once
// The common base of every node of a decode pipeline: a message-queue thread
// linked to an upstream and a downstream neighbour by their queues.

#include <cstdint>

#include "importer/base/pipeline_messages.h"
#include "importer/base/stream_properties.h"
#include "toolkit/message_queue.h"

namespace DPIPEL {

class PipelineConfiguration;

using QueueHandle = TK::IBaseMessageQueue*;

inline uint64_t QueueToMessage(QueueHandle queue) {
    return reinterpret_cast<uint64_t>(queue);
}
inline QueueHandle QueueFromMessage(uint64_t value) {
    return reinterpret_cast<QueueHandle>(value);
}

class PipelineNode : public TK::MessageQueueThread {
public:
    explicit PipelineNode(int32_t nodeType, uint32_t idleWaitMs = kWaitForever);
    // Releases the properties; a running thread is stopped first.
    ~PipelineNode() override;

    // Slots 6 to 9: the node's part in preparing, starting, stopping and
    // closing the pipeline. The defaults succeed.
    virtual void Prepare(uint32_t& result, StreamProperties_Env& properties,
                         PipelineConfiguration* configuration);
    virtual void OnStart(uint32_t& result);
    virtual void OnStop(uint32_t& result);
    virtual void OnClose(uint32_t& result);

    // Slots 10 to 13; false (and nothing done) without the neighbour.
    virtual bool PostDownstream(int32_t type, uint64_t p1, uint64_t p2);
    virtual bool PostUpstream(int32_t type, uint64_t p1, uint64_t p2);
    virtual bool SendDownstream(int32_t type, uint64_t p1, uint64_t p2, uint32_t* result);
    virtual bool SendUpstream(int32_t type, uint64_t p1, uint64_t p2, uint32_t* result);

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override;
    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override;

    // The node's queue handle, as its neighbours and its owner hold it.
    QueueHandle Queue() { return static_cast<TK::IBaseMessageQueue*>(this); }
    // The node behind a queue handle (MSG_GET_NODE); null for a queue that
    // is not a node.
    static PipelineNode* NodeOf(QueueHandle queue);

    int32_t NodeType() const { return nodeType_; }
    QueueHandle Upstream() const { return upstream_; }
    QueueHandle Downstream() const { return downstream_; }
    uint32_t LastResult() const { return lastResult_; }
    const StreamProperties_Env& Properties() const { return properties_; }
    PipelineConfiguration* Configuration() const { return configuration_; }

    // The owner sets the first links of a pipeline directly.
    void SetUpstream(QueueHandle queue) { upstream_ = queue; }
    void SetDownstream(QueueHandle queue) { downstream_ = queue; }

protected:
    int32_t nodeType_;
    QueueHandle upstream_ = nullptr;
    QueueHandle downstream_ = nullptr;
    uint32_t lastResult_ = Result::kSuccess;
    StreamProperties_Env properties_;
    PipelineConfiguration* configuration_ = nullptr;
};

// Places a new node between the end node and its current upstream neighbour
// and asks that neighbour for its properties again.
void InsertNode(QueueHandle endNode, QueueHandle newNode);

}  // namespace DPIPEL
