// Run: the job's formats checked, every sink given the same tracks, the main
// source's samples moved through the video handler and the sinks, the WAV
// tracks kept up with it, and a console report on the way.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "contract/attribute_set_interface.h"
#include "contract/codec_enums.h"
#include "jobengine/mud.h"
#include "jobengine/mud_input_check.h"
#include "jobengine/mud_report.h"
#include "jobengine/mud_results.h"
#include "jobengine/mud_sink_list.h"
#include "jobengine/mud_source.h"
#include "jobengine/mud_video_handler.h"
#include "jobengine/scc_source.h"
#include "jobengine/wav_source.h"

using QXLibrary::CriticalSectionGuard;
using namespace KelixResult;
using MUDREPORT::Report;

namespace {

std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool GoodSampleRate(std::int32_t rate) {
    return rate == 48000 || rate == 44100;
}

// The main source's formats as the run sees them.
struct RunFormats {
    std::int32_t videoType = 0;
    std::int32_t frameRate = 0;
    VIDEOCONFIG video;
    std::int32_t audioType = 0;
    std::int32_t sampleRate = 0;
    AUDIOCONFIG audio;
    std::int32_t smpteType = 0;
    SMPTECONFIG::SMPTECONFIG smpte;
    std::int32_t extraType = 0;
    std::int32_t audioTracks = 0;
};

}  // namespace

void MUD::CloseVideoHandler() {
    MUDVIDEOHANDLER* handler = nullptr;
    {
        CriticalSectionGuard hold(stopLock_);
        handler = videoHandler_;
        videoHandler_ = nullptr;
    }
    if (handler == nullptr) return;
    handler->Close();
    handler->Release();
}

// One run's working state and its steps.
class MUD::Runner {
public:
    Runner(MUD& job, std::FILE* status) : job_(job), report_(status) {}

    std::int32_t Run() {
        job_.waitingFor_ = "the job's decoder and outputs to start";
        begun_ = NowMilliseconds();
        std::int32_t result = Prepare();
        if (result < 0) return result;
        const std::int32_t started =
            job_.sinks_->Start(job_.videoType_, job_.audioType_, job_.smpteType_, job_.extraType_);
        std::int32_t loop = started;
        start_ = NowMilliseconds();
        if (started >= 0) loop = Loop();
        result = End(loop);
        Summary();
        return result;
    }

    // The run's frames and its time to the end of its end steps (its outputs in place, or
    // let go): the loop reads ahead of the decoder and encoders, whose work the end steps
    // wait for.
    void Summary() {
        const std::int64_t elapsed = NowMilliseconds() - begun_;
        report_.Line("summary: %u frame%s in %" PRId64 "mS", frames_, frames_ == 1 ? "" : "s",
                     elapsed);
        if (elapsed != 0)
            report_.Line(" (%" PRId64 " frames/second)", std::int64_t{frames_} * 1000 / elapsed);
        report_.Line("\n");
        report_.Flush();
    }

private:
    // Steps before the sinks start: the first failure ends the run.
    std::int32_t Prepare() {
        wavBitRate_ = job_.audioBitRate_.defined ? job_.audioBitRate_.value : kDefaultWavBitRate;
        if (!job_.initialised_) return kRemuxNotInitialised;
        if (job_.mainSource_ == nullptr) return kRemuxNoInput;
        if (job_.sinks_ == nullptr || job_.sinks_->GetAt(0) == nullptr) return kRemuxNoSink;
        MUDSOURCE* source = job_.mainSource_;
        std::int32_t result = source->GetVideo(&f_.videoType, &f_.frameRate, &f_.video);
        if (result >= 0) result = source->GetAudio(&f_.audioType, &f_.sampleRate, &f_.audio);
        if (result >= 0) result = source->GetSmpte(&f_.smpteType, &f_.smpte);
        if (result >= 0) result = source->GetExtra(&f_.extraType);
        if (result < 0) return result;
        f_.audioTracks = f_.audio.GetTrackCount();
        if (job_.videoType_ == 0) job_.videoType_ = f_.videoType;
        if (job_.audioType_ == 0) job_.audioType_ = f_.audioType;
        if (f_.smpteType == 0)
            f_.smpte.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(f_.frameRate));
        result = MUDREPORT::CheckDimensions(f_.video, report_);
        if (result < 0) return result;
        // A picture its reader names no coding for would pass no sample on: the job
        // would end at once with nothing written and look done.
        if (f_.videoType == 0) return RefuseInput(MUDINPUTCHECK::UnreadPictures(f_.video).c_str());
        ReportFrameRates();
        LimitFrames();
        result = JudgeInput();
        if (result < 0) return result;
        result = CheckFormats();
        if (result < 0) return result;
        result = OpenVideoHandler();
        if (result < 0) return result;
        return AddTracks();
    }

    void ReportFrameRates() {
        report_.Line("framerate: video %s\n",
                     CODEC::ENUMTABLE<CODEC::VIDEOFRAMERATE>::NameOf(f_.frameRate));
        CODEC::VIDEOFRAMERATE rate{};
        if (f_.smpteType != 0 && f_.smpte.GetFrameRate(rate))
            report_.Line("framerate: timecode %s\n",
                         CODEC::ENUMTABLE<CODEC::VIDEOFRAMERATE>::NameOf(rate));
    }

    void LimitFrames() {
        std::uint32_t frames = 0;
        if (f_.video.GetUnsigned4(frames)) {
            totalKnown_ = true;
            total_ = frames;
            OptionalValue& count = job_.frameCount_;
            if (!count.defined || static_cast<std::uint32_t>(count.value) > frames)
                count = OptionalValue{static_cast<std::int32_t>(frames), true};
        }
        if (job_.frameOrigin_.defined)
            f_.video.SetUnsigned2(static_cast<std::uint32_t>(job_.frameOrigin_.value));
        if (job_.frameDuration_.defined)
            f_.video.SetUnsigned3(static_cast<std::uint32_t>(job_.frameDuration_.value));
        if (job_.frameCount_.defined)
            f_.video.SetUnsigned4(static_cast<std::uint32_t>(job_.frameCount_.value));
        jobFrames_ =
            job_.frameCount_.defined ? static_cast<std::uint32_t>(job_.frameCount_.value) : 0;
    }

    // The input against what the outputs take, before any output is written and any
    // picture decoded; a refusal names the input and the property. A turn that an output
    // cannot carry is reported.
    std::int32_t JudgeInput() {
        MUDINPUTCHECK::Input input;
        input.videoType = f_.videoType;
        input.frameRate = f_.frameRate;
        input.video = &f_.video;
        input.audioType = f_.audioType;
        input.audio = &f_.audio;
        input.decodesPictures =
            f_.videoType == CODEC::VIDEOTYPE_H264 &&
            (job_.hlsOutput_ || job_.h264Processing_ != MUDVIDEOHANDLER::kModeDisabled);
        const MUDINPUTCHECK::Refusal refusal = MUDINPUTCHECK::Judge(
            input, job_.outputs_, static_cast<std::int32_t>(job_.WavSourceCount()));
        if (refusal.code < 0) {
            job_.inputFailureText_ = job_.mainSourceUrl_ + ": " + refusal.cause;
            return refusal.code;
        }
        const std::string dropped = MUDINPUTCHECK::DroppedRotation(f_.video, job_.outputs_);
        if (!dropped.empty()) report_.Line("%s", dropped.c_str());
        return kOk;
    }

    std::int32_t CheckFormats() const {
        if (f_.videoType != job_.videoType_ || f_.frameRate == 0) return kRemuxBadMainVideo;
        if (f_.smpteType != 0 && f_.smpteType != job_.smpteType_) return kRemuxBadMainSmpte;
        if (f_.extraType != 0 && f_.extraType != job_.extraType_) return kRemuxBadMainExtra;
        if (f_.audioTracks > 0 &&
            (f_.audioType != job_.audioType_ || !GoodSampleRate(f_.sampleRate)))
            return kRemuxBadMainAudio;
        return kOk;
    }

    std::int32_t OpenVideoHandler() {
        MUDVIDEOHANDLER* handler = MUDVIDEOHANDLER::Create();
        if (handler == nullptr) return kRemuxOutOfMemory;
        handler->AddRef();
        {
            CriticalSectionGuard hold(job_.stopLock_);
            job_.videoHandler_ = handler;
        }
        const std::int32_t opened = handler->Open(
            job_.parameters_, &job_, job_.videoType_, f_.frameRate, &f_.video, job_.mainSource_,
            job_.captionSource_, job_.h264Processing_, job_.hlsOutput_);
        // A stop that came while it opened found it not yet open.
        if (job_.StopRequested()) handler->Drop();
        return opened;
    }

    std::int32_t TrackMode() const { return job_.audioTrackMode_ != 1 ? 1 : 0; }
    std::uint8_t TrackFlag(std::int32_t index) const {
        return job_.audioTrackMode_ == 1 || index == 0 ? 1 : 0;
    }

    std::int32_t AddTracks() {
        MUDSINKLIST* sinks = job_.sinks_;
        std::int32_t result =
            sinks->AddVideoTrack(0, job_.videoType_, f_.videoType, f_.frameRate, &f_.video);
        if (result < 0) return result;
        for (std::int32_t m = 0; m < f_.audioTracks; ++m) {
            result = sinks->AddAudioTrack(m, job_.audioType_, f_.audioType, &f_.audio,
                                          f_.audio.GetTrack(m), TrackMode(), TrackFlag(m));
            if (result < 0) return result;
        }
        std::int32_t rate = f_.audioTracks > 0 ? f_.sampleRate : 0;
        for (std::size_t w = 0; w < job_.WavSourceCount(); ++w) {
            result = AddWavTrack(job_.wavSources_->GetAt(w),
                                 f_.audioTracks + static_cast<std::int32_t>(w), rate);
            if (result < 0) return result;
        }
        result = sinks->AddSmpteTrack(0, &f_.smpte);
        if (result < 0) return result;
        return sinks->AddExtraTrack(0);
    }

    std::int32_t AddWavTrack(WAVSOURCE* wav, std::int32_t index, std::int32_t& rate) {
        std::int32_t result = wav->SetIndex(static_cast<std::uint32_t>(index));
        std::int32_t inputType = 0, inputRate = 0, outputType = 0;
        AUDIOCONFIG input, output;
        if (result >= 0) result = wav->GetAudio(&inputType, &inputRate, &input);
        if (result >= 0) result = wav->GetOutputAudio(&outputType, &output);
        if (result < 0) return result;
        if (rate == 0) rate = inputRate;
        if (!GoodSampleRate(inputRate) || inputRate != rate || output.GetTrackCount() != 1)
            return kRemuxBadWavFormat;
        output.SetBitRate(wavBitRate_);
        return job_.sinks_->AddAudioTrack(index, job_.audioType_, outputType, &output,
                                          output.GetTrack(0), TrackMode(), TrackFlag(index));
    }

    // The sample loop; its first failure, else 0.
    std::int32_t Loop() {
        std::int64_t lastProgress = start_;
        job_.waitingFor_ = job_.WaitText("the input " + job_.mainSourceUrl_ + "'s next sample");
        while (!job_.failed_) {
            if (job_.StopRequested()) return kGenericAborted;
            KELIX::TYPEDSAMPLE* sample = job_.mainSource_->NextSample();
            if (sample == nullptr) break;
            const std::int64_t end = sample->body.end;
            bool done = false;
            std::int32_t result = kOk;
            const bool passed = Dispatch(sample, result, done);
            if (done) break;
            if (result >= 0 && passed) result = FeedWavTracks(end);
            if (result < 0) return result;
            const std::int64_t now = NowMilliseconds();
            if (now - lastProgress >= 1000) {
                if (totalKnown_)
                    report_.Line("status: frame %u %u\n", frames_, total_);
                else
                    report_.Line("status: frame %u\n", frames_);
                lastProgress += 1000;
                report_.Flush();
            }
        }
        return kOk;
    }

    // One sample to where it goes; false when it was simply given back.
    bool Dispatch(KELIX::TYPEDSAMPLE* sample, std::int32_t& result, bool& done) {
        MUDSOURCE* source = job_.mainSource_;
        MUDVIDEOHANDLER* handler = job_.videoHandler_;
        const std::uint32_t index = sample->index;
        if (static_cast<std::int32_t>(index) < 0) {
            source->ReturnSample(sample);
            return false;
        }
        switch (sample->type) {
            case KelixTrackKind::kVideo:
                if (index != 0) break;
                if ((totalKnown_ && frames_ == total_) ||
                    (jobFrames_ != 0 && frames_ == jobFrames_)) {
                    source->ReturnSample(sample);
                    done = true;
                    return false;
                }
                result = handler->PutVideo(sample);
                ++frames_;
                return true;
            case KelixTrackKind::kAudio:
                if (static_cast<std::int32_t>(index) >= f_.audioTracks) break;
                ++sounds_;
                result = job_.sinks_->PutSample(KelixTrackKind::kAudio, index, sample->body.start,
                                                sample->body.end, sample->body.payload.Data(),
                                                sample->body.payload.Count());
                source->ReturnSample(sample);
                return true;
            case KelixTrackKind::kTimecode:
                if (index != 0) break;
                result = handler->PutTimecode(sample);
                return true;
            case KelixTrackKind::kExtra:
                if (index != 0) break;
                result = handler->PutAnc(sample);
                return true;
            default:
                break;
        }
        source->ReturnSample(sample);
        return false;
    }

    // Every WAV track up to the main source's time (silence after its end).
    std::int32_t FeedWavTracks(std::int64_t limit) {
        for (std::size_t w = 0; w < job_.WavSourceCount(); ++w) {
            WAVSOURCE* wav = job_.wavSources_->GetAt(w);
            while (KELIX::TYPEDSAMPLE* record = wav->NextSampleUpTo(limit)) {
                std::int32_t result =
                    wav->PutSample(record->body.start, record->body.end,
                                   record->body.payload.Data(), record->body.payload.Count());
                wav->ReturnSample(record);
                if (result < 0) return result;
            }
        }
        return kOk;
    }

    // The end steps, whatever the loop did; the first failure of them all.
    std::int32_t End(std::int32_t loop) {
        // The end steps begin: the summary follows them.
        report_.Line("status: %u frame%s read; ending the outputs\n", frames_,
                     frames_ == 1 ? "" : "s");
        report_.Flush();
        // A stopped job has dropped the pictures still queued for decoding: nothing waits
        // for them.
        job_.waitingFor_ = "the H.264 decoder's last pictures";
        job_.videoHandler_->Flush();
        const std::int32_t handlerClosed = job_.videoHandler_->Close();
        const std::size_t wavCount = job_.WavSourceCount();
        job_.endsOfStream_.Add(static_cast<std::int32_t>(wavCount));
        for (std::size_t w = 0; w < wavCount; ++w) job_.wavSources_->GetAt(w)->Flush();
        job_.waitingFor_ = "the WAV tracks' decoders to end";
        const std::int32_t waited = job_.WaitForEndsOfStream() ? kOk : kRemuxInternal;
        // An input that failed or was cut short, a loop that failed (a picture refused on
        // the way) and a stopped job leave their outputs unfinished: none is put in place
        // of an earlier one. A stop that came after the loop (during the steps above) ends
        // the job as one in the loop does, with the abort's code: its outputs are dropped,
        // so its result must not be the sinks' success. From here on a stop is too late.
        const std::string inputText = job_.inputFailureText_;
        const std::int32_t input = InputResult();
        // A stop that came while the loop waited for the input ends the job as a stop,
        // whatever ended that wait (the input's time-out, its end, its failure).
        if (loop >= 0 && (job_.StopRequested() || (input >= 0 && !job_.BeginPlacingOutputs())))
            loop = kGenericAborted;
        if (input < 0 || loop < 0) job_.sinks_->Abandon();
        job_.waitingFor_ = input < 0 || loop < 0
                               ? "the outputs' encoders to end and the earlier outputs to come back"
                               : "the outputs' encoders to end and the outputs to be put in place";
        const std::int32_t stopped = job_.sinks_->Stop();
        // One cause and its own file: when a step before failed (outputs that never
        // started, as a target another export holds), its code is the job's result, so
        // what the input's end looks like (nothing read from it) is not told with it.
        if (input < 0 && FirstFailure({loop, handlerClosed, waited, stopped}) < 0)
            job_.inputFailureText_ = inputText;
        std::int32_t first = FirstFailure({loop, handlerClosed, waited, stopped, input});
        if (job_.captionSource_ != nullptr)
            first = FirstFailure({first, job_.captionSource_->Finish()});
        for (std::size_t w = 0; w < wavCount; ++w)
            first = FirstFailure({first, job_.wavSources_->GetAt(w)->Finish()});
        const std::int32_t latched = job_.sinks_->TakeError();
        if (first < 0) return first;
        // An input that gave nothing is no empty clip but a failed job.
        if (latched >= 0 && frames_ == 0 && sounds_ == 0)
            return RefuseInput("yielded no pictures or sound");
        if (latched >= 0) ReportNotices();
        return latched;
    }

    // What the multiplexers changed in the outputs now in place, once each.
    void ReportNotices() {
        for (std::size_t i = 0; i < job_.sinks_->GetCount(); ++i)
            if (MUDSINK* sink = job_.sinks_->GetAt(i))
                for (const std::string& notice : sink->Notices())
                    report_.Line("warning: %s\n", notice.c_str());
        report_.Flush();
    }

    // The main source's failure. A read error, or a file that ends inside its data or
    // before the pictures it declares, is named with its URL and the frames read; one
    // that gave nothing at all is refused as such.
    std::int32_t InputResult() {
        const std::int32_t result = job_.mainSource_->Finish();
        // A wait for the next sample that outlasted the time-out names the input and the
        // setting that bounds it.
        if (result == kRemuxInputTimeout && job_.inputFailureText_.empty())
            job_.inputFailureText_ =
                job_.mainSourceUrl_ + ": its next sample did not come within " +
                MUD::TimeoutText(job_.mainSourceTimeout_) + ", after " + std::to_string(frames_) +
                (frames_ == 1 ? " frame" : " frames");
        if (result != kSocketEndOfFileInRecv && result != kSocketRecvFailed) return result;
        if (frames_ == 0 && sounds_ == 0) return RefuseInput("yielded no pictures or sound");
        std::string cause = result == kSocketRecvFailed ? "read error after " : "cut short after ";
        cause += std::to_string(frames_);
        if (totalKnown_)
            cause += " of the " + std::to_string(total_) + " frames it declares";
        else
            cause += frames_ == 1 ? " frame" : " frames";
        if (job_.inputFailureText_.empty())
            job_.inputFailureText_ = job_.mainSourceUrl_ + ": " + cause;
        return result;
    }

    // The input's failure: its URL and the cause go with the code.
    std::int32_t RefuseInput(const char* cause) {
        job_.inputFailureText_ = job_.mainSourceUrl_ + ": " + cause;
        return kRemuxBadMainVideo;
    }

    static std::int32_t FirstFailure(std::initializer_list<std::int32_t> results) {
        for (std::int32_t result : results)
            if (result < 0) return result;
        return kOk;
    }

    MUD& job_;
    Report report_;
    RunFormats f_;
    std::int32_t wavBitRate_ = kDefaultWavBitRate;
    bool totalKnown_ = false;
    std::uint32_t total_ = 0;
    std::uint32_t jobFrames_ = 0;
    std::uint32_t frames_ = 0;
    std::uint64_t sounds_ = 0;
    std::int64_t start_ = 0;
    std::int64_t begun_ = 0;  // the run's start, before its decoder and outputs start
};

bool MUD::RequestStop() {
    int state = kRunning;
    if (!stopState_.compare_exchange_strong(state, kStopping) && state != kStopping) return false;
    // The pictures queued for decoding are dropped at once, also while the end steps wait
    // for them. The dropped pictures keep their records until the handler closes: the
    // input may have none left to fill, so the wait for its next sample (or its open) ends
    // now, not at its time-out.
    CriticalSectionGuard hold(stopLock_);
    if (videoHandler_ != nullptr) videoHandler_->Drop();
    for (MUDSOURCE* source : stoppable_) source->Interrupt();
    return true;
}

bool MUD::BeginPlacingOutputs() {
    int state = kRunning;
    if (stopState_.compare_exchange_strong(state, kPlacing)) {
        if (placingNotice_) placingNotice_();
        return true;
    }
    return state == kPlacing;
}

std::int32_t MUD::Run(std::FILE* status) {
    CriticalSectionGuard hold(jobLock_);
    std::int32_t result = Runner(*this, status).Run();
    if (result < 0) SetError(result);
    return TakeError();
}
