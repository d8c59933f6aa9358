#pragma once
// The end node of a decode pipeline: builds the pipeline node by node behind
// the source, pairs a video pipeline with its alpha-matte pipeline, and hands
// the finished output to its owner. Also the front's lookup in its file
// manager, which decides one of the open flags.

#include <cstdint>

#include "importer/base/cache_nodes.h"
#include "importer/base/pipeline_node.h"
#include "importer/base/stream_source.h"
#include "toolkit/tk_string.h"

namespace PRIM {

using DPIPEL::PipelineConfiguration;
using DPIPEL::QueueHandle;
using DPIPEL::RawSampleInterface;
using DPIPEL::StreamProperties_Env;

// Message 248: the file manager's lookup of a name.
constexpr int32_t MSG_FILE_LOOKUP = 248;

class ExtruderBase : public DPIPEL::PipelineNode {
public:
    ExtruderBase() : PipelineNode(DPIPEL::NODE_EXTRUDER) {}

    // Creates and inserts the node that follows a node of the type that just
    // prepared. A stream no node exists for fails the build (0xB249000D) and
    // wakes the source, so that its open fails instead of waiting for ever; so
    // does a node whose thread did not start (memory's text when memory ran out).
    void CreateNextNode(uint32_t& result, int32_t preparedType,
                        const StreamProperties_Env& properties);

    void SetOwner(QueueHandle owner) { owner_ = owner; }
    QueueHandle Owner() const { return owner_; }
    virtual bool HasMatteEnd() const { return false; }

protected:
    // Makes the source for the URL behind the end node and opens it; on
    // failure the end node is detached, the source stopped and both outs
    // cleared.
    static void OpenPipeline(ExtruderBase* end, uint32_t& result, const TK::StringWPtr& url,
                             QueueHandle& endNode, DPIPEL::StreamSource*& source, QueueHandle owner,
                             PipelineConfiguration* configuration, int32_t kind, int32_t index,
                             uint32_t tag, uint32_t flags);

    static bool Runs(TK::MessageQueueThread& node);
    // The failure of a node that did not start: memory's when memory ran out since
    // `shortages` was counted.
    static uint32_t NodeFailure(uint64_t shortages);

    QueueHandle owner_ = nullptr;
};

class Extruder : public ExtruderBase {
public:
    Extruder();
    ~Extruder() override;

    // Makes an end node and a source for the URL and opens the source; the
    // pipeline is built when it returns. On failure both outs are cleared.
    static void Open(uint32_t& result, const TK::StringWPtr& url, QueueHandle& endNode,
                     DPIPEL::StreamSource*& source, QueueHandle owner,
                     PipelineConfiguration* configuration, int32_t kind, int32_t index,
                     uint32_t tag, uint32_t flags);

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override;
    bool HasMatteEnd() const override { return matteEnd_ != nullptr; }

private:
    void DeliverOutput(uint64_t p1, uint64_t p2);
    void AttachMatte();
    void Deliver(QueueHandle to, RawSampleInterface* output);

    QueueHandle matteEnd_ = nullptr;
    RawSampleInterface* matteInterface_ = nullptr;
    QueueHandle pendingUpstream_ = nullptr;
    StreamProperties_Env matteProperties_;
};

class DummyExtruder : public ExtruderBase {
public:
    // The same as Extruder::Open with a threadless end node and the source
    // opened as a warm-up (kind 4, index 0, tag 0, flags 0).
    static void Open(uint32_t& result, const TK::StringWPtr& url, QueueHandle& endNode,
                     DPIPEL::StreamSource*& source, QueueHandle owner,
                     PipelineConfiguration* configuration);

    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override;
};

// The front's view of its file manager: a queue that answers message 248.
class FileManager {
public:
    explicit FileManager(QueueHandle queue) : queue_(queue) {}
    // True when the file manager knows the name (a success other than 1);
    // the name's reference moves into the message.
    bool Lookup(TK::StringWPtr name, void** object);

private:
    QueueHandle queue_;
};

// The process-wide property bag the sources receive.
void SetPropertyBag(void* bag);
void* PropertyBag();

}  // namespace PRIM
