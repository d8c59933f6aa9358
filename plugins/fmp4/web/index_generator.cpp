/*
 * Writes an XML index of a video while its pictures arrive: colour averages for the stretches
 * between cuts, then three summaries of runs in one state, such as still, monochrome or black.
 * Open writes the header and leaves the colour summary open; AddFrame stores each picture and
 * feeds its statistics to the shot change handler, whose decisions write colour segments at once
 * but only collect the other runs in memory. Finish closes what is still running and writes those
 * three summaries. The order is Open, AddFrame with consecutive frame numbers, then Finish or
 * Abandon, all under section_.
 */
#include "plugins/fmp4/web/index_generator.h"

#include <new>

#include "contract/codec_enums.h"
#include "contract/job_results.h"
#include "contract/kelix_socket.h"
#include "contract/multiplexer_interface.h"
#include "framework/core/uri_text.h"
#include "framework/core/url_openers.h"
#include "framework/transport/socket_failure_text.h"
#include "jobengine/shotchange/shot_change_component.h"

namespace INDEXLIB {

namespace {

constexpr std::int32_t kFactoryOutputSocket = KelixResult::Code(0xB0030008);
constexpr std::int32_t kSendFailed = KelixResult::Code(0xB0010003);
// The order is that of timelines_: ApplyDecision addresses them by the indices 0, 1 and 2, and
// Finish pairs name and entries by index.
constexpr const char* kTimelineNames[3] = {"stillmovement", "monochrome", "blackwhite"};

using ShotChangeLibrary::ShotChangeEntry;

}  // namespace

// The names follow the state values from 1 up, so 4 gives "monochrome"; 0 and anything past 7 give
// "unset" instead of reading outside the table. A new state needs its name at the matching place
// and a wider range check.
const char* StateName(std::int32_t state) {
    static const char* const kNames[] = {"normal", "still", "movement", "monochrome",
                                         "black",  "white", "finished"};
    return state >= 1 && state <= 7 ? kNames[state - 1] : "unset";
}

// Makes the form of an output URL that may stand in the index: options cut off, user part removed,
// path encoded. Scheme and host are left as they are, since only the text from the first '/' after
// them goes through UriPathText.
std::string PublicUrl(const char* url) {
    if (url == nullptr) return "{unset}";
    std::string text(url);
    // The output URL's options are the writer's own. A '#' is part of a file's
    // name there (the sockets know no fragments), and is encoded below.
    text = text.substr(0, text.find('?'));
    const std::size_t scheme = text.find("://");
    const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t path = text.find('/', authority);
    // The search runs backwards from the path, so an '@' in a file's name is not taken for the end
    // of the user part, and a password holding an '@' itself is removed whole.
    const std::size_t at = text.rfind('@', path == std::string::npos ? text.size() : path);
    // A user and password never leave the exporter in a published file.
    if (at != std::string::npos && at >= authority) {
        text.erase(authority, at + 1 - authority);
        // The erase moved the text to the left, so the old path position no longer fits and is
        // looked up again.
        path = text.find('/', authority);
    }
    if (scheme == std::string::npos) return QXLibrary::UriPathText(text);
    if (path == std::string::npos) return text;
    return text.substr(0, path) + QXLibrary::UriPathText(std::string_view(text).substr(path));
}

INDEXGENERATOR* INDEXGENERATOR::Create() {
    return new (std::nothrow) INDEXGENERATOR();
}

INDEXGENERATOR::INDEXGENERATOR() {
    Reset();
}

INDEXGENERATOR::~INDEXGENERATOR() {
    Reset();
}

// Puts the object back to its state before Open and makes no CloseSocket call of its own; Finish
// and Abandon close first. Open, Finish and Abandon call it while they hold section_, so the
// section has to let the same thread enter twice.
void INDEXGENERATOR::Reset() {
    QXLibrary::CriticalSectionGuard guard(section_);
    xml_.KELIXSOCKET_SEND::Attach(nullptr);
    xml_.SetDepth(0);
    delete shotChanges_;
    shotChanges_ = nullptr;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity of a
    // long video.
    std::vector<INDEXFRAME>().swap(pictures_);
    for (Timeline& timeline : timelines_) timeline = Timeline();
    firstFrame_ = expectedFrame_ = colourStart_ = 0;
    lastTimecode_ = 0;
    lastTimecodeValid_ = false;
    hasPictures_ = false;
    separator_ = ':';
    open_ = false;
    writeFailure_ = 0;
}

void INDEXGENERATOR::Abandon() {
    QXLibrary::CriticalSectionGuard guard(section_);
    if (xml_.KELIXSOCKET_SEND::IsOpen()) xml_.KELIXSOCKET_SEND::CloseSocket();
    Reset();
}

// Gives the output's write position, or -1 when no socket is attached or it cannot tell, so 0
// remains a real position. Ask before Finish, which ends by detaching the socket.
std::int64_t INDEXGENERATOR::Written() {
    QXLibrary::CriticalSectionGuard guard(section_);
    IKelixSocket* socket = xml_.KELIXSOCKET_SEND::Wrapped();
    std::int64_t position = -1;
    if (socket == nullptr || socket->Tell(&position) < 0) return -1;
    return position;
}

// Notes a failed write in writeFailure_, where it stays until Reset. Callers can therefore issue a
// whole row of writes and look at the field once afterwards.
std::int32_t INDEXGENERATOR::Keep(std::int32_t written) {
    if (written < 0 && writeFailure_ == 0) writeFailure_ = kSendFailed;
    return written < 0 ? kSendFailed : 0;
}

// Returns 0 with the colour summary open for segments, or a failure with everything reset, so that
// a later AddFrame or Finish is refused. Any earlier index state is dropped first.
std::int32_t INDEXGENERATOR::Open(const char* masterUrl, const char* indexUrl,
                                  std::int32_t videoCoding, std::int32_t frameRateCode,
                                  const ICodecVideoConfig* video, const ICodecSmpteConfig* smpte) {
    QXLibrary::CriticalSectionGuard guard(section_);
    Reset();
    shotChanges_ = ShotChangeLibrary::CreateShotChangeHandler();
    if (shotChanges_ == nullptr) return KelixResult::kRemuxOutOfMemory;
    if (!shotChanges_->Configure(nullptr)) {
        Reset();
        return KelixResult::kRemuxInternal;
    }
    IKelixSocket* socket = nullptr;
    if (indexUrl == nullptr || OpenSocketForWriting(indexUrl, &socket) != 0 || socket == nullptr) {
        Reset();
        return kFactoryOutputSocket;
    }
    // This reference covers the use of the socket up to the Release on either path below. After a
    // successful open, xml_ goes on using the socket, so Attach has to hold it by itself.
    socket->AddRef();
    const std::int32_t opened = socket->Open(indexUrl);
    if (opened != 0) {
        // Must come before the Release, while the socket can still be asked for its failure.
        QXLibrary::NoteOutputFailureOf(socket);
        socket->Release();
        Reset();
        // Only negative values count as failures to Finish and Keep, so a positive result is
        // turned into a definite open failure.
        return opened < 0 ? opened : KelixResult::kMultiplexerOpenOutputFailed;
    }
    xml_.KELIXSOCKET_SEND::Attach(socket);
    socket->Release();

    std::int32_t timecodeRate = frameRateCode;
    CODEC::VIDEOFRAMERATE smpteRate{};
    // The timecode's own rate wins when it is present and not 0; otherwise the video's rate
    // stands. It decides both the timecoderate attribute and the separator chosen below.
    if (smpte != nullptr && smpte->GetFrameRate(smpteRate) && smpteRate != 0)
        timecodeRate = smpteRate;
    Keep(xml_.PutString("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"));
    Keep(xml_.BeginStartTag("index"));
    Keep(xml_.WriteAttribute("version", "%d", 1));
    Keep(xml_.WriteAttribute("url", "%s", PublicUrl(masterUrl).c_str()));
    Keep(xml_.WriteAttribute("format", "%s",
                             CODEC::ENUMTABLE<CODEC::VIDEOTYPE>::NameOf(videoCoding)));
    Keep(xml_.WriteAttribute("framerate", "%s", CODEC::VideoFrameRateName(frameRateCode)));
    Keep(xml_.WriteAttribute("timecoderate", "%s", CODEC::VideoFrameRateName(timecodeRate)));
    std::int32_t x = 0, y = 0;
    // Each of these four attributes is left out when the configuration has no answer, so a reader
    // of the index cannot count on them.
    if (video != nullptr && video->GetDimensions(x, y))
        Keep(xml_.WriteAttribute("videodimensions", "%dx%d", x, y));
    if (video != nullptr && video->GetMovieDimensions(x, y))
        Keep(xml_.WriteAttribute("moviedimensions", "%dx%d", x, y));
    if (video != nullptr && video->GetPixelAspect(x, y))
        Keep(xml_.WriteAttribute("pixelaspectratio", "%d/%d", x, y));
    if (video != nullptr && video->GetImageAspect(x, y))
        Keep(xml_.WriteAttribute("imageaspectratio", "%d/%d", x, y));
    Keep(xml_.EndStartTag(false));
    Keep(xml_.OpenElementWithType("summary", "colour"));
    if (writeFailure_ != 0) {
        // Copied first because Reset clears writeFailure_.
        const std::int32_t failure = writeFailure_;
        Reset();
        return failure;
    }
    separator_ = timecodeRate == 2 || timecodeRate == 7 ? ';' : ':';
    open_ = true;
    return 0;
}

// Finds a picture by frame number as an offset from the first one: with firstFrame_ 100, frame 102
// is element 2. That holds only because AddFrame accepts no gaps. Gives nullptr outside the stored
// range; the pointer is good until pictures_ grows or is reset.
const INDEXFRAME* INDEXGENERATOR::Record(std::int64_t frame) const {
    const std::int64_t index = frame - firstFrame_;
    if (index < 0 || index >= static_cast<std::int64_t>(pictures_.size())) return nullptr;
    return &pictures_[static_cast<std::size_t>(index)];
}

// Adds the next picture and applies the decision it may bring about. A failure from that decision
// is returned, but the picture still counts and the following number is expected next.
std::int32_t INDEXGENERATOR::AddFrame(const INDEXFRAME& record) {
    QXLibrary::CriticalSectionGuard guard(section_);
    if (!open_) return KelixResult::kRemuxNotInitialised;
    // The first picture sets the numbering, which need not begin at 0, and starts all three
    // timelines as normal there.
    if (!hasPictures_) {
        for (Timeline& timeline : timelines_) {
            timeline.state = kNormal;
            timeline.startFrame = record.frameNumber;
            timeline.timecode = record.timecode;
            timeline.timecodeValid = record.timecodeValid;
        }
        firstFrame_ = expectedFrame_ = colourStart_ = record.frameNumber;
        hasPictures_ = true;
    }
    // A repeated or skipped number is refused before anything is stored, so the expected picture
    // can still follow.
    if (record.frameNumber != expectedFrame_) return KelixResult::kRemuxInternal;
    // Every picture is kept, so a decision finds its picture by frame number
    // whether or not the pictures before it carried statistics.
    try {
        if (pictures_.size() == pictures_.capacity())
            pictures_.reserve(pictures_.capacity() + kTableStep);
        // Stored before the handler sees it, because the decision may name this very picture and
        // ApplyDecision looks it up.
        pictures_.push_back(record);
    } catch (const std::bad_alloc&) {
        return KelixResult::kRemuxOutOfMemory;
    }
    std::int32_t result = 0;
    // Pictures without statistics never reach the handler, yet they stay in the table and count in
    // the durations.
    if (record.statisticsPresent) {
        ShotChangeLibrary::ShotChangeInput input{};
        for (int i = 0; i < 9; ++i)
            input.values[i] = static_cast<std::uint32_t>(record.statistics[i]);
        if (const ShotChangeEntry* decision =
                shotChanges_->AddFrame(static_cast<std::uint32_t>(record.frameNumber), input))
            result = ApplyDecision(decision->frame, decision->flags);
    }
    lastTimecode_ = record.timecode;
    lastTimecodeValid_ = record.timecodeValid;
    ++expectedFrame_;
    return result;
}

// Carries out one decision: a cut writes the colour segment before it, the other flags move the
// timelines. All steps run even after one fails, and the first failure is returned.
std::int32_t INDEXGENERATOR::ApplyDecision(std::uint32_t frame, std::uint32_t flags) {
    const INDEXFRAME empty{};
    const INDEXFRAME* found = Record(frame);
    const INDEXFRAME& record = found != nullptr ? *found : empty;
    const std::int32_t f = found != nullptr ? record.frameNumber : 0;
    const std::uint32_t t = record.timecode;
    const bool v = found != nullptr && record.timecodeValid;
    std::int32_t result = 0;
    if (flags & ShotChangeLibrary::kCut) {
        // The segment ends before picture f, which opens the next one.
        result = WriteColourSegment(f);
        colourStart_ = f;
    }
    auto apply = [&](int timeline, std::uint32_t mask, std::int32_t state) {
        if ((flags & mask) == 0) return;
        const std::int32_t r = ApplyState(timelines_[timeline], state, f, t, v);
        if (result == 0) result = r;
    };
    // Ends are applied before begins, so one decision can close a run and open another at the same
    // picture. A still run from 100 with kHighEnd and kLowBegin at 160 gives a still entry of 60
    // pictures; the normal state set at 160 has no length and leaves no entry before movement
    // starts there.
    apply(0, ShotChangeLibrary::kLowEnd | ShotChangeLibrary::kHighEnd, kNormal);
    apply(0, ShotChangeLibrary::kLowBegin, kMovement);
    apply(0, ShotChangeLibrary::kHighBegin, kStill);
    apply(1, ShotChangeLibrary::kMonoEnd, kNormal);
    apply(1, ShotChangeLibrary::kMonoBegin, kMonochrome);
    apply(2, ShotChangeLibrary::kWhiteEnd | ShotChangeLibrary::kBlackEnd, kNormal);
    apply(2, ShotChangeLibrary::kBlackBegin, kBlack);
    apply(2, ShotChangeLibrary::kWhiteBegin, kWhite);
    return result;
}

std::int32_t INDEXGENERATOR::ApplyState(Timeline& timeline, std::int32_t state, std::int32_t frame,
                                        std::uint32_t timecode, bool valid) {
    if (state != timeline.state) {
        // A timeline not yet started, or a run of no length, makes no entry.
        if (timeline.state != 0 && frame != timeline.startFrame) {
            try {
                if (timeline.entries.size() == timeline.entries.capacity())
                    timeline.entries.reserve(timeline.entries.capacity() + kRunStep);
                // The entry describes the run that ends here, with its own start, timecode and
                // state; the new state's run is recorded only when a later change closes it.
                timeline.entries.push_back({timeline.startFrame, timeline.timecode,
                                            timeline.timecodeValid, timeline.state,
                                            frame - timeline.startFrame});
            } catch (const std::bad_alloc&) {
                return KelixResult::kRemuxOutOfMemory;
            }
        }
        timeline.state = state;
    }
    timeline.startFrame = frame;
    timeline.timecode = timecode;
    timeline.timecodeValid = valid;
    return 0;
}

// Prints one byte per field in hexadecimal, so the digits must already be decimal ones: 0x01022315
// gives 01:02:23:15, with separator_ before the last field. A picture without a valid timecode
// gets no attribute.
void INDEXGENERATOR::WriteTimecode(std::uint32_t timecode, bool valid) {
    if (!valid) return;
    Keep(xml_.WriteAttribute("timecode", "%02x:%02x:%02x%c%02x", timecode >> 24,
                             (timecode >> 16) & 0xFF, (timecode >> 8) & 0xFF, separator_,
                             timecode & 0xFF));
}

// Writes one segment for the pictures from colourStart_ up to but not including end. It goes over
// them twice, since the deviations need the finished means; this is why the pictures are kept.
std::int32_t INDEXGENERATOR::WriteColourSegment(std::int32_t end) {
    const std::int32_t start = colourStart_;
    // With both ends in the gapless table, all pictures between them are too, which is what lets
    // the loops below dereference Record unchecked.
    if (!hasPictures_ || start > end || Record(start) == nullptr || Record(end - 1) == nullptr)
        return 0;
    // Sums over the pictures that carried statistics, 64 bits wide: the
    // squared deviations of a long segment pass 32 bits.
    std::int64_t n = 0, sums[6] = {};
    for (std::int32_t f = start; f < end; ++f) {
        const INDEXFRAME& p = *Record(f);
        if (!p.statisticsPresent) continue;
        ++n;
        for (int k = 0; k < 3; ++k) {
            // Of each group of three statistics the second goes to an even slot and the third to
            // an odd one; the first is not used here. Even slots become colmean and colsd, odd
            // ones varmean and varsd.
            sums[2 * k] += p.statistics[3 * k + 1];
            sums[2 * k + 1] += p.statistics[3 * k + 2];
        }
    }
    // Moved on before the check for n, so a stretch without any statistics writes no segment and
    // is not counted into the next one.
    colourStart_ = end;
    if (n == 0) return 0;
    std::int64_t means[6];
    std::uint64_t squares[6] = {};
    // Adding n / 2 rounds to the nearest: four pictures with a sum of 10 give (2 + 10) / 4 = 3.
    for (int j = 0; j < 6; ++j) means[j] = (n / 2 + sums[j]) / n;
    for (std::int32_t f = start; f < end; ++f) {
        const INDEXFRAME& p = *Record(f);
        if (!p.statisticsPresent) continue;
        for (int j = 0; j < 6; ++j) {
            // The index undoes the slot order of the sums: slot 3 reads statistic 3 * 1 + 1 + 1 =
            // 5.
            const std::int64_t d = p.statistics[3 * (j / 2) + 1 + j % 2] - means[j];
            squares[j] += static_cast<std::uint64_t>(d * d);
        }
    }
    std::uint32_t mean[6], deviation[6];
    for (int j = 0; j < 6; ++j) {
        mean[j] = static_cast<std::uint32_t>(means[j]);
        // Deviation from the rounded mean, rounded again before the root: values 2 and 6 have mean
        // 4 and squares 4 + 4, so (8 + 1) / 2 = 4 and the root is 2.
        deviation[j] = static_cast<std::uint32_t>(ShotChangeLibrary::ISQRT<std::uint64_t>::Root(
            (squares[j] + static_cast<std::uint64_t>(n / 2)) / static_cast<std::uint64_t>(n)));
    }
    const std::int32_t before = writeFailure_;
    const INDEXFRAME& first = *Record(start);
    Keep(xml_.BeginStartTag("segment"));
    WriteTimecode(first.timecode, first.timecodeValid);
    Keep(xml_.WriteAttribute("framenumber", "%u", static_cast<std::uint32_t>(start)));
    // Counts all pictures of the stretch, also those without statistics that the averages leave
    // out.
    Keep(xml_.WriteAttribute("duration", "%u", static_cast<std::uint32_t>(end - start)));
    Keep(xml_.WriteAttribute("colmean", "%u/%u/%u", mean[0], mean[2], mean[4]));
    Keep(xml_.WriteAttribute("colsd", "%u/%u/%u", deviation[0], deviation[2], deviation[4]));
    Keep(xml_.WriteAttribute("varmean", "%u/%u/%u", mean[1], mean[3], mean[5]));
    Keep(xml_.WriteAttribute("varsd", "%u/%u/%u", deviation[1], deviation[3], deviation[5]));
    Keep(xml_.EndStartTag(true));
    // A write failure is reported only by the call in which it first happened; Finish reports it
    // again for the whole index.
    return before == 0 ? writeFailure_ : 0;
}

// Ends the index and closes the output even when something failed on the way, returning the first
// failure. The object is reset afterwards, so a second call is refused until Open succeeds again.
std::int32_t INDEXGENERATOR::Finish() {
    QXLibrary::CriticalSectionGuard guard(section_);
    if (!open_) return KelixResult::kRemuxNotInitialised;
    std::int32_t result = 0;
    auto first = [&result](std::int32_t r) {
        if (result == 0 && r < 0) result = r;
    };
    // expectedFrame_ is one past the last picture, so the last colour segment includes that
    // picture.
    if (hasPictures_) first(WriteColourSegment(expectedFrame_));
    while (const ShotChangeEntry* decision = shotChanges_->Flush())
        first(ApplyDecision(decision->frame, decision->flags));
    // Closes the summary Open began. It has to follow the last call that can write a colour
    // segment, or the segment would land outside its element.
    Keep(xml_.CloseElement("summary"));
    if (hasPictures_) {
        for (Timeline& timeline : timelines_)
            first(
                ApplyState(timeline, kFinished, expectedFrame_, lastTimecode_, lastTimecodeValid_));
    }
    for (int i = 0; i < 3; ++i) {
        Keep(xml_.OpenElementWithType("summary", kTimelineNames[i]));
        for (const INDEXSEGMENT& entry : timelines_[i].entries) {
            Keep(xml_.BeginStartTag("segment"));
            WriteTimecode(entry.timecode, entry.timecodeValid);
            Keep(xml_.WriteAttribute("framenumber", "%u",
                                     static_cast<std::uint32_t>(entry.startFrame)));
            Keep(xml_.WriteAttribute("duration", "%u", static_cast<std::uint32_t>(entry.duration)));
            Keep(xml_.WriteAttribute("state", "%s", StateName(entry.state)));
            Keep(xml_.EndStartTag(true));
        }
        Keep(xml_.CloseElement("summary"));
    }
    Keep(xml_.CloseElement("index"));
    // Brings in write failures from any earlier call, including those whose Keep result was
    // ignored.
    first(writeFailure_);
    const std::int32_t closed = xml_.KELIXSOCKET_SEND::CloseSocket();
    // A cause the output learned (a file learns of a full disk at its
    // close) says more than a failed write.
    if (KelixResult::IsSocketCause(closed) && result == kSendFailed) result = closed;
    first(closed);
    Reset();
    return result;
}

}  // namespace INDEXLIB
