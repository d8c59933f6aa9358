#pragma once

#include <cstdint>

#include "contract/sample_config.h"
#include "contract/smpte_config.h"
#include "contract/video_config.h"
#include "framework/core/logx.h"
#include "plugins/fmp4/web/index_generator.h"

namespace WebVtt {

// The HLS master's front to the index XML ("<base name>_index.xml"): one
// record per uncompressed picture, its statistics block and timecode taken
// from the picture's configuration. The index is complete once the handler
// is opened again, closed or destroyed.
class INDEXHANDLER : public QXLibrary::QXLOGX {
public:
    static constexpr std::uint64_t kStatisticsSize = 36;

    explicit INDEXHANDLER(bool enabled) : enabled_(enabled) {}
    ~INDEXHANDLER() override;
    INDEXHANDLER(const INDEXHANDLER&) = delete;
    INDEXHANDLER& operator=(const INDEXHANDLER&) = delete;

    // Finishes an index left open, then (when enabled) opens
    // folder + base name + "_index.xml" + query.
    std::int32_t Open(const char* folder, const char* baseName, const char* query,
                      const char* masterUrl, std::int32_t videoCoding, std::int32_t frameRateCode,
                      const ICodecVideoConfig* video, const ICodecSmpteConfig* smpte);
    // The next picture; nothing without an index.
    std::int32_t AddPicture(const ICodecSampleConfig* picture);
    // Finishes the index and lets it go; Finish's result.
    std::int32_t Close();
    // Lets the index go unfinished.
    void Abandon();
    // Bytes the index's output took so far; -1 without an index.
    std::int64_t Written() const;

    bool IsOpen() const { return open_; }
    bool HasGenerator() const { return generator_ != nullptr; }
    std::int32_t PictureCount() const { return count_; }

private:
    bool enabled_;
    INDEXLIB::INDEXGENERATOR* generator_ = nullptr;
    std::int32_t count_ = 0;
    bool open_ = false;
};

}  // namespace WebVtt
