/*
 * Cuts a local media file into units when it is opened and, once the pipeline asks for a start,
 * posts them all downstream in one burst with an end-of-stream sample behind them. Open parses the
 * URL, fills the stream properties, announces them to the nodes below, waits until it is signalled
 * and then posts start time, duration and a start request. The MSG_START that comes back runs
 * Play, once. A source can open a second one of its own class for a matte, which runs to a
 * separate end node. PipelineOwner sits at the other end and keeps the output and properties
 * reported there.
 */
#pragma once
// A stream source over a local H.264 or ADTS file for whole-pipeline tests:
// "file:<path>?w=<width>&h=<height>&mode=<decode mode>&strip=<0|1>". Access
// units or ADTS frames go out on the frame grid with sync flags; stripped
// ADTS frames travel as codec 6 with their configuration in message 254.

#include <map>
#include <mutex>
#include <string>

#include "importer/base/cache_nodes.h"
#include "importer/base/counted_bytes.h"
#include "importer/base/stream_source.h"
#include "importer/base/tests/decode_test_media.h"

namespace decodetest {

// The owner of a pipeline: keeps the output its end node hands over.
class PipelineOwner : public TK::MessageQueue {
public:
    // Returning true marks every message as handled, whatever its type. The output pointer arrives
    // as a number in p1 and is kept raw; this class does not delete it.
    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t p2, uint32_t* r) override {
        if (r) *r = Result::kSuccess;
        std::lock_guard<std::mutex> guard(mutex_);
        if (type == MSG_OUTPUT_READY) {
            output = reinterpret_cast<RawSampleInterface*>(p1);
            properties = StreamProperties_Env::FromMessage(p2);
        }
        return true;
    }
    RawSampleInterface* output = nullptr;
    StreamProperties_Env properties;

private:
    std::mutex mutex_;
};

class FileTestSource : public StreamSource {
public:
    FileTestSource() { Start(); }
    // The thread has to stop here, while this class's members still exist, because HandleMessage
    // and Play use them.
    ~FileTestSource() override { TK::MessageQueueThread::Stop(); }

    static StreamSource* Make() { return new FileTestSource(); }

    bool GetStartTime(int64_t& value) override {
        value = 0;
        return true;
    }
    bool GetFrameCount(int64_t& count) override {
        count = int64_t(units_.size());
        return true;
    }
    bool GetDuration(int64_t& ms) override {
        ms = int64_t(units_.size()) * 40;
        return true;
    }
    void GetStreamSet(uint32_t& result, StreamSet_Env& set) override {
        set.Instantiate();
        set.AddStream(properties_);
        result = Result::kSuccess;
    }

    void Open(uint32_t& result, PipelineConfiguration* configuration, void*, QueueHandle endNode,
              const TK::StringWPtr& url, int32_t kind, int32_t, uint32_t tag, uint32_t) override {
        const std::u16string text = TK::StringW::CStr(url);
        // Each UTF-16 unit is cut down to one char, so the path has to be plain ASCII.
        std::string u(text.begin(), text.end());
        const size_t q = u.find('?');
        // Skips the five characters of "file:". In "file:/a.h264?w=16" the question mark is at 12,
        // so the path is the 7 characters from 5. Without a question mark the rest of the text is
        // the path.
        const std::string path = u.substr(5, q == std::string::npos ? std::string::npos : q - 5);
        std::map<std::string, int> args;
        // Here at stands on the separator before a pair, first the question mark and then each
        // ampersand. For "?w=64&h=48" the pairs are "w=64" and "h=48", after which end is npos and
        // the loop stops. Values must be whole numbers, since std::stoi throws on anything else.
        for (size_t at = q; at != std::string::npos && at < u.size();) {
            const size_t end = u.find('&', at + 1);
            const std::string pair =
                u.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            const size_t eq = pair.find('=');
            args[pair.substr(0, eq)] = std::stoi(pair.substr(eq + 1));
            at = end;
        }
        configuration_ = configuration;
        const std::string bytes = kelix_test::ReadFile(path);
        properties_.Instantiate();
        properties_.SetMediaKind(kind);
        // The last byte is the kind, which gives a matte an ID different from that of the main
        // stream beside it.
        const uint8_t id[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, uint8_t(kind)};
        properties_.SetStreamID(MakeStreamID(id));
        properties_.SetTrackNumber(kind == KIND_ALPHA_MATTE ? 3 : 1);
        properties_.SetTag(int32_t(tag));
        // The added one keeps the rate above zero even for an empty file.
        properties_.SetDataRate(uint32_t(bytes.size() / 2 + 1));
        if (kind == KIND_AUDIO) {
            AdtsSplitter splitter;
            strip_ = args["strip"] != 0;
            // Split comes first because it also fills the splitter's config, channels and rate,
            // which are read below.
            units_ = splitter.Split(bytes, strip_);
            std::memcpy(config_, splitter.config, 2);
            properties_.SetChannels(int32_t(splitter.channels));
            properties_.SetSampleRate(splitter.rate);
            properties_.SetBitsPerSample(16);
            properties_.SetCodec(strip_ ? 6 : 5);
            rate_ = splitter.rate;
        } else {
            // A matte is described downstream as ordinary video; its kind shows only in the ID and
            // the track number set above.
            if (kind == KIND_ALPHA_MATTE) properties_.SetMediaKind(MEDIA_VIDEO);
            AccessUnitSplitter splitter;
            units_ = splitter.Split(bytes);
            properties_.SetWidth(args["w"]);
            properties_.SetHeight(args["h"]);
            properties_.SetSampleDuration(kFrameDuration);
            properties_.SetDecodeMode(args["mode"]);
            properties_.SetCodec(3);
        }
        // Has to precede the first SendDownstream below, which goes to this node.
        SetDownstream(endNode);
        // Tests for presence instead of value, because 0 is a possible decode mode for the matte.
        if (args.count("matte") != 0) {
            // As the HLS source marks a stream that has a matte.
            properties_.SetAlpha(1);
            OpenMatte(configuration, endNode, path, args["matte"]);
        }
        uint32_t prepared = Result::kSuccess;
        SendDownstream(MSG_NODE_PREPARED, NODE_SOURCE, properties_.ToMessage(), &prepared);
        // Blocks until event_ is signalled. The outcome is then asked for with MSG_QUERY_STATUS,
        // which writes it into result; on failure no start request is posted, so playing does not
        // begin.
        event_.Wait();
        result = Result::kSuccess;
        SendDownstream(MSG_QUERY_STATUS, 0, 0, &result);
        if (Result::Failed(result)) return;
        PostDownstream(MSG_START_TIME, 0, 0);
        PostDownstream(MSG_DURATION, 0, uint64_t(units_.size()) * kFrameDuration);
        PostDownstream(MSG_START_REQUEST, 0, 0);
    }

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override {
        if (type == MSG_START) {
            result = Result::kSuccess;
            // A repeated MSG_START is answered with success but sends nothing again.
            if (!played_) Play();
            played_ = true;
            return;
        }
        if (type == MSG_SEEK || type == MSG_PAUSE || type == MSG_RESUME || type == MSG_ACCELERATE ||
            type == MSG_DECELERATE) {
            result = Result::kSuccess;  // every sample was delivered at the start
            return;
        }
        StreamSource::HandleMessage(result, type, p1, p2);
    }

    // Stops the matte's pipeline, if one was opened.
    void StopMatte() {
        if (matte_ == nullptr) return;
        uint32_t ignored = 0;
        matte_->Stop(ignored);
        matte_ = nullptr;
    }

private:
    // The matte's pipeline ends at an end node of its own that the main end
    // node makes; the matte file sits beside the main one, "<path>.matte".
    void OpenMatte(PipelineConfiguration* configuration, QueueHandle endNode,
                   const std::string& path, int mode) {
        // The end node writes the new queue through this address while Send runs. If it leaves the
        // pointer null, the main stream goes on without a matte.
        QueueHandle matteEnd = nullptr;
        endNode->Send(MSG_CREATE_MATTE_END, reinterpret_cast<uint64_t>(&matteEnd), 0, nullptr);
        if (matteEnd == nullptr) return;
        auto* matte = new FileTestSource();
        matte->SetUpstream(matteEnd);
        PipelineNode* end = PipelineNode::NodeOf(matteEnd);
        // Both links are set before Open sends its first message through them.
        end->SetUpstream(matte->Queue());
        // The matte takes the main picture's size. Its URL has no "matte" argument of its own, so
        // opening goes no deeper than one level.
        const std::string url = "file:" + path + ".matte?w=" + std::to_string(properties_->width) +
                                "&h=" + std::to_string(properties_->height) +
                                "&mode=" + std::to_string(mode);
        const std::u16string wide(url.begin(), url.end());
        uint32_t result = 0;
        // The result stays local: a matte that fails to open does not fail the main stream. It is
        // still stored, so StopMatte can stop it.
        matte->Open(result, configuration, nullptr, matteEnd, TK::StringW::Create(wide.c_str()),
                    KIND_ALPHA_MATTE, 0, 9, 0);
        matte_ = matte;
    }

    void Play() {
        // Stripped frames no longer carry their headers, so the decoder configuration has to go
        // out ahead of the first of them.
        if (strip_) {
            PostDownstream(MSG_AUDIO_DECODER_CONFIG,
                           reinterpret_cast<uint64_t>(CountedBytes::Make(config_, 2)), 0);
        }
        const bool audio = rate_ != 0;
        int64_t i = 0;
        for (; i < int64_t(units_.size()); ++i) {
            // Times are in units of 100 ns and an ADTS frame holds 1024 samples. At 48000 Hz frame
            // 3 starts at 3 * 1024 * 10000000 / 48000 = 640000. Working from i each time avoids
            // adding up rounding errors: three rounded durations of 213333 would give 639999.
            const int64_t time = audio ? i * 1024 * 10000000 / rate_ : i * kFrameDuration;
            // Audio samples are indexed by their time, video samples by their number;
            // SAMPLE_BLOCKS and SAMPLE_COUNTED tell the receiver which.
            const int64_t index = audio ? time : i;
            const uint32_t flags = (audio ? SAMPLE_BLOCKS : SAMPLE_COUNTED) | SAMPLE_DURATION |
                                   (units_[size_t(i)].sync ? SAMPLE_SYNC : 0u);
            PipelineSampleHandle s =
                MakeSample(units_[size_t(i)].bytes, index, time,
                           audio ? int64_t(1024) * 10000000 / rate_ : kFrameDuration, flags);
            // Without the check on i, a stream opening with a picture that is not a sync picture
            // would name -1 as its dependency.
            if (!audio && !units_[size_t(i)].sync && i > 0) {
                // Each picture leans on the one decoded before it, back to
                // the sync picture: a seek starts decoding there.
                MetaOf(s.Get()).flags |= SAMPLE_FIRST_DEP;
                MetaOf(s.Get()).firstDependency = i - 1;
            }
            PostDownstream(MSG_SAMPLE, SampleToMessage(s), 0);
        }
        // After the loop i is the number of units, so the end sample sits where the next unit
        // would have begun. With no units it is at 0.
        const int64_t time = audio ? i * 1024 * 10000000 / rate_ : i * kFrameDuration;
        PipelineSampleHandle end =
            MakeSample("", audio ? time : i, time, 0,
                       SAMPLE_END_OF_STREAM | (audio ? SAMPLE_BLOCKS : SAMPLE_COUNTED));
        PostDownstream(MSG_SAMPLE, SampleToMessage(end), 0);
    }

    std::vector<MediaUnit> units_;
    FileTestSource* matte_ = nullptr;
    bool strip_ = false;
    bool played_ = false;
    uint8_t config_[2] = {};
    // Set for audio only; Play takes a value of 0 to mean video.
    int64_t rate_ = 0;
};

}  // namespace decodetest
