/*
 * Listens on a Unix-domain stream socket and serves it from one background thread, so a client
 * under test can run in the same process. For each request the thread reads a header and the two
 * bodies whose lengths the header gives, records them, then sleeps until the test has queued an
 * answer. Answers are used in queue order, one per request, and may be queued before or after the
 * request arrives. The queue outlives a connection, so answers left after a drop go to the next
 * one.
 */
#pragma once
// A scripted cache server for client tests: accepts one connection at a time on a local
// socket and answers each request with what the test queued (or nothing).

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocols/stashd/message_header.h"

namespace testing_stashd {

struct Request {
    KRVD::MessageHeader header;
    std::vector<std::uint8_t> body1;
    std::vector<std::uint8_t> body2;
};

class FakeServer {
public:
    // What to send for one request: raw bytes; `close` drops the connection afterwards,
    // `stall` sends and then answers nothing more until the client closes.
    struct Answer {
        // Sent as given, so a test can send a cut-off or malformed reply. Empty means nothing is
        // sent and, without `close` or `stall`, the thread goes on to read the next request.
        std::vector<std::uint8_t> bytes;
        bool close = false;
        bool stall = false;
    };

    explicit FakeServer(const std::string& path) : path_(path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(path.c_str());
        // If this fails no thread is started, which is why the destructor checks joinable() before
        // it joins.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener_, 8) != 0)
            return;
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeServer() {
        {
            // Set under the lock so the thread cannot check the flag, miss the change and then
            // sleep past the notification.
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        // Wakes a thread blocked in accept(), which then fails and ends Serve(); the join would
        // otherwise wait for another client.
        shutdown(listener_, SHUT_RDWR);
        if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(listener_);
        ::unlink(path_.c_str());
    }

    void Queue(Answer answer) {
        std::lock_guard<std::mutex> guard(lock_);
        answers_.push_back(std::move(answer));
        changed_.notify_all();
    }
    // The header is encoded as given and not adjusted to the payload, so its sizes are the
    // caller's to set.
    static Answer Reply(const KRVD::MessageHeader& header, std::vector<std::uint8_t> payload = {}) {
        Answer a;
        const auto head = header.Encode();
        a.bytes.assign(head.begin(), head.end());
        a.bytes.insert(a.bytes.end(), payload.begin(), payload.end());
        return a;
    }
    static Answer Ok(std::vector<std::uint8_t> payload = {}) {
        KRVD::MessageHeader h;
        KRVD::MakeOkReply(h, payload.size());
        return Reply(h, std::move(payload));
    }
    static Answer Error(std::uint64_t word) {
        KRVD::MessageHeader h;
        h.code = KRVD::kRError;
        h.error = word;
        return Reply(h);
    }

    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }
    int Connections() {
        std::lock_guard<std::mutex> guard(lock_);
        return connections_;
    }

private:
    // A stream read may return fewer bytes than asked, so it loops until `n` reaches zero. End of
    // stream and errors both give false; an `n` of 0 succeeds without reading, which is how an
    // empty body passes.
    bool ReadAll(int fd, std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            const ssize_t got = read(fd, out, n);
            if (got <= 0) return false;
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    void Serve() {
        for (;;) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            {
                std::lock_guard<std::mutex> guard(lock_);
                connection_ = fd;
                ++connections_;
            }
            for (;;) {
                std::uint8_t raw[KRVD::HeaderSize];
                if (!ReadAll(fd, raw, sizeof(raw))) break;
                Request r;
                r.header = KRVD::MessageHeader::Decode(raw);
                r.body1.resize(r.header.size1);
                r.body2.resize(r.header.size2);
                if (!ReadAll(fd, r.body1.data(), r.body1.size()) ||
                    !ReadAll(fd, r.body2.data(), r.body2.size()))
                    break;
                Answer answer;
                {
                    std::unique_lock<std::mutex> guard(lock_);
                    // Recorded before the wait, so Requests() also shows a request that is still
                    // unanswered.
                    requests_.push_back(std::move(r));
                    changed_.wait(guard, [this] { return stopping_ || !answers_.empty(); });
                    if (stopping_) break;
                    answer = std::move(answers_.front());
                    answers_.pop_front();
                }
                if (!answer.bytes.empty() &&
                    write(fd, answer.bytes.data(), answer.bytes.size()) < 0)
                    break;
                if (answer.stall) {
                    // Silent until the client lets go of the connection.
                    std::uint8_t sink[256];
                    while (read(fd, sink, sizeof(sink)) > 0) {
                    }
                    break;
                }
                if (answer.close) break;
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                // Cleared before close(), after which the system may give the same number to
                // another descriptor.
                connection_ = -1;
            }
            close(fd);
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
        }
    }

    std::string path_;
    int listener_ = -1;
    int connection_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Answer> answers_;
    std::vector<Request> requests_;
    int connections_ = 0;
    bool stopping_ = false;
};

}  // namespace testing_stashd
