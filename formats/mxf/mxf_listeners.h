#pragma once

#include <vector>

namespace MXF {

// The listeners of one of the MXF reader's parsers, in registration order.
// Fault notices go only to listeners that asked for faults, unknown-item
// notices only to those that asked for them; everything else goes to all.
template <class Callbacks>
class ListenerList {
public:
    void Add(Callbacks* listener, bool faults, bool unknown) {
        entries_.push_back({listener, faults, unknown});
    }
    template <class F>
    void All(F f) const {
        for (const Entry& e : entries_) f(e.cb);
    }
    template <class F>
    void Faults(F f) const {
        for (const Entry& e : entries_)
            if (e.faults) f(e.cb);
    }
    template <class F>
    void Unknowns(F f) const {
        for (const Entry& e : entries_)
            if (e.unknown) f(e.cb);
    }

private:
    struct Entry {
        Callbacks* cb;
        bool faults;
        bool unknown;
    };
    std::vector<Entry> entries_;
};

}  // namespace MXF
