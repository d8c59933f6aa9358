#pragma once
// Which stall reports of growing presentations reach the user. Every stream of a clip
// that waits on a playlist which stopped growing ends with the same time-out, and a
// host that asks for a clip's information again has it opened again, with streams of
// its own: each says so, yet the user is told once a stall.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace PRIM {

class StallReports {
public:
    // True when the stall of stream (kind, index) of `path` at `start` seconds is news:
    // the presentation's first, or one past where that stream stalled before (it grew
    // since). The other streams' reports of the same stall are not.
    bool Take(const std::u16string& path, int32_t kind, int32_t index, double start);
    // The presentation is no longer open: a stall after it is opened again is news.
    void Forget(const std::u16string& path);

private:
    using Stream = std::pair<int32_t, int32_t>;
    std::mutex lock_;
    // Per presentation, where each of its streams stalled since the stall last told.
    std::map<std::u16string, std::map<Stream, double>> stalls_;
};

}  // namespace PRIM
