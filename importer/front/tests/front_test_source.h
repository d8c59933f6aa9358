#pragma once
// A stream source for the importer object's tests: the standing web source's
// warm-up succeeds, and "file:" URLs play a local H.264 or ADTS file through
// the decode pipeline (the file test source), with the clip identifier and the
// stream index in their properties as a real source reports them.

#include <atomic>

#include "importer/base/tests/file_test_source.h"

namespace fronttest {

using namespace DPIPEL;

class FrontTestSource : public decodetest::FileTestSource {
public:
    static StreamSource* Make() {
        ++made;
        return new FrontTestSource();
    }

    void Open(uint32_t& result, PipelineConfiguration* configuration, void* bag,
              QueueHandle endNode, const TK::StringWPtr& url, int32_t kind, int32_t index,
              uint32_t tag, uint32_t flags) override {
        opens.push_back({kind, index, tag, flags});
        if (kind == KIND_WARM_UP) {
            SetDownstream(endNode);
            result = warmUpResult.load();
            return;
        }
        index_ = index;
        const std::u16string text = NumericQuery(TK::StringW::CStr(url));
        // "orient=N" gives the video an orientation.
        const size_t orient = text.find(u"orient=");
        if (orient != std::u16string::npos) orientation_ = text[orient + 7] - u'0';
        // "?audio" in the URL plays the ADTS file beside the H.264 one.
        if (kind == KIND_AUDIO && text.find(u"file:") == 0) {
            std::u16string audio = text.substr(0, text.find(u'?')) + u".aac";
            FileTestSource::Open(result, configuration, bag, endNode,
                                 TK::StringW::Create(audio.c_str()), kind, index, tag, flags);
            return;
        }
        FileTestSource::Open(result, configuration, bag, endNode, TK::StringW::Create(text.c_str()),
                             kind, index, tag, flags);
    }

    // The URL without the query pairs the file test source cannot read (it
    // takes numbers only), such as "assetId=AB12" or "novideo".
    static std::u16string NumericQuery(const std::u16string& url) {
        const size_t q = url.find(u'?');
        if (q == std::u16string::npos) return url;
        std::u16string out = url.substr(0, q);
        char16_t separator = u'?';
        size_t at = q + 1;
        while (at <= url.size()) {
            size_t end = url.find(u'&', at);
            if (end == std::u16string::npos) end = url.size();
            const std::u16string pair = url.substr(at, end - at);
            const size_t eq = pair.find(u'=');
            const bool numeric =
                eq != std::u16string::npos && eq + 1 < pair.size() &&
                pair.find_first_not_of(u"0123456789", eq + 1) == std::u16string::npos;
            if (numeric) {
                out += separator;
                out += pair;
                separator = u'&';
            }
            at = end + 1;
        }
        return out;
    }

    bool SendDownstream(int32_t type, uint64_t p1, uint64_t p2, uint32_t* result) override {
        if (type == MSG_NODE_PREPARED && p1 == NODE_SOURCE) {
            // The node's own record is what it answers later requests with.
            StreamProperties_Env::FromMessage(p2);
            properties_.SetStreamIndex(index_);
            if (properties_->mediaKind == MEDIA_VIDEO) {
                properties_.SetAspectNumerator(1);
                properties_.SetAspectDenominator(1);
                if (orientation_ >= 0) properties_.SetOrientation(orientation_);
            }
            std::lock_guard<std::mutex> guard(lock_);
            reported_ = properties_;
            p2 = properties_.ToMessage();
        }
        return FileTestSource::SendDownstream(type, p1, p2, result);
    }

    // The stream set holds the video stream and, when the ADTS file is there,
    // an audio stream.
    void GetStreamSet(uint32_t& result, StreamSet_Env& set) override {
        set.Instantiate();
        std::lock_guard<std::mutex> guard(lock_);
        if (reported_) set.AddStream(reported_);
        if (reported_ && reported_->mediaKind == MEDIA_VIDEO && withAudio.load()) {
            StreamProperties_Env audio;
            audio.Instantiate();
            audio.SetMediaKind(MEDIA_AUDIO);
            audio.SetSampleRate(48000);
            audio.SetChannels(2);
            set.AddStream(audio);
        }
        result = Result::kSuccess;
    }

    struct OpenCall {
        int32_t kind, index;
        uint32_t tag, flags;
    };
    static inline std::vector<OpenCall> opens;
    static inline std::atomic<int> made{0};
    static inline std::atomic<uint32_t> warmUpResult{Result::kSuccess};
    static inline std::atomic<bool> withAudio{false};

private:
    int32_t index_ = 0;
    int32_t orientation_ = -1;
    std::mutex lock_;
    StreamProperties_Env reported_;
};

}  // namespace fronttest
