// The token-reply parser over arbitrary bytes, fed in two pieces cut where the first
// byte says, and once more through the array-gathering parser with the element width
// the second byte picks: no read outside the input, no stack beyond its limit.
// fuzz-links: importer_services
#include <cstddef>
#include <cstdint>

#include "importer/front/services/json_parser.h"

namespace {

class Gatherer : public WEB::WCFParser<char> {
public:
    explicit Gatherer(int kind) : kind_(kind) {}
    int ArrayElementKind(const std::string&) override { return kind_; }
    void OnArrayChunk(const std::string&, const std::uint8_t* data, std::size_t elements,
                      int kind) override {
        for (std::size_t i = 0; i < elements * kind; ++i) sum_ += data[i];
    }

private:
    int kind_;
    std::uint64_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto* text = reinterpret_cast<const char*>(data + 2);
    const std::size_t n = size - 2;
    const std::size_t cut = n == 0 ? 0 : data[0] % (n + 1);
    WEB::AuthResponseParser<char> reply;
    reply.Reset();
    reply.Feed(text, cut);
    reply.Feed(text + cut, n - cut);
    Gatherer gatherer(data[1] % 3 == 0 ? 1 : data[1] % 3 == 1 ? 2 : 8);
    gatherer.Reset();
    gatherer.Feed(text, n);
    return 0;
}
