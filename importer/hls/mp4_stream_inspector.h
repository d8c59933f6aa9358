#pragma once
// The format of a fragmented-MP4 rendition, read from the manager's initialisation
// section and the rendition's first media segment: picture size, display size, rate,
// pixel aspect and rotation for video; rate, channels (as the AAC configuration gives
// them) and sample size for audio.
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/mp4/mp4_box.h"
#include "importer/hls/stream_manager.h"
#include "importer/net/segment_source.h"

namespace HLS {

class MP4_StreamManager_Impl;

// What both inspectors share: the manager (whose initialisation tree they read), and the
// first media segment with its tree.
class MP4_MediaStreamInspector_Impl {
public:
    explicit MP4_MediaStreamInspector_Impl(MP4_StreamManager_Impl* manager);
    ~MP4_MediaStreamInspector_Impl();

protected:
    // Takes the segment at time 0 and builds its tree; finds the first sample entry of
    // the index in the stsd of the manager's track and the segment's tfhd of that track,
    // and the duration of its samples.
    std::uint32_t InspectEntry(int entry_index);
    std::uint64_t TimeScale() const;
    bool FrameDuration(std::uint64_t& duration) const;

    CountedRef<MP4_StreamManager_Impl> manager_;
    SegmentRef_Env segment_;
    std::unique_ptr<Fragment> tree_;
    const BaseBox* entry_ = nullptr;
    const TrackFragmentHeaderBox* tfhd_ = nullptr;
    // The segment's sample duration: the default one, else the one most samples carry.
    std::uint64_t frame_ = 0;
};

class MP4_VideoStreamInspector_Impl final : public IVideoStreamInspector,
                                            private MP4_MediaStreamInspector_Impl {
public:
    explicit MP4_VideoStreamInspector_Impl(MP4_StreamManager_Impl* manager)
        : MP4_MediaStreamInspector_Impl(manager) {}

    void Inspect(std::uint32_t& result) override;
    std::uint32_t GetWidth() override;
    std::uint32_t GetHeight() override;
    std::uint32_t GetDisplayWidth() override;
    std::uint32_t GetDisplayHeight() override;
    // The clock the rate is told on: the track's, times the frame's denominator where a
    // frame is no whole number of its units.
    std::uint64_t GetTimeScale() override;
    bool GetPixelAspectX(std::uint32_t& x) override;
    bool GetPixelAspectY(std::uint32_t& y) override;
    bool GetFrameDuration(std::uint64_t& duration) override;
    std::uint32_t GetRotation() override;
    bool CarriesSound() override;

private:
    const AVC1Box* Avc1() const;
    // Whether the initialisation section holds a picture track (handler 'vide').
    bool HoldsPictureTrack() const;
    const PaspBox* pasp_ = nullptr;
};

class MP4_AudioStreamInspector_Impl final : public IAudioStreamInspector,
                                            private MP4_MediaStreamInspector_Impl {
public:
    explicit MP4_AudioStreamInspector_Impl(MP4_StreamManager_Impl* manager)
        : MP4_MediaStreamInspector_Impl(manager) {}

    void Inspect(std::uint32_t& result) override;
    std::uint64_t GetTimeScale() override { return TimeScale(); }
    bool GetFrameDuration(std::uint64_t& duration) override { return FrameDuration(duration); }
    std::uint32_t GetChannels() override;
    std::uint32_t GetSampleRate() override;
    std::uint32_t GetBitsPerSample() override;
    bool IsADTS() override { return false; }

private:
    const MP4ABox* Mp4a() const;
    const ExtendedSampleDescriptionBox* Esds() const;
    // The count the sample entry declares: the AAC configuration's, else its channelcount.
    std::uint32_t DeclaredChannels() const;
    // The first media segment's first samples, framed as the decoder node frames them.
    std::vector<std::vector<std::uint8_t>> FirstFrames() const;

    std::uint32_t channels_ = 0;
};

// Quarter turns from a track header's matrix and display size: 1 for a turn that
// moves the far corner left and down, 2 for a half turn, 3 for right and up; 0 for
// anything else or a matrix outside the box.
std::uint32_t RotationOf(const TrackHeaderBox& tkhd);

}  // namespace HLS
