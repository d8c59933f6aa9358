#pragma once

#include <cstdint>

#include "toolkit/tk_event.h"
#include "toolkit/tk_lock.h"
#include "toolkit/tk_thread.h"

namespace TK {

// Message number that ends a message-queue thread's loop.
constexpr int32_t MSG_QUIT = 1;

// A completion event lent to a sender that waits for its message.
struct CompletionEvent {
    uint8_t flag = 1;
    AutoResetEvent event;
};

// One queued message, as handed out by PeekMessage and FindMessage.
struct MessageRecord {
    int32_t type = 0;
    uint64_t p1 = 0;
    uint64_t p2 = 0;
    CompletionEvent* completion = nullptr;  // null for a posted message
    uint32_t* result = nullptr;             // null for a posted message
};

// Up to ten completion events, one for each sender waiting on the queue at
// the same time; a further sender gets a temporary one.
class MessageEventPool {
public:
    static constexpr int kSlots = 10;

    MessageEventPool() = default;
    ~MessageEventPool();
    MessageEventPool(const MessageEventPool&) = delete;
    MessageEventPool& operator=(const MessageEventPool&) = delete;

    CompletionEvent* Borrow();
    void GiveBack(CompletionEvent* event);

    int Lent();
    int Created();

    // Waits up to ten times 10 ms for every lent event to come back, then
    // frees the cached events; with some still out, frees nothing. Returns
    // whether the events were freed. Called by the destructor.
    bool Destroy();

private:
    CriticalSection lock_;
    CompletionEvent* events_[kSlots] = {};
    int lent_ = 0;
    int created_ = 0;
    bool destroyed_ = false;
};

class IBaseMessageQueue {
public:
    // Offered every message first, in the sender's thread; true consumes it.
    virtual bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                                  uint32_t* result) {
        return false;
    }
    virtual bool Post(int32_t type, uint64_t p1, uint64_t p2) = 0;
    virtual bool Send(int32_t type, uint64_t p1, uint64_t p2, uint32_t* result) = 0;
    virtual bool PeekMessage(MessageRecord& record, bool remove) = 0;
    virtual bool FindMessage(int32_t type, MessageRecord& record, bool remove) = 0;

protected:
    virtual ~IBaseMessageQueue() = default;
};

// First-in-first-out queue of messages that any thread may post or send to.
// Nodes are recycled, so steady traffic allocates nothing.
class MessageQueue : public MessageEventPool, public virtual IBaseMessageQueue {
public:
    MessageQueue() = default;
    ~MessageQueue() override;

    bool Post(int32_t type, uint64_t p1, uint64_t p2) override;
    // Queues the message and waits without limit until it has been handled.
    // Never called from the queue's own thread.
    bool Send(int32_t type, uint64_t p1, uint64_t p2, uint32_t* result) override;
    bool PeekMessage(MessageRecord& record, bool remove) override;
    bool FindMessage(int32_t type, MessageRecord& record, bool remove) override;

    uint32_t PendingCount();

protected:
    struct Node {
        Node* next = nullptr;
        MessageRecord record;
    };

    bool Enqueue(int32_t type, uint64_t p1, uint64_t p2, CompletionEvent* completion,
                 uint32_t* result);
    // Unlinks the front message after its semaphore count was taken; false
    // when another taker got it first.
    bool TakeFront(MessageRecord& record);
    Semaphore& Signal() { return semaphore_; }
    CriticalSection& QueueLock() { return queueLock_; }

private:
    void Recycle(Node* node);

    CriticalSection queueLock_;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    Node* recycled_ = nullptr;
    uint32_t pending_ = 0;
    Semaphore semaphore_;
};

class IBaseMessageQueueThread {
public:
    virtual bool Start(void* argument) = 0;
    virtual void Stop() = 0;
    virtual void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) = 0;
    // True: nothing more to do, the loop may wait.
    virtual bool OnIdle() { return true; }

protected:
    virtual ~IBaseMessageQueueThread() = default;
};

// A worker thread that takes messages off its own queue and hands them to
// HandleMessage in the order queued, with an idle call whenever the queue is
// empty.
class MessageQueueThread : public THREADBASE, public IBaseMessageQueueThread, public MessageQueue {
public:
    static constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

    explicit MessageQueueThread(uint32_t idleWaitMs = kWaitForever);
    // Owners stop the thread first; as a safety net a running loop is
    // ended here before the queue goes.
    ~MessageQueueThread() override;

    bool Start(void* argument = nullptr) override;
    // Posts the quit message to a running loop and joins its thread; joins a
    // loop that has ended by itself; does nothing in any other state. Stops
    // from several threads at once post one quit between them, and a quit the
    // loop did not take (it ended another way) is taken back, so a restarted
    // loop never finds a stale one.
    void Stop() override;
    // Every owner handles its own messages, the quit message included.
    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override = 0;

    virtual bool OnTimeout() { return true; }
    virtual void OnThreadStart() {}
    virtual void OnThreadStop() {}

    uint32_t IdleWait() const { return idleWaitMs_; }

protected:
    int32_t Run(void* argument) override;
    // One turn of a loop, for Run and the loops built like it. An allocation that fails in
    // a step ends that step only, counted as a memory shortage: the thread goes on, a
    // message's sender gets kMemoryShortageResult, and the idle step counts as done.
    bool IdleStep();
    void Dispatch(const MessageRecord& record);

private:
    uint32_t idleWaitMs_;
    bool quitPosted_ = false;  // under the queue lock
};

}  // namespace TK
