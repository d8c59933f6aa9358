#include "testing/plugins/export_plugins/export_dump_multiplexer.h"

#include <cstdlib>
#include <cstring>

#include "contract/attribute_set_interface.h"
#include "contract/kelix_socket.h"
#include "contract/sample_config.h"
#include "contract/track_lists.h"
#include "exporter/export_functions.h"
#include "framework/core/url_openers.h"

namespace testplugins {

namespace {

std::string Num(std::int64_t value) {
    return std::to_string(value);
}

std::string Hex(const void* data, std::uint64_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::uint64_t i = 0; p != nullptr && i < length; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

std::string Sample(const char* call, std::uint32_t type, std::uint32_t index, std::int64_t start,
                   std::int64_t end) {
    return std::string("{\"call\":\"") + call + "\",\"type\":" + Num(type) +
           ",\"index\":" + Num(index) + ",\"start\":" + Num(start) + ",\"end\":" + Num(end);
}

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

EXPORTDUMPMULTIPLEXER::~EXPORTDUMPMULTIPLEXER() {
    CloseOutputs();
}

void EXPORTDUMPMULTIPLEXER::Record(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    if (recordPath_.empty()) return;
    if (std::FILE* f = std::fopen(recordPath_.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::int32_t EXPORTDUMPMULTIPLEXER::Initialise(IKelixAttributeSet* parameters,
                                               ICodecSampleCallback* output, VIDEOTRACKLIST** video,
                                               AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                                               EXTRATRACKLIST** extra) {
    recordPath_ = Env("KELIX_TEST_MUX_RECORD");
    discard_ = std::strcmp(Env("KELIX_TEST_MUX_DISCARD"), "1") == 0;
    refuseAt_ = *Env("KELIX_TEST_MUX_REFUSE_AT") != 0
                    ? std::strtoll(Env("KELIX_TEST_MUX_REFUSE_AT"), nullptr, 10)
                    : -1;
    videoSamples_ = 0;
    std::int32_t result =
        NULLMULTIPLEXER::Initialise(parameters, output, video, audio, smpte, extra);
    std::string url;
    const char* text = nullptr;
    if (result >= 0 && Parameters()->GetString("OUTPUTURL", &text) >= 0 && text != nullptr)
        url = text;
    if (result >= 0 && !url.empty()) {
        IKelixSocket* socket = nullptr;
        if (OpenSocketForWriting(url.c_str(), &socket) < 0) {
            result = KelixResult::kMultiplexerOpenOutputFailed;
        } else {
            socket->AddRef();
            if (socket->Open(url.c_str()) < 0) {
                socket->Release();
                result = KelixResult::kMultiplexerOpenOutputFailed;
            } else {
                ownOutput_ = socket;
            }
        }
    }
    if (result >= 0 && *Env("KELIX_TEST_MUX_COPY") != 0)
        copy_ = std::fopen(Env("KELIX_TEST_MUX_COPY"), "wb");

    std::string line = "{\"call\":\"Initialise\",\"result\":" + Num(result) + ",\"outputUrl\":\"" +
                       EXPORTER::MaskedUrl(url) + "\",\"video\":[";
    VIDEOTRACKLIST* v = video != nullptr ? *video : nullptr;
    for (std::size_t i = 0; i < TRACKSUPPORT::CountOf(v); ++i) {
        const TRACKSUPPORT::VIDEOTRACK* t = v->GetAt(i);
        bool alpha = false;
        std::int32_t w = 0, h = 0;
        t->config.GetAlpha(alpha);
        t->config.GetDimensions(w, h);
        line += std::string(i > 0 ? "," : "") + "{\"coded\":" + Num(t->codedType) +
                ",\"frameRate\":" + Num(t->frameRate) + ",\"alpha\":" + (alpha ? "1" : "0") +
                ",\"width\":" + Num(w) + ",\"height\":" + Num(h) + "}";
    }
    line += "],\"audio\":[";
    AUDIOTRACKLIST* a = audio != nullptr ? *audio : nullptr;
    for (std::size_t i = 0; i < TRACKSUPPORT::CountOf(a); ++i)
        line += std::string(i > 0 ? "," : "") + Num(a->GetAt(i)->bytesPerFrame);
    line +=
        "],\"smpte\":" +
        Num(static_cast<std::int64_t>(TRACKSUPPORT::CountOf(smpte != nullptr ? *smpte : nullptr))) +
        ",\"extra\":" +
        Num(static_cast<std::int64_t>(TRACKSUPPORT::CountOf(extra != nullptr ? *extra : nullptr))) +
        "}";
    Record(line);
    if (result < 0) Reset();
    return result;
}

std::int32_t EXPORTDUMPMULTIPLEXER::Write(const void* data, std::uint64_t length) {
    if (copy_ != nullptr) std::fwrite(data, 1, length, copy_);
    if (discard_) return KelixResult::kOk;
    if (ownOutput_ == nullptr)
        return Output()->OnSample(KelixOutputRequest::kWrite, 0, 0, 0, data, length);
    std::uint64_t sent = 0;
    const std::int32_t result = ownOutput_->Send(data, length, &sent);
    return result >= 0 && sent != length ? KelixResult::kSocketSendFailed : result;
}

std::int32_t EXPORTDUMPMULTIPLEXER::OnSample(std::uint32_t type, std::uint32_t index,
                                             std::int64_t start, std::int64_t end, const void* data,
                                             std::uint64_t length) {
    std::int32_t result = NULLMULTIPLEXER::OnSample(type, index, start, end, data, length);
    if (result >= 0 && type == KelixTrackKind::kVideo && index == 0) {
        if (videoSamples_++ == refuseAt_)
            result = kRefusal;
        else
            result = Write(data, length);
    }
    std::string line = Sample("OnSample", type, index, start, end) + ",\"length\":" + Num(length);
    if (type != KelixTrackKind::kVideo) line += ",\"hex\":\"" + Hex(data, length) + "\"";
    Record(line + ",\"result\":" + Num(result) + "}");
    return result;
}

void EXPORTDUMPMULTIPLEXER::OnEndOfStream(std::uint32_t type, std::uint32_t index) {
    Record(Sample("OnEndOfStream", type, index, 0, 0) + "}");
}

std::int32_t EXPORTDUMPMULTIPLEXER::OnSideData(std::uint32_t type, std::uint32_t index,
                                               std::int64_t start, std::int64_t end,
                                               ICodecSampleConfig* side) {
    const std::int32_t result = NULLMULTIPLEXER::OnSideData(type, index, start, end, side);
    std::string line = Sample("OnSideData", type, index, start, end);
    std::uint32_t timecode = 0;
    const void* data = nullptr;
    std::uint64_t length = 0;
    if (side != nullptr && side->GetSampleTimecode(timecode))
        line += ",\"timecode\":" + Num(timecode);
    if (side != nullptr && side->GetSampleStatistics(data, length)) {
        line += ",\"statistics\":[";
        const auto* values = static_cast<const std::uint32_t*>(data);
        for (std::uint64_t i = 0; i < length / 4; ++i) line += (i > 0 ? "," : "") + Num(values[i]);
        line += "]";
    }
    if (side != nullptr && side->GetSampleUserData(data, length))
        line += ",\"userData\":" + Num(static_cast<std::int64_t>(length));
    Record(line + "}");
    return result;
}

std::int32_t EXPORTDUMPMULTIPLEXER::OnRawSample(std::uint32_t type, std::uint32_t index,
                                                std::int64_t start, std::int64_t end, const void*,
                                                std::uint64_t length, std::uint64_t argument) {
    Record(Sample("OnRawSample", type, index, start, end) + ",\"length\":" + Num(length) +
           ",\"config\":" + (argument != 0 ? "true" : "false") + "}");
    return IsInitialised() ? KelixResult::kOk : KelixResult::kMultiplexerNotInitialised;
}

void EXPORTDUMPMULTIPLEXER::CloseOutputs() {
    if (ownOutput_ != nullptr) {
        ownOutput_->Close();
        ownOutput_->Release();
        ownOutput_ = nullptr;
    }
    if (copy_ != nullptr) {
        std::fclose(copy_);
        copy_ = nullptr;
    }
}

std::int32_t EXPORTDUMPMULTIPLEXER::End() {
    const std::int32_t result = NULLMULTIPLEXER::End();
    CloseOutputs();
    Record("{\"call\":\"End\",\"result\":" + Num(result) + "}");
    return result;
}

std::int32_t EXPORTDUMPMULTIPLEXER::Reset() {
    CloseOutputs();
    Record("{\"call\":\"Reset\"}");
    return NULLMULTIPLEXER::Reset();
}

}  // namespace testplugins
