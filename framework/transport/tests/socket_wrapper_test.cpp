/*
 * Checks how SOCKETWRAPPER puts a plain socket, which answers with counts and booleans, behind a
 * counted interface that answers with result codes. A probe socket gives the answers a test has
 * set, and it reports opens, closes and its own destruction to a Tally. The tests take a reference
 * with AddRef before using the interface, and the last Release destroys the wrapper together with
 * the socket inside it. A small in-memory reader then goes through the same wrapper, to show how
 * the end of data looks to a caller.
 */
#include "framework/transport/socket_wrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/core/result_codes.h"
#include "framework/core/string_sockets.h"

namespace {

// Lives on the test's stack, outside the probe, because the last Release deletes the probe and its
// destruction must still be readable afterwards.
struct Tally {
    int destroyed = 0;
    std::string opened;
    int closes = 0;
};

// A plain socket whose answers the test sets.
class ProbeSocket : public QXLibrary::BASESOCKET, public WRAPPEDSOCKET {
public:
    ProbeSocket(Tally* tally, bool allPredicates) : tally_(tally), all_(allPredicates) {}
    ~ProbeSocket() override { ++tally_->destroyed; }
    bool Open(const char* url) override {
        tally_->opened = url ? url : "";
        return url != nullptr && std::string(url) != "bad://";
    }
    std::int32_t Recv(void*, std::uint64_t count) override { return recvResult; }
    // With sendResult at zero or above, half of count is reported as sent, so 6 bytes give 3. A
    // negative sendResult is returned as it stands.
    std::int32_t Send(const void*, std::uint64_t count) override {
        return sendResult >= 0 ? static_cast<std::int32_t>(count / 2) : sendResult;
    }
    bool Close() override {
        ++tally_->closes;
        return closeResult;
    }
    // One flag answers all the predicates, so a Query result can be compared with a table of
    // kinds.
    bool IsForceOverwrite() override { return all_; }
    bool IsGrowing() override { return all_; }
    bool IsReceiver() override { return all_; }
    bool IsSender() override { return all_; }
    bool IsSecure() override { return all_; }
    bool IsFile() override { return all_; }
    bool IsFtp() override { return all_; }
    bool IsSftp() override { return all_; }
    bool IsFtps() override { return all_; }
    bool IsQxServer() override { return all_; }
    bool IsHttp() override { return all_; }
    bool IsHttps() override { return all_; }
    bool IsKind11() override { return all_; }
    bool IsKind12() override { return all_; }

    std::int32_t recvResult = 0;
    std::int32_t sendResult = 0;
    bool closeResult = true;

private:
    Tally* tally_;
    bool all_;
};

using ProbeWrapper = SOCKETWRAPPER<ProbeSocket>;

TEST(SocketWrapper, ForwardsAndConvertsResults) {
    Tally tally;
    // The concrete pointer is kept beside the interface because Socket() is used below to change
    // the probe's answers between calls.
    auto* wrapper = new ProbeWrapper(&tally, false);
    IKelixSocket* socket = wrapper->GetInterface();
    // A new wrapper starts at a count of zero, so the first AddRef gives 1 and a single Release
    // ends its life.
    EXPECT_EQ(socket->AddRef(), 1);
    EXPECT_EQ(socket->Open("probe://x"), 0);
    EXPECT_EQ(tally.opened, "probe://x");
    EXPECT_EQ(socket->Open("bad://"), KelixResult::kSocketOpenFailed);

    // 99 marks the count as unwritten; it is set again before each call that must leave it alone.
    std::uint64_t moved = 99;
    char buffer[8];
    wrapper->Socket().recvResult = 5;
    EXPECT_EQ(socket->Recv(buffer, 8, &moved), 0);
    EXPECT_EQ(moved, 5u);
    wrapper->Socket().recvResult = 0;
    EXPECT_EQ(socket->Recv(buffer, 8, &moved), 0);  // end of data
    EXPECT_EQ(moved, 0u);
    moved = 99;
    wrapper->Socket().recvResult = -1;
    EXPECT_EQ(socket->Recv(buffer, 8, &moved), KelixResult::kSocketRecvFailed);
    EXPECT_EQ(moved, 99u);  // untouched on failure

    EXPECT_EQ(socket->Send("abcdef", 6, &moved), 0);
    EXPECT_EQ(moved, 3u);  // a short send is still 0: the caller judges
    moved = 99;
    wrapper->Socket().sendResult = -1;
    EXPECT_EQ(socket->Send("abcdef", 6, &moved), KelixResult::kSocketSendFailed);
    EXPECT_EQ(moved, 99u);

    EXPECT_EQ(socket->Close(), 0);
    wrapper->Socket().closeResult = false;
    EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed);
    // The count goes from 1 to 0 here, which deletes wrapper and probe; neither pointer may be
    // used after this line.
    EXPECT_EQ(socket->Release(), 0);
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(SocketWrapper, UnsupportedOperationsHaveFixedCodes) {
    Tally tally;
    IKelixSocket* socket = ProbeWrapper::Create(&tally, true);
    ASSERT_NE(socket, nullptr);
    socket->AddRef();
    // 42 is a marker: a failed Tell must not write a position.
    std::int64_t position = 42;
    EXPECT_EQ(socket->Seek(0), KelixResult::kSocketSeekFailed);
    EXPECT_EQ(socket->Tell(&position), KelixResult::kSocketTellFailed);
    EXPECT_EQ(position, 42);
    EXPECT_EQ(socket->Reopen(), KelixResult::kSocketReopenFailed);
    EXPECT_EQ(socket->Flush(), KelixResult::kSocketFlushFailed);
    int log = 0;
    EXPECT_FALSE(socket->SetOption(kSocketOptionLog, reinterpret_cast<std::uintptr_t>(&log)));
    EXPECT_EQ(tally.closes, 0);  // nothing reached the socket
    socket->Release();
}

TEST(SocketWrapper, QueryKindsMapOntoPredicates) {
    // Kinds a socket answering every predicate with true reports as true.
    const bool expected[] = {true, true, true, true, false, false, true,  true,
                             true, true, true, true, true,  false, false, false};
    // The second pass, with the predicates false, shows that a true answer comes from the socket
    // and is not a constant. Kind 4 is false in both passes, kind 0 follows the flag.
    for (bool all : {true, false}) {
        Tally tally;
        IKelixSocket* socket = ProbeWrapper::Create(&tally, all);
        socket->AddRef();
        for (std::uint32_t kind = 0; kind < 16; ++kind)
            EXPECT_EQ(socket->Query(kind), all && expected[kind]) << kind << " all=" << all;
        EXPECT_FALSE(socket->Query(1000));
        socket->Release();
    }
}

TEST(SocketWrapper, OneCountThroughEitherInterface) {
    Tally tally;
    auto* wrapper = new ProbeWrapper(&tally, false);
    // The count is reached once through the USECOUNT base and once through the socket interface.
    // Both must change the same number, here 1, 2, 1, 0; two separate counts would give 1 for the
    // second AddRef.
    QXLibrary::IUseCount* counted = static_cast<QXLibrary::USECOUNT*>(wrapper);
    IKelixSocket* socket = wrapper->GetInterface();
    EXPECT_EQ(counted->AddRef(), 1);
    EXPECT_EQ(socket->AddRef(), 2);
    EXPECT_EQ(counted->Release(), 1);
    EXPECT_EQ(socket->Release(), 0);
    EXPECT_EQ(tally.destroyed, 1);
}

TEST(SocketWrapper, NeverOpenedWrapperDestroysItsSocket) {
    Tally tally;
    IKelixSocket* socket = ProbeWrapper::Create(&tally, false);
    socket->AddRef();
    EXPECT_EQ(socket->Release(), 0);
    EXPECT_EQ(tally.destroyed, 1);
    // Destroying the wrapper does not call Close on the probe, so a socket that needs closing has
    // to do it in its own destructor.
    EXPECT_EQ(tally.closes, 0);
}

// A wrapped in-memory reader: Recv at the end returns 0 with zero bytes.
class TextSource : public QXLibrary::XSTRINGSOCKET_READ, public WRAPPEDSOCKET {
public:
    explicit TextSource(bool) {}
    // The url text itself becomes the data to read, so opening "abc" yields three bytes. The null
    // test comes first because strlen needs a real string.
    bool Open(const char* url) override { return url != nullptr && Assign(url, std::strlen(url)); }
    bool IsReceiver() override { return true; }
};

TEST(SocketWrapper, WrappedReaderReachesTheEnd) {
    IKelixSocket* socket = SOCKETWRAPPER<TextSource>::Create(true);
    socket->AddRef();
    ASSERT_EQ(socket->Open("abc"), 0);
    EXPECT_TRUE(socket->Query(kSocketQueryReceiver));
    EXPECT_FALSE(socket->Query(kSocketQuerySender));
    // The buffer is larger than the text, so the first Recv takes all three bytes and the second
    // one meets the end: still result 0, with a count of zero.
    char buffer[8];
    std::uint64_t received = 0;
    EXPECT_EQ(socket->Recv(buffer, 8, &received), 0);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(socket->Recv(buffer, 8, &received), 0);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed);  // the reader has no close
    socket->Release();
}

}  // namespace
