#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contract/smpte_config.h"
#include "contract/video_config.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"
#include "jobengine/shotchange/shot_change_handler.h"
#include "plugins/fmp4/web/kelix_socket_xml.h"

namespace INDEXLIB {

// One picture as the index keeps it.
struct INDEXFRAME {
    // Per component (Y, U, V): similarity, level and variation.
    std::int32_t statistics[9] = {0, 50, 0, 0, 50, 0, 0, 50, 0};
    std::int32_t frameNumber = 0;
    std::uint32_t timecode = 0;  // BCD, hours in the top byte
    bool timecodeValid = false;
    bool statisticsPresent = false;
};

// One finished run of a timeline.
struct INDEXSEGMENT {
    std::int32_t startFrame = 0;
    std::uint32_t timecode = 0;
    bool timecodeValid = false;
    std::int32_t state = 0;
    std::int32_t duration = 0;
};

// The name of a run state ("normal", "still" ... "finished", else "unset").
const char* StateName(std::int32_t state);

// The URL as the index publishes it: without user information and query,
// its path written as a URI (a name's '#', spaces and other bytes encoded).
std::string PublicUrl(const char* url);

// Writes the index XML of a video: colour segments between the shot changes
// the shot-change analysis finds, with the mean and spread of each
// component's level and variation, and the runs of still or moving,
// monochrome, black or white pictures. Every operation holds the generator's
// lock.
class INDEXGENERATOR : public QXLibrary::USECOUNT, public QXLibrary::QXLOGX {
public:
    enum State : std::int32_t {
        kNormal = 1,
        kStill = 2,
        kMovement = 3,
        kMonochrome = 4,
        kBlack = 5,
        kWhite = 6,
        kFinished = 7
    };
    static constexpr std::size_t kTableStep = 5000;
    static constexpr std::size_t kRunStep = 64;

    // A new generator without references, or null.
    static INDEXGENERATOR* Create();

    INDEXGENERATOR();
    ~INDEXGENERATOR() override;

    // Opens the index URL and writes the start of the file. The master
    // playlist URL is written without user information or query.
    std::int32_t Open(const char* masterUrl, const char* indexUrl, std::int32_t videoCoding,
                      std::int32_t frameRateCode, const ICodecVideoConfig* video,
                      const ICodecSmpteConfig* smpte);
    // The next picture; its frame number must follow the last one.
    std::int32_t AddFrame(const INDEXFRAME& record);
    // Writes the rest of the file and closes it; the generator is reset.
    std::int32_t Finish();
    // Closes the file as it is, without its ending (an export that failed
    // leaves no finished index); the generator is reset.
    void Abandon();
    void Reset();
    // Bytes the output took so far (its position); -1 when none is open.
    std::int64_t Written();

    bool IsOpen() const { return open_; }

private:
    struct Timeline {
        std::int32_t state = 0;
        std::int32_t startFrame = 0;
        std::uint32_t timecode = 0;
        bool timecodeValid = false;
        std::vector<INDEXSEGMENT> entries;
    };

    std::int32_t ApplyDecision(std::uint32_t frame, std::uint32_t flags);
    std::int32_t ApplyState(Timeline& timeline, std::int32_t state, std::int32_t frame,
                            std::uint32_t timecode, bool valid);
    std::int32_t WriteColourSegment(std::int32_t end);
    void WriteTimecode(std::uint32_t timecode, bool valid);
    // The record of a frame number, or null when the table does not hold it.
    const INDEXFRAME* Record(std::int64_t frame) const;
    std::int32_t Keep(std::int32_t written);

    QXLibrary::CriticalSection section_;
    KELIXSOCKET_XML xml_;
    ShotChangeLibrary::IShotChangeHandler* shotChanges_ = nullptr;
    std::vector<INDEXFRAME> pictures_;
    Timeline timelines_[3];
    std::int32_t firstFrame_ = 0;
    std::int32_t expectedFrame_ = 0;
    std::int32_t colourStart_ = 0;
    std::uint32_t lastTimecode_ = 0;
    bool lastTimecodeValid_ = false;
    bool hasPictures_ = false;
    char separator_ = ':';
    bool open_ = false;
    std::int32_t writeFailure_ = 0;
};

}  // namespace INDEXLIB
