/*
 * Turns a picture's configuration into a numbered index record and passes it to a generator that
 * exists only while an enabled index is open. Open builds the URL and takes a reference on a new
 * generator, AddPicture feeds it, and Close or Abandon drops that reference and resets the picture
 * count. With the index disabled Open still succeeds, so callers can run the same sequence while
 * AddPicture does nothing.
 */
#include "plugins/fmp4/web/index_handler.h"

#include <cstring>
#include <string>

#include "contract/multiplexer_interface.h"

namespace WebVtt {

INDEXHANDLER::~INDEXHANDLER() {
    Close();
}

std::int32_t INDEXHANDLER::Close() {
    std::int32_t result = 0;
    if (generator_ != nullptr) {
        result = generator_->IsOpen() ? generator_->Finish() : 0;
        generator_->Release();
        generator_ = nullptr;
    }
    count_ = 0;
    open_ = false;
    return result;
}

void INDEXHANDLER::Abandon() {
    if (generator_ != nullptr) {
        generator_->Abandon();
        generator_->Release();
        generator_ = nullptr;
    }
    count_ = 0;
    open_ = false;
}

std::int64_t INDEXHANDLER::Written() const {
    return generator_ != nullptr ? generator_->Written() : -1;
}

std::int32_t INDEXHANDLER::Open(const char* folder, const char* baseName, const char* query,
                                const char* masterUrl, std::int32_t videoCoding,
                                std::int32_t frameRateCode, const ICodecVideoConfig* video,
                                const ICodecSmpteConfig* smpte) {
    // The result of finishing an earlier index is dropped here; a caller that needs it calls Close
    // itself first.
    Close();
    if (enabled_) {
        if (folder == nullptr || baseName == nullptr || query == nullptr)
            return KelixResult::kMultiplexerOutOfMemory;
        const std::string url = std::string(folder) + baseName + "_index.xml" + query;
        generator_ = INDEXLIB::INDEXGENERATOR::Create();
        if (generator_ == nullptr) return KelixResult::kMultiplexerOutOfMemory;
        generator_->AddRef();
        const std::int32_t result =
            generator_->Open(masterUrl, url.c_str(), videoCoding, frameRateCode, video, smpte);
        if (result < 0) {
            Close();
            return result;
        }
    }
    open_ = true;
    return 0;
}

std::int32_t INDEXHANDLER::AddPicture(const ICodecSampleConfig* picture) {
    if (generator_ == nullptr) return 0;
    INDEXLIB::INDEXFRAME record;
    record.frameNumber = count_;
    if (picture != nullptr) {
        record.timecodeValid = picture->GetSampleTimecode(record.timecode);
        const void* block = nullptr;
        std::uint64_t length = 0;
        // The block must be exactly nine 32-bit values (36 bytes); otherwise the record keeps its
        // defaults and statisticsPresent stays false.
        if (picture->GetSampleStatistics(block, length) && block != nullptr &&
            length == kStatisticsSize) {
            std::memcpy(record.statistics, block, sizeof record.statistics);
            record.statisticsPresent = true;
        }
    }
    const std::int32_t result = generator_->AddFrame(record);
    // A refused picture does not use up its number, so the numbers given to the generator stay
    // consecutive from 0.
    if (result >= 0) ++count_;
    return result;
}

}  // namespace WebVtt
