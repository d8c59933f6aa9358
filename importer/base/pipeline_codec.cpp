/*
 * Carries compressed samples through a decoder library and holds what the concrete decoders share.
 * OnIdle pulls one sample at a time from upstream and hands it to ProcessSample, while messages
 * switch the run state, reopen the input or ask for a drain. Metadata of fed samples waits in a
 * first-in, first-out list under the queue lock until output is matched with it. A library
 * instance must exist before Feed or Control is called, and EndInstance must come before another
 * is created. Output buffers come from a pool that a message can replace.
 */
#include "importer/base/pipeline_codec.h"

#include <cerrno>
#include <mutex>

#include "platform/os/module_loader.h"
#include "platform/os/process_paths.h"
#include "toolkit/memory_shortage.h"
#include "toolkit/utf.h"

namespace DPIPEL {

namespace {
std::mutex gFolderLock;
std::u16string gCodecFolder;

// Turns each byte into one 16-bit unit. The cast to unsigned char stops a negative char from being
// sign-extended: byte 0xE9 becomes 0x00E9, not 0xFFE9.
std::u16string Widen(const std::string& s) {
    std::u16string out;
    for (char c : s) out.push_back(char16_t(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

// Null or an empty string brings back the default folder. Only paths built afterwards see the
// change.
void SetCodecFolder(const char16_t* folder) {
    std::lock_guard<std::mutex> guard(gFolderLock);
    gCodecFolder = folder ? folder : u"";
}

// Returns an empty string on refusal, which CreateInstance takes as failure. With the folder
// "/opt/app/codecs", "dec.dll" gives "/opt/app/codecs/dec.so".
std::u16string CodecModulePath(const char16_t* libraryName) {
    std::u16string folder;
    {
        std::lock_guard<std::mutex> guard(gFolderLock);
        folder = gCodecFolder;
    }
    if (folder.empty()) {
        // The address of a function in this module finds the module's own file, wherever the host
        // program lies.
        const std::string module =
            platform::ModulePathOf(reinterpret_cast<const void*>(&SetCodecFolder));
        folder = Widen(platform::FolderOf(module)) + u"/codecs";
    }
    // Never a bare name: the loader would search the system's folders.
    if (folder.empty() || folder[0] != u'/') return u"";
    std::u16string name = libraryName ? libraryName : u"";
    // A separator in the name could lead out of the codec folder, as "../x" would.
    if (name.find(u'/') != std::u16string::npos) return u"";
    const std::u16string dll = u".dll";
    // The size test comes first so the subtraction cannot wrap; a name that is just ".dll" stays
    // as it is.
    if (name.size() > dll.size() && name.compare(name.size() - dll.size(), dll.size(), dll) == 0) {
        name.replace(name.size() - dll.size(), dll.size(), u".so");
    }
    return folder + u"/" + name;
}

PipelineCodec::PipelineCodec() : PipelineNode(NODE_CODEC) {
    pool_ = TK::StreamBufferPool_Impl::Create();
}

// The decoder instance is not ended here: a derived class has to call EndInstance itself.
PipelineCodec::~PipelineCodec() {
    ClearPending();
    if (pauseHeld_) pauseLock_.Leave();
}

void PipelineCodec::OnStart(uint32_t& result) {
    state_ = RUNNING;
    result = Result::kSuccess;
}

void PipelineCodec::OnStop(uint32_t& result) {
    if (state_ == PAUSED && pauseHeld_) {
        pauseHeld_ = false;
        pauseLock_.Leave();
    }
    state_ = STOPPED;
    result = Result::kSuccess;
}

// Handles at most one sample per call. False comes back only after a sample without the
// end-of-stream flag, when another pull may follow at once; true means there is nothing more to do
// for now.
bool PipelineCodec::OnIdle() {
    if (state_ != RUNNING || endOfInput_ || upstream_ == nullptr) return true;
    PipelineSampleHandle sample;
    uint32_t result = Result::kSamplePending;
    if (!SendUpstream(MSG_PULL_SAMPLE, reinterpret_cast<uint64_t>(&sample), 0, &result)) {
        return true;
    }
    // Either result stops further pulls until a message clears the flag. Only a pending result
    // sets off the drain, since past the stream's end no growth is awaited.
    if (result == Result::kSamplePending || result == Result::kSamplePastEos) {
        endOfInput_ = true;
        if (drainPending_ && result == Result::kSamplePending) {
            // Everything listed is decoded: what the decoder holds goes out now, not at
            // the stream's end, which for a playlist that stopped growing is its time-out.
            drainPending_ = false;
            if (!drainKeeps_) {
                // Kept where it can be, so a segment that begins inside a group of pictures
                // (cut by time) still decodes when the playlist grows.
                if (!DrainKeepingReferences()) Drain();
                // Posted after the drain, so it follows the pictures or sound the drain gave out.
                PostDownstream(MSG_AWAITING_GROWTH, 0, 0);
            } else {
                // The stream goes on where it stopped: nothing downstream changes.
                DrainKeepingReferences();
            }
        }
        return true;
    }
    if (Result::Failed(result) || !sample) return true;
    uint32_t processed = Result::kSuccess;
    ProcessSample(processed, sample);
    const bool end = (MetaOf(sample.Get()).flags & SAMPLE_END_OF_STREAM) != 0;
    return end;
}

void PipelineCodec::HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) {
    result = Result::kSuccess;
    switch (type) {
        case MSG_SAMPLE_POOL:
            // Adopt takes over the reference that travelled in the message as a plain integer.
            pool_ = TK::StreamBufferPool_Impl::Handle::Adopt(
                reinterpret_cast<TK::StreamBufferPool_Impl*>(p1));
            return;
        case MSG_DATA_AVAILABLE:
            endOfInput_ = false;
            return;
        case MSG_AWAITING_GROWTH:
            drainPending_ = true;
            drainKeeps_ = p1 == kAwaitingLateSegment;
            // Reopening the input makes the next OnIdle pull again; the drain starts only when
            // that pull finds nothing left upstream.
            endOfInput_ = false;
            return;
        case MSG_GROWTH_RESUMED:
            // A drain still to come would fall amid the samples that follow (a paused
            // decoder finds them only later).
            drainPending_ = false;
            PostDownstream(MSG_GROWTH_RESUMED, 0, 0);
            return;
        case MSG_PAUSE:
            state_ = PAUSED;
            // The flag keeps a second pause from entering the lock twice, as resume and stop leave
            // it only once.
            if (!pauseHeld_) {
                pauseLock_.Enter();
                pauseHeld_ = true;
            }
            return;
        case MSG_RESUME:
            state_ = RUNNING;
            if (pauseHeld_) {
                pauseHeld_ = false;
                pauseLock_.Leave();
            }
            return;
        case MSG_SEEK:
            PostUpstream(type, p1, p2);
            return;
        default:
            PipelineNode::HandleMessage(result, type, p1, p2);
    }
}

bool PipelineCodec::InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                                     uint32_t* result) {
    // Flushing comes before the discontinuity is passed on, so whatever the flush posts still lies
    // ahead of it. A drain asked for earlier belongs to the old samples and is dropped.
    if (type == MSG_DISCONTINUITY) {
        drainPending_ = false;
        uint32_t r = Result::kSuccess;
        Flush(r);
        PostDownstream(MSG_DISCONTINUITY, p1, p2);
        if (result) *result = Result::kSuccess;
        return true;
    }
    return PipelineNode::InterceptMessage(posted, type, p1, p2, result);
}

size_t PipelineCodec::PendingCount() {
    std::lock_guard<TK::CriticalSection> guard(QueueLock());
    return pending_.size();
}

uint32_t PipelineCodec::Feed(const uint8_t* bytes, uint32_t count) {
    auto feed =
        reinterpret_cast<platform::codecs::FeedFn>(instance_->table[platform::codecs::DEC_FEED]);
    return feed(instance_, bytes, count);
}

uint32_t PipelineCodec::Control(uint32_t value, uint32_t id, void* data, uint32_t size) {
    auto control = reinterpret_cast<platform::codecs::ControlFn>(
        instance_->table[platform::codecs::DEC_CONTROL]);
    return control(instance_, value, id, data, size);
}

// Finishes before releasing, as the release ends the instance's life. Clearing the pointer makes a
// second call do nothing.
void PipelineCodec::EndInstance() {
    if (instance_ == nullptr) return;
    reinterpret_cast<platform::codecs::FinishFn>(instance_->table[platform::codecs::DEC_FINISH])(
        instance_, 0);
    reinterpret_cast<platform::codecs::DestroyFn>(instance_->table[platform::codecs::DEC_RELEASE])(
        instance_);
    instance_ = nullptr;
}

// Overwrites the instance pointer, so an earlier instance must have been ended first.
bool PipelineCodec::CreateInstance(MCL::MCLoader<char16_t>& loader, const char16_t* library,
                                   const char* entry) {
    const std::u16string path = CodecModulePath(library);
    if (path.empty()) return false;
    if (!loader.Load(path.c_str())) {
        // A module that could not be mapped for lack of address space is no missing codec.
        if (platform::LastLoadLackedMemory()) TK::NoteMemoryShortage();
        return false;
    }
    auto create = reinterpret_cast<platform::codecs::CreateDecoderFn>(loader.Entry(entry));
    if (create == nullptr) return false;
    // Successful calls need not reset errno, so an old ENOMEM would otherwise pass for a shortage
    // here.
    errno = 0;
    instance_ = create(loader.Callbacks(), 0, 0);
    // A decoder that could not be made for lack of memory is no missing codec either.
    if (instance_ == nullptr && errno == ENOMEM) TK::NoteMemoryShortage();
    return instance_ != nullptr;
}

void PipelineCodec::AppendPending(const SampleMeta_Env& meta) {
    std::lock_guard<TK::CriticalSection> guard(QueueLock());
    pending_.push_back(meta);
}

// Entries leave in the order they were appended.
SampleMeta_Env PipelineCodec::TakeOldest() {
    std::lock_guard<TK::CriticalSection> guard(QueueLock());
    if (pending_.empty()) return SampleMeta_Env::Empty();
    SampleMeta_Env oldest = pending_.front();
    pending_.pop_front();
    return oldest;
}

// Takes back the latest AppendPending, leaving older entries in their order.
void PipelineCodec::DropNewestPending() {
    std::lock_guard<TK::CriticalSection> guard(QueueLock());
    if (!pending_.empty()) pending_.pop_back();
}

void PipelineCodec::ClearPending() {
    std::lock_guard<TK::CriticalSection> guard(QueueLock());
    pending_.clear();
}

// The local handle keeps the pool alive during the wait, even if pool_ is replaced meanwhile.
bool PipelineCodec::NextOutputBuffer(TK::StreamBuffer_Impl::Handle& buffer) {
    TK::StreamBufferPool_Impl::Handle pool = pool_;
    if (!pool || !pool->GetBuffer(buffer)) return false;
    buffer->ResetPositions();
    return true;
}

void PipelineCodec::PostSample(PipelineSampleHandle& sample) {
    const uint64_t p1 = SampleToMessage(sample);
    // A message that was not accepted has no receiver to release the sample, so it is turned back
    // into a handle that goes away at once.
    if (!PostDownstream(MSG_SAMPLE, p1, 0)) SampleFromMessage(p1);
}

// Time and duration are copied from the input, while the flags and index are the caller's choice.
PipelineSampleHandle PipelineCodec::EndSample(const SampleMeta_I& input, uint32_t flags,
                                              int64_t index) {
    PipelineSampleHandle out;
    SampleMeta_I& meta = MetaOf(out.Get());
    meta.flags |= flags;
    meta.index = index;
    meta.duration = input.duration;
    meta.time = input.time;
    return out;
}

// The bytes still belong to the sample, or to gathered_ when there are several chunks, so they
// hold only while the sample lives and until the next gathering. Chunks of 100 and 50 bytes come
// out as one run of 150.
bool PipelineCodec::SampleBytes(PipelineSampleHandle& sample, const uint8_t*& bytes,
                                uint32_t& length) {
    TK::SampleChunk* first = sample.Get()->FirstChunk();
    if (first == nullptr) return false;
    if (sample.Get()->NextChunk(first) == nullptr) {
        if (!first->buffer || first->length == 0) return false;
        bytes = first->buffer->Data() + first->offset;
        length = first->length;
        return true;
    }
    gathered_.clear();
    for (auto* chunk = first; chunk != nullptr; chunk = sample.Get()->NextChunk(chunk)) {
        if (!chunk->buffer) continue;
        const uint8_t* data = chunk->buffer->Data() + chunk->offset;
        gathered_.insert(gathered_.end(), data, data + chunk->length);
    }
    if (gathered_.empty()) return false;
    bytes = gathered_.data();
    length = static_cast<uint32_t>(gathered_.size());
    return true;
}

}  // namespace DPIPEL
