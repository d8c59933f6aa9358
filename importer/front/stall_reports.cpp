#include "importer/front/stall_reports.h"

namespace PRIM {

bool StallReports::Take(const std::u16string& path, int32_t kind, int32_t index, double start) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& ends = stalls_[path];
    const Stream stream{kind, index};
    const auto seen = ends.find(stream);
    if (seen != ends.end() && start <= seen->second) return false;  // told already
    if (seen == ends.end() && !ends.empty()) {
        // Another stream told this stall.
        ends.emplace(stream, start);
        return false;
    }
    // The first stall, or this stream went past its last one: the presentation grew
    // and stopped again. Where the others stall now is still to come.
    ends.clear();
    ends.emplace(stream, start);
    return true;
}

void StallReports::Forget(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    stalls_.erase(path);
}

}  // namespace PRIM
