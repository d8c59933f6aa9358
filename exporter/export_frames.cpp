// The export loop's frame callback: each frame's picture, caption and sound
// are taken on the host's thread and handed to the export worker, which
// passes them to the sink with the frame's metadata and timecode.
#include <algorithm>
#include <cstring>
#include <new>

#include "exporter/egressor.h"
#include "framework/media/zel_metadata.h"
#include "formats/anc/blip_list.h"
#include "jobengine/mud_sink.h"

namespace EXPORTER {

namespace {

// FetchSound returns this both when the sound buffer cannot be allocated and when a frame owes
// more samples than a track buffer holds.
constexpr std::int32_t kNoMemory = static_cast<std::int32_t>(0x80000002u);
constexpr int kAudioSuite = 10;
constexpr int kPPixSuite = 13;
constexpr int kPPix2Suite = 14;
constexpr int kCaptionSuite = 15;
constexpr std::uint16_t kCaptionTag = 0x102;

// Packs rows back to back, dropping what each source row carries past width. Callers first check
// that stride is at least width; a smaller one would make neighbouring rows overlap in the copy.
void CopyRows(std::uint8_t* to, const char* from, std::int32_t stride, std::int32_t width,
              std::int32_t rows) {
    for (std::int32_t y = 0; y < rows; ++y)
        std::memcpy(to + static_cast<std::size_t>(y) * width,
                    from + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(width));
}

}  // namespace

// Only negative results count as failure. PassFrame stores each sink result in sinkResult, so one
// refused sample stops the samples after it and, through RenderFrames, the host's loop.
bool egressor::Failed() const {
    return export_->sinkResult < 0 || reportedError_ < 0;
}

// Fills one frame buffer by one of two routes: with alpha, the packed 4-byte pixels go through the
// layout's converter; without it, the host's three planes are copied as they are. On failure the
// buffer may be partly written, so the caller must not submit the job.
hostsdk::Result egressor::TakePicture(const void* picture, std::uint8_t* frame) {
    ExportState& x = *export_;
    if (x.alpha) {
        const auto* ppix = SuiteAt<hostsdk::PPixSuite>(kPPixSuite);
        char* pixels = nullptr;
        std::int32_t stride = 0;
        hostsdk::Result r =
            ppix != nullptr ? ppix->PixelData(picture, 0, &pixels) : hostsdk::kUnsupported;
        // Runs only after PixelData succeeded, which also proves ppix is not null.
        if (r == hostsdk::kSuccess) r = ppix->RowStride(picture, &stride);
        if (r != hostsdk::kSuccess) return r;
        const std::int32_t rowBytes = x.width * 4;
        if (pixels == nullptr || stride < rowBytes) return hostsdk::kUnsupported;
        // The picture must hold every row the converter reads.
        const auto* ppix2 = SuiteAt<hostsdk::PPix2Suite>(kPPix2Suite);
        std::size_t size = 0;
        // The last row needs only its pixels, not its padding: 1920x1080 with a stride of 8192
        // needs 8192 x 1079 + 7680 = 8846848 bytes.
        const std::size_t needed =
            static_cast<std::size_t>(stride) * (x.height - 1) + static_cast<std::size_t>(rowBytes);
        if (ppix2 != nullptr && ppix2->ByteSize(picture, &size) == hostsdk::kSuccess &&
            size < needed)
            return hostsdk::kUnsupported;
        const auto* source = reinterpret_cast<const std::uint8_t*>(pixels);
        // The converter reads tightly packed rows: wider host rows are packed first.
        if (stride != rowBytes) {
            // The packing buffer lives in the export state, so frames of the same size reuse its
            // memory.
            x.packed.resize(x.lumaSize * 4);
            CopyRows(x.packed.data(), pixels, stride, rowBytes, x.height);
            source = x.packed.data();
        }
        // Each job brings its own frame buffer, so the converter's output is pointed at it before
        // every run.
        x.layout.SetOutputBuffer(frame, x.frameBytes);
        const std::int32_t converted = x.layout.RunPictureKernel(source, x.lumaSize * 4);
        return converted < 0 ? hostsdk::kUnsupported : hostsdk::kSuccess;
    }
    const auto* ppix2 = SuiteAt<hostsdk::PPix2Suite>(kPPix2Suite);
    if (ppix2 == nullptr) return hostsdk::kUnsupported;
    char *y = nullptr, *u = nullptr, *v = nullptr;
    std::int32_t ys = 0, us = 0, vs = 0;
    const hostsdk::Result r = ppix2->GetYUV420PlanarBuffers(picture, 0, &y, &ys, &u, &us, &v, &vs);
    if (r != hostsdk::kSuccess) return r;
    // A stride below the plane's width would make CopyRows read into the next row, so such a
    // picture is refused before anything is written.
    if (y == nullptr || u == nullptr || v == nullptr || ys < x.width || us < x.chromaWidth ||
        vs < x.chromaWidth)
        return hostsdk::kUnsupported;
    // The planes lie one after another without gaps: Y at 0, U at lumaSize, V at lumaSize +
    // chromaSize. BuildMetadata finds them by the same offsets.
    CopyRows(frame, y, ys, x.width, x.height);
    CopyRows(frame + x.lumaSize, u, us, x.chromaWidth, x.chromaHeight);
    CopyRows(frame + x.lumaSize + x.chromaSize, v, vs, x.chromaWidth, x.chromaHeight);
    return hostsdk::kSuccess;
}

// Reads the timecode without advancing it; PassFrame increments it later, so the metadata and the
// timecode sample of one frame carry the same value.
void BuildMetadata(ExportState& x, std::uint32_t frame, const std::uint8_t* picture,
                   METADATASAMPLE& metadata) {
    if (picture != nullptr && x.statistics) {
        const std::uint8_t* planes[3] = {picture, picture + x.lumaSize,
                                         picture + x.lumaSize + x.chromaSize};
        const std::int32_t sizes[3][2] = {
            {x.width, x.height}, {x.chromaWidth, x.chromaHeight}, {x.chromaWidth, x.chromaHeight}};
        std::uint8_t nine[9] = {};
        for (int i = 0; i < 3; ++i) {
            PlaneStats& p = x.planes[i];
            // Writes grid.width x grid.height bytes, so cells must hold at least that many.
            AverageGrid(planes[i], p.cells.data(), sizes[i][0], sizes[i][1], p.grid.width,
                        p.grid.height);
            PlaneStatistics out;
            p.component.Process(p.cells.data(), &out);
            // The nine bytes are grouped by measure, not by plane: 0 to 2 similarity, 3 to 5 mean,
            // 6 to 8 deviation, each in the order Y, U, V.
            nine[i] = static_cast<std::uint8_t>(out.similarity);
            nine[3 + i] = static_cast<std::uint8_t>(out.mean);
            nine[6 + i] = static_cast<std::uint8_t>(out.deviation);
        }
        metadata.SetPlaneStatistics(0, nine);
    }
    std::uint8_t fsmh[4] = {};
    x.timecode.GetBcdFsmh(fsmh);
    // The first byte lands lowest: 12, 34, 56, 01 in hex pack to 0x01563412.
    const std::uint32_t packed =
        static_cast<std::uint32_t>(fsmh[0]) | (static_cast<std::uint32_t>(fsmh[1]) << 8) |
        (static_cast<std::uint32_t>(fsmh[2]) << 16) | (static_cast<std::uint32_t>(fsmh[3]) << 24);
    KELIX::TIMECODEENTRY entry{};
    METADATASAMPLE::InitTimecodeEntry(entry, packed, 0, 0, 0, x.timecode.IsDropFrame() ? 1 : 0, 0,
                                      0, 0);
    metadata.SetFrameNumber(frame);
    metadata.SetNibbleValue(0);
    metadata.SetNibbleFlag(0);
    metadata.SetTimecode(0, entry);
    const void* data = nullptr;
    std::uint64_t length = 0;
    metadata.EncodeUserData(data, length);
}

// True when captionBuffer holds a packet whose time lies in this frame, from s up to but not
// including e. captionTime and captionWaiting survive between calls, so a packet fetched too early
// stays in the buffer until its frame comes. Frames must therefore be asked for in rising order.
bool egressor::FetchCaption(hostsdk::Ticks s, hostsdk::Ticks e) {
    ExportState& x = *export_;
    const auto* suite = SuiteAt<hostsdk::CaptioningSuite>(kCaptionSuite);
    if (suite == nullptr) return false;
    // The size is asked once per export. A failed query, a size of zero or a failed allocation
    // leaves the buffer empty, which turns captions off without failing the export.
    if (!x.captionSizeAsked) {
        x.captionSizeAsked = true;
        std::uint32_t size = 0;
        if (suite->GetCaptionDataSize(x.timeline, &size) != hostsdk::kSuccess) size = 0;
        try {
            x.captionBuffer.assign(size, 0);
        } catch (const std::bad_alloc&) {
            x.captionBuffer.clear();
        }
    }
    if (x.captionsFinished || x.captionBuffer.empty()) return false;
    // A caption before this frame is passed over: asking again one tick
    // after it reaches the next one instead of the same caption for ever.
    while (x.captionTime < s) {
        if (x.captionTime < 0) x.captionTime = 0;
        // Goes in as the buffer's capacity and comes back as the packet's size, so it must be
        // reset before each request.
        x.captionWaiting = static_cast<std::uint32_t>(x.captionBuffer.size());
        const hostsdk::Ticks asked = x.captionTime;
        // An error, a size beyond the buffer or a time that runs backwards ends captions for good;
        // going on after a backward time could keep this loop running.
        if (suite->GetCaptionData(x.timeline, &x.captionTime, x.captionBuffer.data(),
                                  &x.captionWaiting) != hostsdk::kSuccess ||
            x.captionWaiting > x.captionBuffer.size() || x.captionTime < asked) {
            x.captionWaiting = 0;
            x.captionsFinished = true;
            return false;
        }
        // With s at 1000 and a caption at 400, the packet is dropped and the next request starts
        // at 401.
        if (x.captionTime < s) {
            x.captionWaiting = 0;
            x.captionTime += 1;
        }
    }
    return x.captionTime >= s && x.captionTime < e && x.captionWaiting != 0;
}

// Call only after FetchCaption returned true. The packet is copied because the next request
// overwrites captionBuffer while the worker may still be reading the job. A frame carries one
// caption: a second one inside the same frame is passed over by the next call.
void egressor::TakeCaption(FrameJob& job) {
    ExportState& x = *export_;
    const std::uint8_t* packet = x.captionBuffer.data();
    job.caption.assign(packet, packet + x.captionWaiting);
    x.captionWaiting = 0;
    x.captionTime += 1;
}

void egressor::PassCaption(const FrameJob& job) {
    ExportState& x = *export_;
    BLIPLIST* list = BLIPLIST::Create();
    if (list == nullptr) return;
    BLIPLIST::Add(&list, kCaptionTag, static_cast<std::uint16_t>(job.caption.size()),
                  job.caption.data());
    // The serialized bytes are handed to the sink before the list is released. If serializing
    // fails, the caption is dropped and sinkResult keeps its earlier value.
    const std::uint8_t* flat = BLIPLIST::Serialize(&list);
    if (flat != nullptr)
        x.sinkResult =
            x.sink->PutSample(4, 0, job.start, job.end, flat, BLIPLIST::GetSerializedSize(list));
    BLIPLIST::Release(&list);
}

// Collects the sound from the last sample sent up to e. The buffer holds one block of trackBytes
// per slot, one slot after another, which PassFrame later sends as separate tracks.
hostsdk::Result egressor::FetchSound(hostsdk::Ticks e, FrameJob& job) {
    ExportState& x = *export_;
    AudioRender& a = x.audio;
    job.soundTracks = 0;
    // Counting from the total sent keeps rounding from adding up: at 29.97 frames a second, five
    // frames take 1601, 1602, 1601, 1602 and 1602 samples, 8008 in all.
    const std::int64_t due = SamplesDue(e, a.sent, x.ticksPerSecond);
    const bool perTrack = x.audioTracks > 1 || x.mono;
    const std::int32_t slots = perTrack ? x.audioTracks : 1;
    // A separate track is 16-bit mono, 2 bytes a sample; the single stereo track interleaves left
    // and right, 4 bytes.
    const std::size_t bytesPerSample = perTrack ? 2 : 4;
    // A frame whose sound cannot fit the track buffers ends the export
    // before anything is written past them.
    if (due < 0 || static_cast<std::uint64_t>(due) * bytesPerSample > kTrackBufferBytes)
        return kNoMemory;
    if (due == 0) return hostsdk::kSuccess;
    const std::size_t trackBytes = static_cast<std::size_t>(due) * bytesPerSample;
    try {
        job.sound.resize(static_cast<std::size_t>(slots) * trackBytes);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    const auto* suite = SuiteAt<hostsdk::SequenceAudioSuite>(kAudioSuite);
    std::size_t written = 0;
    std::int64_t remaining = due;
    while (remaining > 0) {
        // position is the read offset in the rendered block. What a frame leaves unread serves the
        // next one, so a new block is fetched only once the old is used up.
        if (a.position >= kBlockSamples) {
            if (suite == nullptr) return hostsdk::kUnsupported;
            const hostsdk::Result r = suite->FetchAudio(a.rendererId, kBlockSamples, a.channel, 0);
            if (r != hostsdk::kSuccess) return r;
            a.position = 0;
        }
        // With 100 samples left in the block and 1601 due, this pass copies 100 and the next one
        // fetches a new block.
        const auto m = static_cast<std::uint32_t>(
            std::min<std::int64_t>(kBlockSamples - a.position, remaining));
        for (std::int32_t t = 0; t < slots; ++t) {
            auto* out =
                reinterpret_cast<std::int16_t*>(job.sound.data() + t * trackBytes + written);
            if (perTrack) {
                // Tracks beyond the rendered channels are filled with silence.
                const float* in = t < a.channels ? a.channel[t] + a.position : nullptr;
                for (std::uint32_t k = 0; k < m; ++k) out[k] = in != nullptr ? PcmOf(in[k]) : 0;
            } else {
                // Stereo: the first two channels of any render of two or
                // more, the one channel on both sides of a mono render.
                const float* left = a.channels >= 1 ? a.channel[0] + a.position : nullptr;
                const float* right = a.channels >= 2 ? a.channel[1] + a.position : left;
                for (std::uint32_t k = 0; k < m; ++k) {
                    out[2 * k] = left != nullptr ? PcmOf(left[k]) : 0;
                    out[2 * k + 1] = right != nullptr ? PcmOf(right[k]) : 0;
                }
            }
        }
        written += m * bytesPerSample;
        a.position += m;
        a.sent += m;
        remaining -= m;
    }
    // Set only on full success; every earlier return leaves the count at 0, so no half-filled
    // sound is sent.
    job.soundTracks = slots;
    job.trackBytes = trackBytes;
    return hostsdk::kSuccess;
}

// Sends one frame in a fixed order: picture, timecode, caption, sound. Each step checks Failed
// first, so the first error stays in sinkResult instead of being overwritten by a later success.
void egressor::PassFrame(FrameJob& job) {
    ExportState& x = *export_;
    // Once the sink failed nothing more reaches it.
    if (Failed()) return;
    METADATASAMPLE metadata;
    BuildMetadata(x, job.frame, job.picture.data(), metadata);
    // The frame's caption rides in the picture's side data too: the MXF
    // multiplexer builds its ANC packets from there, the HLS writers read
    // the extra track's blip list sent after the picture.
    const bool caption = !job.caption.empty();
    if (caption) metadata.GetSampleConfig().SetSampleData2(job.caption.data(), job.caption.size());
    if (x.fileType == kFileTypeHls)
        x.sinkResult =
            x.sink->OnRawSample(1, 0, job.start, job.end, job.picture.data(), job.picture.size(),
                                reinterpret_cast<std::uint64_t>(&metadata.GetSampleConfig()));
    if (!Failed())
        x.sinkResult = x.sink->PutVideoFrame(1, 0, job.start, job.end, job.picture.data(),
                                             job.picture.size(), &metadata.GetSampleConfig());
    if (!Failed()) {
        // The timecode moves on once per frame, after both the metadata and this sample have read
        // it.
        x.timecode.GetBcdHmsf(x.timecodeBytes.data());
        x.sinkResult = x.sink->PutSample(3, 0, job.start, job.end, x.timecodeBytes.data(), 4);
        x.timecode.Increment();
    }
    if (caption && !Failed()) PassCaption(job);
    for (std::int32_t t = 0; t < job.soundTracks && !Failed(); ++t)
        x.sinkResult = x.sink->PutSample(2, static_cast<std::uint32_t>(t), job.start, job.end,
                                         job.sound.data() + t * job.trackBytes, job.trackBytes);
}

// Takes frameCount frames that all show the same picture, each with its own job, time range,
// caption and sound.
hostsdk::Result egressor::RenderFrames(std::uint32_t, std::uint32_t firstFrame,
                                       std::uint32_t frameCount, const void* picture) {
    if (export_ == nullptr || export_->sink == nullptr || export_->pipe == nullptr)
        return hostsdk::kUnsupported;
    ExportState& x = *export_;
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        // A failure of the worker's ends the loop at the next frame.
        if (Failed()) return hostsdk::kStopExportLoop;
        const std::uint32_t f = firstFrame + i;
        // Widened before multiplying, so high frame numbers do not overflow 32 bits.
        const hostsdk::Ticks s = static_cast<hostsdk::Ticks>(f) * x.ticksPerFrame;
        const hostsdk::Ticks e = s + x.ticksPerFrame;
        // An export that starts late counts the sound before its first frame as sent; otherwise
        // FetchSound would owe it all at once. A start at 10 seconds gives 480000 samples.
        if (x.framesPassed == 0 && s != 0)
            x.audio.sent = s * (48000 / 1000) / (x.ticksPerSecond / 1000);

        // Waits while the worker is kFramesAhead frames behind.
        FrameJob* job = x.pipe->Acquire();
        if (job == nullptr) return hostsdk::kUnsupported;
        job->frame = f;
        job->start = HundredNs(s, x.ticksPerSecond);
        // The end is the last unit inside the frame: at 25 frames a second, frame 0 runs from 0 to
        // 399999 and frame 1 starts at 400000.
        job->end = HundredNs(e, x.ticksPerSecond) - 1;
        job->soundTracks = 0;
        const hostsdk::Result taken = TakePicture(picture, job->picture.data());
        if (taken != hostsdk::kSuccess) {
            // An acquired job must be submitted or given back, or the pipe would be one job short.
            x.pipe->GiveBack(job);
            return taken;
        }
        // PassFrame sends whatever caption the job holds, so an old one must not remain.
        job->caption.clear();
        if (x.captions && !Failed() && FetchCaption(s, e)) TakeCaption(*job);
        // Counted before the sound is fetched, so the late-start correction above is not applied
        // again.
        ++x.framesPassed;
        // A frame whose sound fails still passes its picture, as the sink
        // had it before the failure.
        const hostsdk::Result sound = Failed() ? hostsdk::kSuccess : FetchSound(e, *job);
        if (sound != hostsdk::kSuccess) job->soundTracks = 0;
        x.pipe->Submit(job);
        if (sound != hostsdk::kSuccess) return sound;
    }
    return Failed() ? hostsdk::kStopExportLoop : hostsdk::kSuccess;
}

}  // namespace EXPORTER
