#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "contract/audio_config.h"
#include "contract/last_error.h"
#include "contract/sample_queue.h"
#include "contract/smpte_config.h"
#include "contract/typed_creation.h"
#include "contract/video_config.h"
#include "framework/core/usecount.h"
#include "platform/os/thread.h"

struct AVFormatContext;
struct AVStream;
struct AVBSFContext;
struct AVPacket;

// A test demultiplexer over libavformat for MOV/MP4, MXF and HLS inputs.
// H.264 leaves as Annex B access units, AAC as ADTS frames, integer PCM as
// audio types 1 to 6; with a file timecode every frame (in coded order) is
// preceded by its BCD timecode sample, counted on from the file's timecode
// by presentation time. A thread of its
// own fills the queue pair in the file's order; failures are latched, and an input
// cut short is one.
// The picture's description says, besides its size and aspect: its rotation (from the
// display matrix), GOP structure IBP when it holds B pictures, for H.264 the chroma format
// (chroma_format_idc) and luma bit depth as the byte pair, and, when its rate is no table
// rate, the rate found as the ratio (numerator, denominator) with frame-rate code 0.
namespace lavfdemux {

// The ids served by default; 14, 19 and 20 join through the test ids variable.
inline constexpr std::uint32_t kServedIds[] = {15, 16, 17, 18};
bool AcceptsBorrowedId(std::uint32_t id);

class LAVFDEMULTIPLEXER : public IKelixDemultiplexer,
                          public QXLibrary::USECOUNT,
                          public ZEL::LASTERROR {
public:
    LAVFDEMULTIPLEXER() = default;
    ~LAVFDEMULTIPLEXER() override;

    std::int32_t Open(const char* url, IKelixAttributeSet* parameters,
                      IKelixTypedSampleQueuePair* pair) override;
    void Close() override;
    std::int32_t GetVideo(std::int32_t* type, std::int32_t* frameRate,
                          ICodecVideoConfig* config) override;
    std::int32_t GetAudio(std::int32_t* type, std::int32_t* sampleRate,
                          ICodecAudioConfig* config) override;
    std::int32_t GetSmpte(std::int32_t* type, ICodecSmpteConfig* config) override;
    std::int32_t GetExtra(std::int32_t* type) override;
    ZEL::ILastError* LastError() override { return this; }

    // The frame-rate code of a rate (25 -> 1 ... 60 -> 8), 0 for others.
    static std::int32_t FrameRateCode(int numerator, int denominator);
    // The code of the rate taken for a stream of that average and real base rate: the
    // average's when it lies within 1/5000 of a table rate, else the real base rate's, else 0.
    static std::int32_t TakenRateCode(int averageNumerator, int averageDenominator,
                                      int realNumerator, int realDenominator);
    // The CODEC::ROTATE value of a display matrix (libavutil's layout); 0 for no quarter turn.
    static std::uint32_t RotationCode(const std::int32_t matrix[9]);
    // The 7-byte ADTS header of an AAC frame of that payload length.
    static bool AdtsHeader(const std::uint8_t* config, int configLength, std::size_t payload,
                           std::uint8_t header[7]);

private:
    struct AudioStream {
        int stream;
        std::int32_t index;
    };
    std::int32_t Describe();
    std::int32_t DescribeVideo();
    // Rotation, B pictures, chroma format and bit depth into the picture's description.
    void DescribeCoding(const AVStream* stream);
    std::int32_t DescribeAudio();
    // The first picture's packet, read ahead at open and held for the reading (nullptr
    // when the input ends or fails first, or after a bounded number of other packets).
    const AVPacket* FirstPicture();
    // The next packet: those held first, then libav's reads (av_read_frame's result).
    int NextPacket(AVPacket* packet);
    void DescribeTimecode();
    static void Run(void* self);
    // libav's interrupt callback: 1 once Close has begun.
    static int Interrupted(void* self);
    // Reads the file to its end. A read error latches "Socket: recv failed"; a packet the
    // file ends inside of, or an end before the pictures the file declares, latches
    // "Socket: unexpected end of file in recv".
    void Fill();
    // The pictures the container declares (its frame count, else its stated duration); 0
    // when it declares none.
    std::int64_t DeclaredPictures() const;
    // One packet to records; false when the input must end.
    bool Deliver(AVPacket* packet);
    bool DeliverVideo(AVPacket* packet);
    // The timecode sample of a frame (the frame nearest its time), with the picture's times,
    // handed over just before the picture.
    bool DeliverTimecode(std::int64_t frame, std::int64_t start, std::int64_t end);
    bool Push(std::uint32_t type, std::uint32_t index, std::int64_t start, std::int64_t end,
              const void* first, std::size_t firstLength, const void* second,
              std::size_t secondLength);
    KELIX::TYPEDSAMPLE* TakeRecord();
    std::int64_t ToTicks(std::int64_t value, int stream) const;
    void CloseInput();

    AVFormatContext* format_ = nullptr;
    AVBSFContext* annexB_ = nullptr;
    std::deque<AVPacket*> held_;  // read ahead at open, in the file's order
    int heldRead_ = 0;            // the read that ended the reading ahead (< 0), else 0
    IKelixTypedSampleQueuePair* pair_ = nullptr;
    platform::Thread thread_;
    std::atomic<bool> stop_{false};

    int videoStream_ = -1;
    std::int32_t videoType_ = 0;
    std::int32_t frameRate_ = 0;
    VIDEOCONFIG video_;
    std::int64_t frameNumerator_ = 0;  // frame duration = numerator / denominator s
    std::int64_t frameDenominator_ = 1;
    std::vector<AudioStream> audioStreams_;
    std::int32_t audioType_ = 0;
    std::int32_t sampleRate_ = 0;
    AUDIOCONFIG audio_;
    std::int32_t smpteType_ = 0;
    SMPTECONFIG::SMPTECONFIG smpte_;
    std::uint32_t timecodeBase_ = 0;  // frames from midnight
    std::uint32_t timecodeRate_ = 0;
};

}  // namespace lavfdemux
