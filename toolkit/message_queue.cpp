/*
 * Carries messages from any thread to one worker loop and lets a sender wait for the answer. Post
 * and Send first offer the message to InterceptMessage, then link a node into the list and release
 * the semaphore once; Send also lends an event from the pool and sleeps on it. Run takes messages
 * off, and Dispatch calls the handler, stores the result and sets that event. The list, its count
 * and the quit flag share the queue lock, while the pool has its own.
 */
#include "toolkit/message_queue.h"

#include <chrono>
#include <new>
#include <thread>

#include "toolkit/memory_shortage.h"

namespace TK {

// --- MessageEventPool ---

MessageEventPool::~MessageEventPool() {
    Destroy();
}

CompletionEvent* MessageEventPool::Borrow() {
    CSGuard guard(lock_);
    if (lent_ >= kSlots) return new CompletionEvent;  // one too many: not pooled
    if (lent_ == created_) {
        events_[created_] = new CompletionEvent;
        ++created_;
    }
    // Slots from lent_ up to created_ hold the free events; those below lent_ are out. With two
    // created and one lent, this hands out slot 1.
    return events_[lent_++];
}

void MessageEventPool::GiveBack(CompletionEvent* event) {
    CSGuard guard(lock_);
    if (lent_ > 0) {
        // Events are interchangeable, so whichever returns first fills the highest lent slot. With
        // eleven out, lent_ is 10: the first ten returned are kept and the last is deleted. The
        // reset keeps a leftover signal from waking the next borrower early.
        event->event.Reset();
        --lent_;
        events_[lent_] = event;
    } else {
        delete event;  // the record was one too many
    }
}

int MessageEventPool::Lent() {
    CSGuard guard(lock_);
    return lent_;
}

int MessageEventPool::Created() {
    CSGuard guard(lock_);
    return created_;
}

bool MessageEventPool::Destroy() {
    lock_.Enter();
    if (destroyed_) {
        lock_.Leave();
        return true;
    }
    for (int tries = 0; lent_ > 0 && tries < 10; ++tries) {
        // The lock is dropped while sleeping, since GiveBack needs it to bring an event home.
        lock_.Leave();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock_.Enter();
    }
    const bool allBack = lent_ == 0;
    if (allBack) {
        for (int i = 0; i < created_; ++i) {
            delete events_[i];
            events_[i] = nullptr;
        }
        created_ = 0;
        destroyed_ = true;
    }
    lock_.Leave();
    return allBack;
}

// --- MessageQueue ---

MessageQueue::~MessageQueue() {
    // Pending messages are dropped unhandled; their senders are not woken,
    // so owners stop their threads before the queue goes.
    CSGuard guard(queueLock_);
    while (head_) {
        Node* next = head_->next;
        delete head_;
        head_ = next;
    }
    tail_ = nullptr;
    while (recycled_) {
        Node* next = recycled_->next;
        delete recycled_;
        recycled_ = next;
    }
}

bool MessageQueue::Enqueue(int32_t type, uint64_t p1, uint64_t p2, CompletionEvent* completion,
                           uint32_t* result) {
    {
        CSGuard guard(queueLock_);
        Node* node = recycled_;
        if (node) {
            recycled_ = node->next;
        } else {
            // Allocated before any link changes, so a failed allocation leaves the queue as it
            // was.
            node = new Node;
        }
        node->next = nullptr;
        node->record = MessageRecord{type, p1, p2, completion, result};
        if (tail_) {
            tail_->next = node;
        } else {
            head_ = node;
        }
        tail_ = node;
        ++pending_;
        semaphore_.Release(1);
    }
    return true;
}

void MessageQueue::Recycle(Node* node) {
    node->next = recycled_;
    recycled_ = node;
}

bool MessageQueue::TakeFront(MessageRecord& record) {
    CSGuard guard(queueLock_);
    if (head_ == nullptr) return false;
    Node* node = head_;
    head_ = node->next;
    if (head_ == nullptr) tail_ = nullptr;
    --pending_;
    record = node->record;
    Recycle(node);
    return true;
}

bool MessageQueue::Post(int32_t type, uint64_t p1, uint64_t p2) {
    if (InterceptMessage(true, type, p1, p2, nullptr)) return true;
    Enqueue(type, p1, p2, nullptr, nullptr);
    return true;
}

bool MessageQueue::Send(int32_t type, uint64_t p1, uint64_t p2, uint32_t* result) {
    if (InterceptMessage(false, type, p1, p2, result)) return true;
    CompletionEvent* completion = Borrow();
    if (!Enqueue(type, p1, p2, completion, result)) {
        GiveBack(completion);
        return false;
    }
    // The event and the result pointer stay in use by the worker until it sets the event, so
    // neither may go before this returns.
    completion->event.Wait();
    GiveBack(completion);
    return true;
}

bool MessageQueue::PeekMessage(MessageRecord& record, bool remove) {
    CSGuard guard(queueLock_);
    if (pending_ == 0) return false;
    if (!remove) {
        record = head_->record;
        return true;
    }
    // The count normally is there; when the loop has taken it already, the
    // loop finds the list empty and goes on, so never block for it here.
    semaphore_.TryWait();
    return TakeFront(record);  // the queue lock is re-entrant
}

bool MessageQueue::FindMessage(int32_t type, MessageRecord& record, bool remove) {
    CSGuard guard(queueLock_);
    Node* before = nullptr;
    for (Node* node = head_; node; before = node, node = node->next) {
        if (node->record.type != type) continue;
        record = node->record;
        if (remove) {
            // Takes the count belonging to the removed message, to keep the semaphore in step with
            // the list. If the loop holds that count already, its TakeFront copes with a missing
            // message.
            semaphore_.TryWait();
            if (before) {
                before->next = node->next;
            } else {
                head_ = node->next;
            }
            if (tail_ == node) tail_ = before;
            --pending_;
            Recycle(node);
        }
        return true;
    }
    return false;
}

uint32_t MessageQueue::PendingCount() {
    CSGuard guard(queueLock_);
    return pending_;
}

// --- MessageQueueThread ---

MessageQueueThread::MessageQueueThread(uint32_t idleWaitMs) : idleWaitMs_(idleWaitMs) {}

MessageQueueThread::~MessageQueueThread() {
    Stop();
}

bool MessageQueueThread::Start(void* argument) {
    {
        CSGuard guard(QueueLock());
        quitPosted_ = false;
    }
    return THREADBASE::Start(argument);
}

void MessageQueueThread::Stop() {
    {
        CSGuard guard(QueueLock());
        const int32_t state = State();
        // A second caller finds quitPosted_ set and goes straight on to the join.
        if (state == QXLibrary::WorkerHandshake::kRunning && !quitPosted_) {
            // Through Enqueue, not Post: an owner's InterceptMessage must not swallow it.
            Enqueue(MSG_QUIT, 0, 0, nullptr, nullptr);
            quitPosted_ = true;
        } else if (state != QXLibrary::WorkerHandshake::kRunning &&
                   state != QXLibrary::WorkerHandshake::kReturned) {
            return;
        }
    }
    // Joined without the queue lock, because the loop needs that lock to take the quit message.
    THREADBASE::Stop(nullptr);
    CSGuard guard(QueueLock());
    if (quitPosted_ && State() == QXLibrary::WorkerHandshake::kIdle) {
        MessageRecord leftover;
        FindMessage(MSG_QUIT, leftover, true);
        quitPosted_ = false;
    }
}

int32_t MessageQueueThread::Run(void* argument) {
    OnThreadStart();
    MessageRecord record;
    for (;;) {
        if (!PeekMessage(record, true)) {
            // False from the idle step means more idle work remains, so the queue is checked again
            // without waiting.
            if (!IdleStep()) continue;
            // A successful wait has already used up one count, so the message is fetched with
            // TakeFront; PeekMessage would try to take a second.
            if (!Signal().Wait(idleWaitMs_)) {
                if (OnTimeout()) continue;
                break;
            }
            // Another taker may have removed the message meanwhile.
            if (!TakeFront(record)) continue;
        }
        Dispatch(record);
        // Tested after Dispatch, so the handler sees the quit message too. Messages queued behind
        // it stay in the list.
        if (record.type == MSG_QUIT) break;
    }
    OnThreadStop();
    return 0;
}

bool MessageQueueThread::IdleStep() {
    try {
        return OnIdle();
    } catch (const std::bad_alloc&) {
        NoteMemoryShortage();
        // Reporting the step as done makes the loop wait rather than retry at once while memory is
        // short.
        return true;
    }
}

void MessageQueueThread::Dispatch(const MessageRecord& record) {
    // The sender receives this value when the handler leaves result alone.
    uint32_t result = 0x20000000u;
    try {
        HandleMessage(result, record.type, record.p1, record.p2);
    } catch (const std::bad_alloc&) {
        NoteMemoryShortage();
        result = kMemoryShortageResult;
    }
    // The result is written before the event is set: once woken, the sender may return and its
    // result variable may be gone.
    if (record.result) *record.result = result;
    if (record.completion) record.completion->event.Set();
}

}  // namespace TK
