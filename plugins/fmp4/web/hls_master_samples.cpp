// The HLS master's sample, end and reset slots.
#include <algorithm>

#include "contract/attribute_set_interface.h"
#include "contract/sample_config.h"
#include "framework/media/start_codes.h"
#include "framework/transport/socket_failure_text.h"
#include "plugins/fmp4/web/hls_master_lines.h"
#include "plugins/fmp4/web/hls_multiplexer_master.h"

namespace {

constexpr std::int32_t kH264 = 16;
constexpr std::uint8_t kSequenceParameterSet = 7;

// The first failure of a run of calls.
void First(std::int32_t* result, std::int32_t next) {
    if (*result >= 0 && next < 0) *result = next;
}

}  // namespace

template <class Call>
std::int32_t HLSMULTIPLEXERMASTER::Route(std::uint32_t type, std::uint32_t index, Call call) {
    if (type == KelixTrackKind::kVideo)
        return index < videoRenditions_.size() ? call(videoRenditions_[index].multiplexer) : 0;
    if (type != KelixTrackKind::kAudio) return 0;
    std::int32_t result = 0;
    if (index < audioRenditions_.size()) result = call(audioRenditions_[index].multiplexer);
    if (result < 0) return result;
    if (videoContainsAudio_ && index == 0 && !videoRenditions_.empty())
        result = call(videoRenditions_[0].multiplexer);
    return result;
}

// Keeps the first sequence parameter set of the access unit, from its header
// byte to the next start code; a slice before it leaves the wait on.
void HLSMULTIPLEXERMASTER::TakeSequenceParameterSet(const void* data, std::uint64_t length) {
    if (firstVideoCoding_ != kH264) {
        waitingForSps_ = false;
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, UINT32_MAX));
    if (bytes == nullptr) return;
    StartCodes::Found found;
    std::uint32_t from = 0;
    while (StartCodes::Find(bytes, size, from, &found)) {
        const std::uint8_t nalType = bytes[found.unit] & 0x1F;
        if (nalType == 1 || nalType == 5) return;
        const std::uint32_t end = StartCodes::UnitEnd(bytes, size, found.unit);
        if (nalType == kSequenceParameterSet) {
            sequenceParameterSet_.assign(bytes + found.unit, bytes + end);
            waitingForSps_ = false;
            return;
        }
        from = found.unit;
    }
}

std::int32_t HLSMULTIPLEXERMASTER::WriteStreamLine() {
    HlsMaster::CodecsInput codecs;
    codecs.hasVideo = !videoRenditions_.empty();
    codecs.videoCoding = firstVideoCoding_;
    codecs.sps = sequenceParameterSet_.data();
    codecs.spsLength = sequenceParameterSet_.size();
    codecs.av1String = av1CodecString_.data();
    codecs.av1Length = av1CodecString_.size();
    codecs.hasAudio = !audioRenditions_.empty();
    codecs.adts = audioUnit_.data();
    codecs.adtsLength = audioUnit_.size();
    HlsMaster::StreamInput stream;
    std::int32_t result = HlsMaster::CodecsValue(codecs, &stream.codecs);
    if (result < 0) return result;
    stream.bandwidth = bandwidth_;
    stream.hasVideo = codecs.hasVideo;
    stream.width = width_;
    stream.height = height_;
    stream.frameRateMilli = frameRateMilli_;
    stream.hasAudio = codecs.hasAudio;
    const Rendition* first = codecs.hasVideo   ? &videoRenditions_.front()
                             : codecs.hasAudio ? &audioRenditions_.front()
                                               : nullptr;
    stream.playlistName = first != nullptr ? first->playlist->PlaylistName().c_str() : nullptr;
    const std::string lines = HlsMaster::StreamInfLines(stream);
    result = master_.Write(lines.data(), lines.size());
    if (result >= 0) result = master_.FlushBy(flushFiles_);
    return result;
}

std::int32_t HLSMULTIPLEXERMASTER::OnSample(std::uint32_t type, std::uint32_t index,
                                            std::int64_t start, std::int64_t end, const void* data,
                                            std::uint64_t length) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    if (type == KelixTrackKind::kVideo && waitingForSps_) TakeSequenceParameterSet(data, length);
    if (type == KelixTrackKind::kAudio && waitingForAudio_ && data != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        audioUnit_.assign(bytes, bytes + length);
        waitingForAudio_ = false;
    }
    if (!waitingForSps_ && !waitingForAudio_ && !streamLineWritten_) {
        const std::int32_t result = WriteStreamLine();
        if (result < 0) return NoteFailure(result);
        streamLineWritten_ = true;
    }
    if (type == KelixTrackKind::kVideo) lastPictureEnd_ = std::max(lastPictureEnd_, end);
    std::int32_t result = Route(type, index, [&](IKelixMultiplexer* rendition) {
        return rendition->OnSample(type, 0, start, end, data, length);
    });
    if (result < 0) return NoteFailure(result);
    if (type == KelixTrackKind::kTimecode && index == 0 && !metadataOff_)
        result = metadata_.OnTimecodeSample(start, end, data, length);
    if (type == KelixTrackKind::kExtra && index == 0 && !captionsOff_)
        result = captions_.IsOpen() ? captions_.PutBlipList(start, end, data, length)
                                    : NotOpen(captionsOpened_);
    return NoteFailure(result);
}

std::int32_t HLSMULTIPLEXERMASTER::OnSideData(std::uint32_t type, std::uint32_t index,
                                              std::int64_t start, std::int64_t end,
                                              ICodecSampleConfig* sideData) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    return NoteFailure(Route(type, index, [&](IKelixMultiplexer* rendition) {
        return rendition->OnSideData(type, 0, start, end, sideData);
    }));
}

void HLSMULTIPLEXERMASTER::OnEndOfStream(std::uint32_t type, std::uint32_t index) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return;
    Route(type, index, [&](IKelixMultiplexer* rendition) {
        rendition->OnEndOfStream(type, 0);
        return 0;
    });
}

void HLSMULTIPLEXERMASTER::OnError(std::int32_t code) {
    if (output_ != nullptr) output_->OnError(code);
}

// Runs unlocked beside the sample slots: it touches only the thumbnails and
// the picture counter.
std::int32_t HLSMULTIPLEXERMASTER::OnRawSample(std::uint32_t type, std::uint32_t index,
                                               std::int64_t start, std::int64_t end,
                                               const void* data, std::uint64_t length,
                                               std::uint64_t argument) {
    if (type != KelixTrackKind::kVideo || index != 0) return 0;
    ++rawPictures_;
    ICodecSampleConfig* picture = RawSampleSideData(argument);
    if (!thumbnailsOff_) {
        const std::int32_t result = thumbnails_.IsOpen()
                                        ? thumbnails_.AddPicture(start, end, data, length, picture)
                                        : NotOpen(thumbnailsOpened_);
        if (result < 0) return NoteFailure(result);
    }
    if (indexOff_) return 0;
    return NoteFailure(index_.IsOpen() ? index_.AddPicture(picture) : NotOpen(indexOpened_));
}

HLSMULTIPLEXERMASTER::Opened HLSMULTIPLEXERMASTER::OpenedOf(std::int32_t result) {
    Opened opened;
    opened.result = result;
    std::string text = QXLibrary::TakeOutputFailure();
    if (result < 0) opened.failureText = std::move(text);
    return opened;
}

std::int32_t HLSMULTIPLEXERMASTER::NotOpen(const Opened& opened) {
    if (opened.result >= 0) return KelixResult::kMultiplexerNotInitialised;
    QXLibrary::NoteOutputFailureText(opened.failureText);
    return opened.result;
}

std::int32_t HLSMULTIPLEXERMASTER::NoteFailure(std::int32_t result) {
    std::int32_t none = 0;
    if (result < 0 && failure_.compare_exchange_strong(none, result)) TellFailureText();
    return result;
}

void HLSMULTIPLEXERMASTER::TellFailureText() {
    const std::string text = QXLibrary::TakeOutputFailure();
    if (!text.empty() && output_ != nullptr)
        output_->OnSample(KelixOutputRequest::kFailureText, 0, 0, 0, text.data(), text.size());
}

std::int32_t HLSMULTIPLEXERMASTER::Begin() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    std::int32_t result = 0;
    for (Rendition& r : videoRenditions_) First(&result, r.multiplexer->Begin());
    for (Rendition& r : audioRenditions_) First(&result, r.multiplexer->Begin());
    return result;
}

std::int32_t HLSMULTIPLEXERMASTER::End() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    // A text an earlier call left on this thread is no part of this one's failure.
    QXLibrary::TakeOutputFailure();
    std::int32_t result = failure_.load();
    // Every rendition writes out what it holds, its end line held back.
    for (std::vector<Rendition>* list : {&videoRenditions_, &audioRenditions_}) {
        for (Rendition& r : *list) {
            if (r.playlist != nullptr) r.playlist->HoldEndList(true);
            First(&result, r.multiplexer->End());
        }
    }
    // After a failure nothing may look complete: the side files are not
    // finished and no media playlist gets its end line.
    if (result >= 0) FinishSideFiles(&result);
    if (result >= 0) First(&result, master_.Confirm());
    // In a local folder the completion record is written beside its name
    // before any ending, so a disk that fills up fails the export while
    // nothing claims completeness yet; a rename, which needs no room, puts it
    // in place last. Elsewhere it is written last.
    const std::string record = baseName_ + "_metadata_complete.xml";
    const bool beside = !metadataOff_ && construction_.writeMetadata && files_.Local();
    if (result >= 0 && beside) First(&result, metadata_.Finish(HlsTargetFiles::kBeside));
    if (result >= 0) WriteEndings(&result);
    // Whole, and still under its names: the same owner check as every output's last step.
    if (result >= 0) First(&result, files_.CheckOwnFilesStay());
    if (result >= 0 && !metadataOff_)
        First(&result, beside ? files_.PutInPlace(record + HlsTargetFiles::kBeside, record)
                              : metadata_.Finish(""));
    for (std::vector<Rendition>* list : {&videoRenditions_, &audioRenditions_})
        for (Rendition& r : *list)
            if (r.playlist != nullptr) r.playlist->HoldEndList(false);
    if (result < 0) {
        index_.Abandon();
        files_.UndoEndings();
        if (beside) files_.Remove(record + HlsTargetFiles::kBeside);
    } else {
        // Whole: the earlier export's files set aside are no longer kept.
        files_.DropEarlierFiles();
    }
    files_.ForgetEndings();
    return NoteFailure(result);
}

void HLSMULTIPLEXERMASTER::WriteEndings(std::int32_t* result) {
    if (!indexOff_ && *result >= 0) {
        if (index_.IsOpen()) {
            files_.NoteEnding(baseName_ + "_index.xml", index_.Written());
            First(result, index_.Close());
        } else {
            First(result, NotOpen(indexOpened_));
        }
    }
    for (std::vector<Rendition>* list : {&videoRenditions_, &audioRenditions_}) {
        for (Rendition& r : *list) {
            if (r.playlist == nullptr || *result < 0) continue;
            if (r.playlist->Writes())
                files_.NoteEnding(r.playlist->PlaylistName(), r.playlist->PlaylistBytes());
            r.playlist->HoldEndList(false);
            First(result, r.playlist->WriteEndList());
        }
    }
}

// Each side file is finished and closed, while nothing has failed; a close
// tells what its output could not take.
void HLSMULTIPLEXERMASTER::FinishSideFiles(std::int32_t* result) {
    if (!captionsOff_ && *result >= 0) {
        First(result,
              captions_.IsOpen() ? captions_.Finish(SequenceEnd()) : NotOpen(captionsOpened_));
        if (*result >= 0 && captions_.Writer().IsOpen()) First(result, captions_.Writer().Close());
    }
    if (!thumbnailsOff_ && *result >= 0) {
        First(result, thumbnails_.IsOpen() ? thumbnails_.Finish() : NotOpen(thumbnailsOpened_));
        if (*result >= 0 && thumbnails_.Writer().IsOpen())
            First(result, thumbnails_.Writer().Close());
    }
}

// Where a caption on show at the end stops being shown: the end of the last
// picture (0, unknown, without pictures). Hosts give a picture's end one
// unit before the next start, so it is taken to the nearest millisecond,
// the resolution of a cue time.
std::int64_t HLSMULTIPLEXERMASTER::SequenceEnd() const {
    if (videoRenditions_.empty() || lastPictureEnd_ <= 0) return 0;
    constexpr std::int64_t kMillisecond = 10000;
    return (lastPictureEnd_ + kMillisecond / 2) / kMillisecond * kMillisecond;
}

std::int32_t HLSMULTIPLEXERMASTER::Reset() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    return ResetLocked();
}

std::int32_t HLSMULTIPLEXERMASTER::ResetLocked() {
    std::int32_t result = 0;
    auto release = [&result](std::vector<Rendition>& list) {
        for (Rendition& r : list) {
            First(&result, r.multiplexer->Reset());
            r.multiplexer->Release();
        }
        list.clear();
    };
    release(videoRenditions_);
    release(audioRenditions_);
    if (parameters_ != nullptr) parameters_->Release();
    parameters_ = nullptr;
    captions_.Close();
    thumbnails_.CloseFile();
    metadata_.Reset();
    // An index still open here belongs to a presentation that did not end well.
    index_.Abandon();
    initialised_ = false;
    ClearValues();
    const std::int32_t closed = master_.Close();
    // The target is let go once every file of the presentation is closed. An
    // earlier file that could not be put back is told to the output, by name
    // and where it stays, as the export's failure.
    const std::int32_t released = files_.Release();
    if (released < 0) TellFailureText();
    if (output_ != nullptr) output_->Release();
    output_ = nullptr;
    if (result < 0) return result;
    return closed < 0 ? closed : released;
}
