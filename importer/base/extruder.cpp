/*
 * Builds a media pipeline step by step from its end node and hands the finished output to whoever
 * opened it. OpenPipeline links a source directly to the end node; each MSG_NODE_PREPARED then
 * makes CreateNextNode insert the next stage between them: media cache, codec, normaliser, raw
 * cache and, with a matte, the mix. Once complete, the end node requests the properties, and
 * MSG_PROPERTIES leads to DeliverOutput, which sends the last node's sample interface on. A matte
 * stream has an end node of its own that reports to the main one, and the main output waits until
 * both are there.
 */
#include "importer/base/extruder.h"

#include <atomic>

#include "importer/base/counted_bytes.h"
#include "importer/base/normaliser.h"
#include "importer/base/pipeline_codec.h"
#include "platform/os/thread.h"
#include "toolkit/memory_shortage.h"

namespace PRIM {

using namespace DPIPEL;

namespace {
// A bare pointer that is not owned or freed here. It is read when a source is opened, so a bag set
// later does not reach the Open call of an earlier source.
std::atomic<void*> gPropertyBag{nullptr};
}  // namespace

void SetPropertyBag(void* bag) {
    gPropertyBag = bag;
}
void* PropertyBag() {
    return gPropertyBag.load();
}

// preparedType names the stage that has just become ready, and the switch picks its successor.
// Three outcomes follow: a node to insert, a complete pipeline, or neither, which is reported as a
// failure.
void ExtruderBase::CreateNextNode(uint32_t& result, int32_t preparedType,
                                  const StreamProperties_Env& properties) {
    result = Result::kSuccess;
    const StreamProperties_I* p = properties.Get();
    const int32_t kind = p ? p->mediaKind : MEDIA_NONE;
    PipelineNode* node = nullptr;
    bool complete = false;
    // Both counters are noted before anything is constructed, so that a later difference shows a
    // memory shortage or a refused thread start in between.
    const uint64_t shortages = TK::MemoryShortages();
    const uint64_t refused = platform::ThreadStartsRefused();
    switch (preparedType) {
        case NODE_SOURCE:
            node = CreateMediaCacheNode(properties);
            break;
        case NODE_MEDIA_CACHE:
            // Codecs 2 and 3 get the AVC node, 5 and 6 the AAC node. Any other value, say 4, or
            // properties without a codec leave node null, and the stream ends with
            // kConfigurationError.
            if (p && p->Has(PROP_CODEC)) {
                if (p->codec == 2 || p->codec == 3) node = new AVC_LLVideoCodec();
                if (p->codec == 5 || p->codec == 6) node = new AAC_LLAudioCodec();
            }
            break;
        case NODE_CODEC:
            if (kind == MEDIA_VIDEO) node = new VideoNormaliser();
            if (kind == MEDIA_AUDIO) node = new AudioNormaliser();
            break;
        case NODE_NORMALISER:
            node = CreateRawCacheNode(properties);
            break;
        case NODE_RAW_CACHE:
            // With a matte the raw cache is not the last stage: the mix node goes in after it, and
            // the pipeline is complete only when NODE_ALPHA_MIX is prepared.
            if (HasMatteEnd()) {
                node = new AlphaMixCache();
                node->Start();
            } else {
                complete = true;
            }
            break;
        case NODE_ALPHA_MIX:
            complete = true;
            break;
        default:
            return;  // the end node's own types: nothing follows
    }
    uint32_t failure = Result::kConfigurationError;
    // A risen counter alone does not condemn the node, and neither does a node that is not
    // running: both must hold.
    if (node != nullptr && platform::ThreadStartsRefused() != refused && !Runs(*node)) {
        // A node whose thread did not start would hold every message of the pipeline, its
        // close too: the pipeline is not built.
        delete node;
        node = nullptr;
        failure = NodeFailure(shortages);
    }
    if (node != nullptr) {
        InsertNode(Queue(), node->Queue());
    } else if (complete) {
        PostUpstream(MSG_PROPERTIES_REQUEST, 0, 0);
    } else {
        // Nothing can decode this stream: the source learns it through the
        // status query once it is woken.
        lastResult_ = failure;
        result = lastResult_;
        PostUpstream(MSG_PIPELINE_READY, 0, 0);
    }
}

bool ExtruderBase::Runs(TK::MessageQueueThread& node) {
    // Nodes that start a thread have it running from their construction on.
    return node.State() == QXLibrary::WorkerHandshake::kRunning;
}

// shortages is the count noted before construction. A higher count now means that memory ran short
// meanwhile; otherwise the refused thread is told as kBufferProblem.
uint32_t ExtruderBase::NodeFailure(uint64_t shortages) {
    return TK::MemoryShortages() != shortages ? Result::kOutOfMemory : Result::kBufferProblem;
}

Extruder::Extruder() {
    // The thread is started last, so that it finds matteProperties_ ready when it handles its
    // first message.
    matteProperties_.Instantiate();
    Start();
}

Extruder::~Extruder() {
    // The thread has to end here, while the members its message handling uses still exist; they
    // are destroyed right after this body.
    TK::MessageQueueThread::Stop();
}

// Takes over `end`. Before the nodes are linked, a failure deletes it directly; afterwards the
// nodes are told to stop instead. In both cases endNode is null on return, so the caller keeps no
// handle to a pipeline that did not open.
void ExtruderBase::OpenPipeline(ExtruderBase* end, uint32_t& result, const TK::StringWPtr& url,
                                QueueHandle& endNode, StreamSource*& source, QueueHandle owner,
                                PipelineConfiguration* configuration, int32_t kind, int32_t index,
                                uint32_t tag, uint32_t flags) {
    endNode = end->Queue();
    source = nullptr;
    const uint64_t shortages = TK::MemoryShortages();
    const uint64_t refused = platform::ThreadStartsRefused();
    result = CreateStreamSource(url, source);
    if (!Result::Failed(result) && source != nullptr &&
        platform::ThreadStartsRefused() != refused && !Runs(*source)) {
        // Without its thread it could neither answer nor pass on the close.
        delete source;
        source = nullptr;
        result = NodeFailure(shortages);
    }
    if (Result::Failed(result) || source == nullptr) {
        endNode = nullptr;
        delete end;
        // A call that reports success but gives no source is turned into an error, so that the
        // caller does not take a null source for an open one.
        if (!Result::Failed(result)) result = Result::kFileOpenFailed;
        return;
    }
    // The owner sits at both outer ends: upstream of the source and downstream of the end node.
    // The links must stand before Open, because the stages inserted later go between these two
    // nodes.
    source->SetUpstream(owner);
    PipelineNode* node = nullptr;
    // The answer is written to a local variable and used on the next line, so this has to be a
    // Send that waits; a posted message could write after the variable is gone.
    end->Send(MSG_GET_NODE, reinterpret_cast<uint64_t>(&node), 0, nullptr);
    node->SetDownstream(owner);
    node->SetUpstream(source->Queue());
    source->Open(result, configuration, PropertyBag(), endNode, url, kind, index, tag, flags);
    if (Result::Failed(result)) {
        // The link to the owner is cut before the source is stopped, so that the end node no
        // longer has the owner as its downstream while the pipeline closes.
        end->Post(MSG_SET_DOWNSTREAM, 0, 0);
        uint32_t ignored = 0;
        source->Stop(ignored);
        endNode = nullptr;
        source = nullptr;
    }
}

void Extruder::Open(uint32_t& result, const TK::StringWPtr& url, QueueHandle& endNode,
                    StreamSource*& source, QueueHandle owner, PipelineConfiguration* configuration,
                    int32_t kind, int32_t index, uint32_t tag, uint32_t flags) {
    // Noted before the constructor runs, because the constructor itself starts the thread.
    const uint64_t shortages = TK::MemoryShortages();
    const uint64_t refused = platform::ThreadStartsRefused();
    auto* end = new Extruder();
    if (platform::ThreadStartsRefused() != refused && !Runs(*end)) {
        // Without its thread the end node could neither build the pipeline nor pass on
        // the close.
        delete end;
        endNode = nullptr;
        source = nullptr;
        result = NodeFailure(shortages);
        return;
    }
    OpenPipeline(end, result, url, endNode, source, owner, configuration, kind, index, tag, flags);
}

// The properties travel as a number that carries their ownership. If there is no receiver or the
// send does not succeed, FromMessage takes them back and the temporary releases them. The source
// is woken in either case.
void Extruder::Deliver(QueueHandle to, RawSampleInterface* output) {
    const uint64_t properties = properties_.ToMessage();
    if (to == nullptr ||
        !to->Send(MSG_OUTPUT_READY, reinterpret_cast<uint64_t>(output), properties, nullptr)) {
        StreamProperties_Env::FromMessage(properties);
    }
    PostUpstream(MSG_PIPELINE_READY, 0, 0);
}

// An end node with an owner is the matte's and reports to the main end node. A main node with a
// matte needs both outputs, which may come in either order: if the matte's is there it is attached
// now, otherwise pendingUpstream_ marks that the main stream is waiting. Without a matte the
// output goes straight downstream.
void Extruder::DeliverOutput(uint64_t p1, uint64_t p2) {
    properties_ = StreamProperties_Env::FromMessage(p1);
    configuration_ = reinterpret_cast<PipelineConfiguration*>(p2);
    PipelineNode* last = nullptr;
    SendUpstream(MSG_GET_NODE, reinterpret_cast<uint64_t>(&last), 0, nullptr);
    RawSampleInterface* output = last ? RawInterfaceOf(last) : nullptr;
    if (owner_ != nullptr) {
        Deliver(owner_, output);
    } else if (matteEnd_ != nullptr) {
        if (matteInterface_ != nullptr) {
            AttachMatte();
        } else {
            pendingUpstream_ = upstream_;
        }
    } else {
        Deliver(downstream_, output);
    }
}

// Runs once both streams are ready, from whichever message came second. The matte's properties are
// handed over with the message and the own copy dropped; the mix node is then the nearest one
// upstream, and its interface is what goes downstream.
void Extruder::AttachMatte() {
    pendingUpstream_ = nullptr;
    const uint64_t matteProperties = matteProperties_.ToMessage();
    matteProperties_.Destroy();
    if (!PostUpstream(MSG_ATTACH_MATTE, reinterpret_cast<uint64_t>(matteInterface_),
                      matteProperties)) {
        StreamProperties_Env::FromMessage(matteProperties);
    }
    PipelineNode* mix = nullptr;
    SendUpstream(MSG_GET_NODE, reinterpret_cast<uint64_t>(&mix), 0, nullptr);
    Deliver(downstream_, mix ? RawInterfaceOf(mix) : nullptr);
}

void Extruder::HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) {
    result = Result::kSuccess;
    switch (type) {
        case MSG_NODE_PREPARED: {
            // Taking the properties over at once means they are released on every way out of
            // CreateNextNode.
            StreamProperties_Env properties = StreamProperties_Env::FromMessage(p2);
            CreateNextNode(result, int32_t(p1), properties);
            return;
        }
        case MSG_PROPERTIES:
            DeliverOutput(p1, p2);
            return;
        case MSG_OUTPUT_READY:
            matteProperties_ = StreamProperties_Env::FromMessage(p2);
            matteInterface_ = reinterpret_cast<RawSampleInterface*>(p1);
            // The main stream was ready first and has been waiting for this message; otherwise
            // DeliverOutput attaches the matte later.
            if (pendingUpstream_ != nullptr) AttachMatte();
            return;
        case MSG_STOP:
            PostUpstream(MSG_CLOSE, 0, 0);
            return;
        case MSG_START_REQUEST:
            PostUpstream(MSG_START, 0, 0);
            return;
        case MSG_VIDEO_DECODER_CONFIG:
        case MSG_AUDIO_DECODER_CONFIG:
            // Decoder configurations end here, and the message carries a reference to the block,
            // which would leak if it were merely ignored.
            CountedBytes::Release(reinterpret_cast<CountedBytes*>(p1));
            return;
        case MSG_CREATE_MATTE_END: {
            auto* matte = new Extruder();
            // The owner makes the matte's DeliverOutput send its output to this node, where it
            // arrives as MSG_OUTPUT_READY. HasMatteEnd is asked when the main raw cache is
            // prepared, so the matte end must exist by then for the mix node to be inserted.
            matte->SetOwner(Queue());
            matteEnd_ = matte->Queue();
            if (p1 != 0) *reinterpret_cast<QueueHandle*>(p1) = matteEnd_;
            return;
        }
        case MSG_QUERY_STATUS:
            result = lastResult_;  // the end of the status chain
            return;
        case MSG_RUN_ON:
            return;
        default:
            PipelineNode::HandleMessage(result, type, p1, p2);
    }
}

void DummyExtruder::Open(uint32_t& result, const TK::StringWPtr& url, QueueHandle& endNode,
                         StreamSource*& source, QueueHandle owner,
                         PipelineConfiguration* configuration) {
    OpenPipeline(new DummyExtruder(), result, url, endNode, source, owner, configuration,
                 KIND_WARM_UP, 0, 0, 0);
}

// Takes the two messages it needs at the intercept and returns true for them; the rest goes to the
// base. The result address may be null, so it is checked before it is written.
bool DummyExtruder::InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                                     uint32_t* result) {
    switch (type) {
        case MSG_SET_DOWNSTREAM:
            downstream_ = QueueFromMessage(p1);
            break;
        case MSG_STOP:
            PostUpstream(MSG_CLOSE, 0, 0);
            break;
        default:
            return PipelineNode::InterceptMessage(posted, type, p1, p2, result);
    }
    if (result) *result = Result::kSuccess;
    return true;
}

bool FileManager::Lookup(TK::StringWPtr name, void** object) {
    if (queue_ == nullptr) return false;
    uint32_t result = Result::kSamplePending;
    // Detach gives the string's reference to the message. If the send does not succeed nobody has
    // received it, and Adopt below takes it back so that it is released.
    const uint64_t p1 = reinterpret_cast<uint64_t>(name.Detach());
    if (!queue_->Send(MSG_FILE_LOOKUP, p1, reinterpret_cast<uint64_t>(object), &result)) {
        TK::StringWPtr::Adopt(reinterpret_cast<TK::StringW*>(p1));
        return false;
    }
    // Result 1 is not a failure code but still does not count as found, so it is excluded
    // separately.
    return !Result::Failed(result) && result != 1;
}

}  // namespace PRIM
