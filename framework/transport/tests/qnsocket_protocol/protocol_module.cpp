// A protocol library for the transport's tests: its factories answer test
// names and make sockets that only report what they are.
#include <atomic>
#include <stdexcept>

#include "framework/transport/qnsocket.h"
#include "platform/os/export.h"

namespace {

// Unload calls seen by this library's factories, the throwing one included.
std::atomic<int> unloads{0};

// Keeps no state and answers much as a socket that was never opened, so a test can tell which
// library made it without any network traffic.
class ProbeSocket : public QNSocket {
public:
    int open(const char*, const char*) override { return kQnNotImplemented; }
    int close() override { return kQnOk; }
    int accept(int, QNSocket**) override { return kQnNotListening; }
    int send(const void*, int, int* error) override { return Fail(error); }
    int recv(void*, int, int* error) override { return Fail(error); }
    int drain() override { return kQnNotConnected; }
    int ioctl(long, unsigned long*) override { return kQnNotOpen; }
    int setoption(int, int, const void*, int) override { return kQnNotOpen; }
    int setrecvbuffer(int, int) override { return kQnNotOpen; }
    int setconnecttimeout(int) override { return kQnOk; }
    int settimeout(int) override { return kQnNotOpen; }
    int getlocaladdress(char*, int) override { return kQnNotOpen; }
    int getremoteaddress(char*, int) override { return kQnNotOpen; }
    // Both out pointers are optional. Kind 99 differs from the 6 and 1 of the built-in protocols.
    const char* getprotocol(int* kind, int* size) override {
        if (kind != nullptr) *kind = 99;
        if (size != nullptr) *size = 0;
        return "probe";
    }
    int resolvehost(const char*, char*, int) override { return kQnNotImplemented; }
    int getservice(const char*, char*, int) override { return kQnNotImplemented; }

private:
    // Gives send and recv the interface's failure form: -1 as the result, and the code through the
    // pointer if there is one.
    static int Fail(int* error) {
        if (error != nullptr) *error = kQnNotOpen;
        return -1;
    }
};

class ProbeFactory : public QNSocketFactory {
public:
    ProbeFactory(const char* const* names, int count, int version, bool throws = false)
        : QNSocketFactory(names, count), version_(version), throws_(throws) {}
    // Ignores the name asked for, since all names of a factory lead to the same kind of socket.
    // The caller owns the result.
    QNSocket* create(const char*, int* error) override {
        if (error != nullptr) *error = kQnOk;
        return new ProbeSocket();
    }
    // One factory fails its unload the worst way, so the transport's clean-up
    // has to go on with the next one.
    void unload() override {
        // Counts before throwing, so the failing factory is included in the total.
        ++unloads;
        if (throws_) throw std::runtime_error("probe unload failed");
    }
    int getinterfaceversion() override { return 0x10001; }
    int getversion() override { return version_; }

private:
    int version_;
    bool throws_;
};

#ifdef QNSOCKET_PROTOCOL_BESIDE_PROGRAM
// Differs from the built-in "tcp-ip" only in case, so a lookup that found it would show that this
// library had been loaded.
const char* const kGoodNames[] = {"TCP-IP", "beside-program"};
#else
const char* const kGoodNames[] = {"probe-good", "probe-other"};
#endif
const char* const kOldNames[] = {"probe-old"};
const char* const kNewNames[] = {"probe-new"};
const char* const kTopNames[] = {"probe-top"};

// The four versions cover both sides of the accepted range: 0x10002 and 0x1FFFF pass, 0x10001 is
// too low and 0x20002 has another major. The chain stores pointers to these objects, so they must
// last as long as the library is in use.
ProbeFactory good(kGoodNames, 2, 0x10002);
ProbeFactory old(kOldNames, 1, 0x10001, true);
ProbeFactory next(kNewNames, 1, 0x20002);
ProbeFactory top(kTopNames, 1, 0x1FFFF);

}  // namespace

KELIX_EXPORT void DllRegisterFactories(QNSocketFactory** chainHead) {
    // Walks to the last link and appends there, so factories already on the chain keep their place
    // ahead of these.
    QNSocketFactory** end = chainHead;
    while (*end != nullptr) end = &(*end)->next;
    ProbeFactory* mine[] = {&good, &old, &next, &top};
    for (ProbeFactory* factory : mine) {
        factory->next = nullptr;
        *end = factory;
        // Moves to the new last link, which keeps the order good, old, next, top. The throwing one
        // therefore has two behind it at clean-up.
        end = &factory->next;
    }
}

KELIX_EXPORT int ProbeUnloadCount() {
    return unloads.load();
}
