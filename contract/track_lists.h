#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "contract/multiplexer_interface.h"
#include "contract/tracks.h"
#include "framework/core/usecounted_list.h"

// Operations on the track lists the sink owns and the multiplexers read: one
// reference per list holder, one per entry. A null list counts as empty.
namespace TRACKSUPPORT {

// A new empty list holding one reference for the caller; false when memory runs out.
template <class Track>
bool CreateList(QXLibrary::USECOUNTEDLIST<Track>** list) {
    if (list == nullptr) return false;
    *list = new (std::nothrow) QXLibrary::USECOUNTEDLIST<Track>();
    if (*list == nullptr) return false;
    (*list)->AddRef();
    return true;
}

template <class Track>
void ReleaseList(QXLibrary::USECOUNTEDLIST<Track>*& list) {
    if (list != nullptr) list->Release();
    list = nullptr;
}

template <class Track>
std::size_t CountOf(const QXLibrary::USECOUNTEDLIST<Track>* list) {
    return list != nullptr ? list->GetCount() : 0;
}

template <class Track>
Track* TrackAt(const QXLibrary::USECOUNTEDLIST<Track>* list, std::size_t index) {
    return list != nullptr ? list->GetAt(index) : nullptr;
}

template <class Track>
void FlushAll(QXLibrary::USECOUNTEDLIST<Track>* list) {
    for (std::size_t i = 0; i < CountOf(list); ++i)
        if (Track* track = list->GetAt(i)) track->Flush();
}

// Every track in order; the first negative result, else the last one (0 for none).
template <class Track, class Step>
std::int32_t RunAll(QXLibrary::USECOUNTEDLIST<Track>* list, Step step) {
    std::int32_t result = 0;
    std::int32_t failure = 0;
    for (std::size_t i = 0; i < CountOf(list); ++i) {
        Track* track = list->GetAt(i);
        result = track != nullptr ? step(*track) : KelixResult::kEncoderInternal;
        if (result < 0 && failure == 0) failure = result;
    }
    return failure < 0 ? failure : result;
}

template <class Track>
std::int32_t InitialiseAll(QXLibrary::USECOUNTEDLIST<Track>* list, IKelixAttributeSet* parameters,
                           ICodecSampleCallback* callback) {
    return RunAll(list, [&](Track& t) { return t.Initialise(parameters, callback); });
}

template <class Track>
std::int32_t ConfigureAll(QXLibrary::USECOUNTEDLIST<Track>* list, std::int32_t type) {
    return RunAll(list, [&](Track& t) { return t.Configure(type); });
}

}  // namespace TRACKSUPPORT
