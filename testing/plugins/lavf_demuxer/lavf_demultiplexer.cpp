#include "testing/plugins/lavf_demuxer/lavf_demultiplexer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contract/codec_enums.h"
#include "formats/avc/avc_parser.h"
#include "testing/plugins/read_pace.h"
#include "framework/core/result_codes.h"
#include "platform/os/thread.h"

namespace lavfdemux {

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;

// How an H.264 sequence codes its pictures, from its sequence parameter set:
// frames of frame macroblocks only (progressive), frames of field or frame
// macroblock pairs (MBAFF: interlaced), or frames and fields picture by
// picture (neither known from the set).
enum class AvcLayout { kUnknown, kFrames, kMacroblockPairs, kFieldsOrFrames };

// What the stream's first sequence parameter set says of its pictures: how it
// codes them (frames of frame macroblocks only: progressive; frames of field or
// frame macroblock pairs, MBAFF: interlaced; frames and fields picture by
// picture: neither known from the set), and their colour as its VUI states it.
struct AvcSequence {
    AvcLayout layout = AvcLayout::kUnknown;
    // video_full_range_flag where the VUI states a signal type, else -1.
    int fullRange = -1;
    // matrix_coefficients where the VUI states a colour description, else -1.
    int matrix = -1;
};

class FirstSequence final : public MPEG::AVCParser {
public:
    AvcSequence read;

private:
    void SequenceParametersParsed(std::int32_t, const MPEG::AVCSequenceParameters& sps) override {
        if (read.layout != AvcLayout::kUnknown) return;
        read.layout = sps.frame_mbs_only_flag != 0            ? AvcLayout::kFrames
                 : sps.mb_adaptive_frame_field_flag != 0 ? AvcLayout::kMacroblockPairs
                                                         : AvcLayout::kFieldsOrFrames;
        firstSet_ = true;
    }
    // Follows its set's fields; a set without VUI leaves the parser's fresh zeros here.
    void VuiParametersParsed(const MPEG::AVCVuiParameters& vui) override {
        if (!firstSet_) return;
        firstSet_ = false;
        if (vui.video_signal_type_present_flag != 0) {
            read.fullRange = vui.video_full_range_flag != 0 ? 1 : 0;
            if (vui.colour_description_present_flag != 0) read.matrix = vui.matrix_coefficients;
        }
    }

    bool firstSet_ = false;
};

const std::uint8_t kStartCode[] = {0, 0, 0, 1};
const std::uint8_t kSetEnd[] = {0, 0, 0, 1, 0x09, 0xf0};  // ends the set before it

// The first sequence parameter set of the stream's configuration: an MP4
// decoder configuration record (avcC) or Annex B bytes.
AvcSequence SequenceOf(const AVCodecParameters* codec) {
    const std::uint8_t* data = codec->extradata;
    const int size = codec->extradata_size;
    if (data == nullptr || size < 4) return {};
    FirstSequence parser;
    if (data[0] == 1) {
        if (size < 8 || (data[5] & 0x1f) == 0) return {};
        const int length = data[6] << 8 | data[7];
        if (8 + length > size) return {};
        parser.Feed(kStartCode, sizeof kStartCode);
        parser.Feed(data + 8, length);
    } else {
        parser.Feed(data, size);
    }
    parser.Feed(kSetEnd, sizeof kSetEnd);
    return parser.read;
}

// The first sequence parameter set a picture carries in band, its NAL units
// length-prefixed as the configuration record says (its lengths' size) or, without
// one, Annex B.
AvcSequence InBandSequenceOf(const AVCodecParameters* codec, const AVPacket* packet) {
    FirstSequence parser;
    const std::uint8_t* data = packet->data;
    const int size = packet->size;
    if (data == nullptr || size <= 0) return {};
    if (codec->extradata != nullptr && codec->extradata_size >= 5 && codec->extradata[0] == 1) {
        const int lengthSize = (codec->extradata[4] & 3) + 1;
        for (int at = 0; at + lengthSize <= size;) {
            std::uint32_t length = 0;
            for (int i = 0; i < lengthSize; ++i) length = length << 8 | data[at + i];
            at += lengthSize;
            if (length == 0 || length > static_cast<std::uint32_t>(size - at)) break;
            if ((data[at] & 0x1f) == 7) {
                parser.Feed(kStartCode, sizeof kStartCode);
                parser.Feed(data + at, static_cast<std::int32_t>(length));
                break;
            }
            at += static_cast<int>(length);
        }
    } else {
        parser.Feed(data, size);
    }
    parser.Feed(kSetEnd, sizeof kSetEnd);
    return parser.read;
}

// Packets read ahead at open to find the first picture, beyond which the sample
// description's parameter set alone says the layout.
constexpr std::size_t kHeldPackets = 64;

struct RateRow {
    int numerator;
    int denominator;
    std::int32_t code;
    std::uint32_t timecodeRate;
};

constexpr RateRow kRates[] = {
    {25, 1, 1, 25}, {30000, 1001, 2, 30}, {30, 1, 3, 30},       {24000, 1001, 4, 24},
    {24, 1, 5, 24}, {50, 1, 6, 50},       {60000, 1001, 7, 60}, {60, 1, 8, 60},
};

const RateRow* RateOf(int numerator, int denominator) {
    if (numerator <= 0 || denominator <= 0) return nullptr;
    for (const RateRow& row : kRates) {
        if (std::int64_t{numerator} * row.denominator == std::int64_t{row.numerator} * denominator)
            return &row;
    }
    return nullptr;
}

// A rate off a table rate by less than this part of it is that rate: an average over
// timestamps on a coarse clock (90 kHz, 600 Hz) lands a few millionths off, while 29.97 and 30
// lie a thousandth apart.
constexpr double kRateTolerance = 1.0 / 5000;

const RateRow* NearRate(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0) return nullptr;
    if (const RateRow* exact = RateOf(rate.num, rate.den)) return exact;
    const double value = av_q2d(rate);
    for (const RateRow& row : kRates) {
        const double table = static_cast<double>(row.numerator) / row.denominator;
        if (value > table * (1 - kRateTolerance) && value < table * (1 + kRateTolerance))
            return &row;
    }
    return nullptr;
}

// The table rate of a picture stream: its average when that is one (or all but one), else
// its real base rate (the rate its timestamps or the coding's timing give), which holds
// where pictures were dropped or a hole lies in them.
const RateRow* TakeRate(AVRational average, AVRational real) {
    if (const RateRow* row = NearRate(average)) return row;
    return NearRate(real);
}

// The quarter turn a display matrix gives (CODEC::ROTATE), 0 for none, a mirror or another
// angle.
std::uint32_t RotationOf(const std::int32_t* matrix) {
    if (matrix == nullptr) return 0;
    // A mirrored picture (negative determinant) is no turn.
    const double determinant =
        static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3];
    if (determinant <= 0) return 0;
    const double angle = av_display_rotation_get(matrix);
    if (angle != angle) return 0;
    const long quarter = std::lround(angle / 90.0);
    if (std::abs(angle - quarter * 90.0) > 1.0) return 0;
    switch (((quarter % 4) + 4) % 4) {
        case 3:  // -90: turned a quarter clockwise to be shown (a portrait phone clip)
            return CODEC::ROTATE_CLOCKWISE;
        case 2:
            return CODEC::ROTATE_FLIP_VERTICALLY;
        case 1:
            return CODEC::ROTATE_ANTICLOCKWISE;
        default:
            return 0;
    }
}

std::uint8_t Bcd(unsigned value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

// The PCM types by sample width and byte order; 0 for anything else.
std::int32_t PcmType(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_PCM_S16LE:
            return CODEC::AUDIOTYPE_PCM16_LE;
        case AV_CODEC_ID_PCM_S24LE:
            return CODEC::AUDIOTYPE_PCM24_LE;
        case AV_CODEC_ID_PCM_S32LE:
            return CODEC::AUDIOTYPE_PCM32_LE;
        case AV_CODEC_ID_PCM_S16BE:
            return CODEC::AUDIOTYPE_PCM16_BE;
        case AV_CODEC_ID_PCM_S24BE:
            return CODEC::AUDIOTYPE_PCM24_BE;
        case AV_CODEC_ID_PCM_S32BE:
            return CODEC::AUDIOTYPE_PCM32_BE;
        default:
            return 0;
    }
}

std::int32_t AudioTypeOf(AVCodecID codec) {
    if (codec == AV_CODEC_ID_AAC) return CODEC::AUDIOTYPE_AAC;
    return PcmType(codec);
}

// The coding of pictures this reader does not hand on, for the description to name (the job
// refuses the input saying what it found); unknown for codings the list has no value of.
CODEC::VIDEOTYPE UnreadCodingOf(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_HEVC:
            return CODEC::VIDEOTYPE_H265;
        case AV_CODEC_ID_AV1:
            return CODEC::VIDEOTYPE_AV1;
        case AV_CODEC_ID_MPEG1VIDEO:
            return CODEC::VIDEOTYPE_MPEG1;
        case AV_CODEC_ID_MPEG4:
            return CODEC::VIDEOTYPE_MPEG4;
        case AV_CODEC_ID_MJPEG:
            return CODEC::VIDEOTYPE_MOTION_JPEG;
        case AV_CODEC_ID_JPEG2000:
            return CODEC::VIDEOTYPE_JPEG2000;
        case AV_CODEC_ID_DNXHD:
            return CODEC::VIDEOTYPE_VC3_DNXHD;
        case AV_CODEC_ID_PRORES:
            return CODEC::VIDEOTYPE_PRORES;
        default:
            return CODEC::VIDEOTYPE_UNKNOWN;
    }
}

// "HH:MM:SS:FF" (any separator before the frames); false when malformed.
bool ParseTimecode(const char* text, unsigned fields[4]) {
    char separators[3] = {};
    return text != nullptr &&
           std::sscanf(text, "%2u%c%2u%c%2u%c%2u", &fields[0], &separators[0], &fields[1],
                       &separators[1], &fields[2], &separators[2], &fields[3]) == 7 &&
           fields[0] < 24 && fields[1] < 60 && fields[2] < 60;
}

}  // namespace

bool AcceptsBorrowedId(std::uint32_t id) {
    return id == 14 || id == 19 || id == 20;
}

std::int32_t LAVFDEMULTIPLEXER::FrameRateCode(int numerator, int denominator) {
    const RateRow* row = RateOf(numerator, denominator);
    return row != nullptr ? row->code : 0;
}

std::int32_t LAVFDEMULTIPLEXER::TakenRateCode(int averageNumerator, int averageDenominator,
                                              int realNumerator, int realDenominator) {
    const RateRow* row = TakeRate(AVRational{averageNumerator, averageDenominator},
                                  AVRational{realNumerator, realDenominator});
    return row != nullptr ? row->code : 0;
}

std::uint32_t LAVFDEMULTIPLEXER::RotationCode(const std::int32_t matrix[9]) {
    return RotationOf(matrix);
}

bool LAVFDEMULTIPLEXER::AdtsHeader(const std::uint8_t* config, int configLength,
                                   std::size_t payload, std::uint8_t header[7]) {
    if (config == nullptr || configLength < 2) return false;
    const unsigned objectType = config[0] >> 3;
    const unsigned frequency = ((config[0] & 7u) << 1) | (config[1] >> 7);
    const unsigned channels = (config[1] >> 3) & 15u;
    const std::size_t length = payload + 7;
    if (objectType < 1 || objectType > 4 || frequency > 12 || length > 0x1FFF) return false;
    header[0] = 0xFF;
    header[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    header[2] =
        static_cast<std::uint8_t>(((objectType - 1) << 6) | (frequency << 2) | (channels >> 2));
    header[3] = static_cast<std::uint8_t>(((channels & 3u) << 6) | (length >> 11));
    header[4] = static_cast<std::uint8_t>((length >> 3) & 0xFF);
    header[5] = static_cast<std::uint8_t>(((length & 7u) << 5) | 0x1F);
    header[6] = 0xFC;
    return true;
}

LAVFDEMULTIPLEXER::~LAVFDEMULTIPLEXER() {
    Close();
}

std::int32_t LAVFDEMULTIPLEXER::Open(const char* url, IKelixAttributeSet*,
                                     IKelixTypedSampleQueuePair* pair) {
    Close();
    if (url == nullptr || pair == nullptr) return KelixResult::kSocketOpenFailed;
    // The reader reports through its results; libav's own log would write to the host's
    // error stream in pieces ("Packet corrupt", "Invalid NAL unit size" of a file cut short).
    av_log_set_level(AV_LOG_QUIET);
    std::string path = url;
    if (path.rfind("file://", 0) == 0) path.erase(0, 7);
    stop_ = false;
    format_ = avformat_alloc_context();
    if (format_ == nullptr) return KelixResult::kGenericFailed;
    // A close ends what libav waits for between its reads (a network input's retries); a
    // read blocked in the system is the job's to leave behind.
    format_->interrupt_callback.callback = &LAVFDEMULTIPLEXER::Interrupted;
    format_->interrupt_callback.opaque = this;
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) {
        format_ = nullptr;
        return KelixResult::kSocketOpenFailed;
    }
    if (avformat_find_stream_info(format_, nullptr) < 0) {
        CloseInput();
        return KelixResult::kSocketOpenFailed;
    }
    const std::int32_t described = Describe();
    if (described < 0) {
        CloseInput();
        return described;
    }
    pair->AddRef();
    pair_ = pair;
    if (!thread_.Begin(&LAVFDEMULTIPLEXER::Run, this)) {
        Close();
        return KelixResult::kGenericFailed;
    }
    return KelixResult::kOk;
}

void LAVFDEMULTIPLEXER::Close() {
    stop_ = true;
    if (thread_.IsHeld()) thread_.Join();
    if (pair_ != nullptr) pair_->Release();
    pair_ = nullptr;
    CloseInput();
}

const AVPacket* LAVFDEMULTIPLEXER::FirstPicture() {
    for (const AVPacket* packet : held_)
        if (packet->stream_index == videoStream_) return packet;
    while (heldRead_ == 0 && held_.size() < kHeldPackets) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) return nullptr;
        heldRead_ = av_read_frame(format_, packet);
        if (heldRead_ < 0) {
            av_packet_free(&packet);
            return nullptr;
        }
        held_.push_back(packet);
        if (packet->stream_index == videoStream_) return packet;
    }
    return nullptr;
}

int LAVFDEMULTIPLEXER::NextPacket(AVPacket* packet) {
    if (!held_.empty()) {
        AVPacket* front = held_.front();
        held_.pop_front();
        av_packet_move_ref(packet, front);
        av_packet_free(&front);
        return 0;
    }
    // A read that ended the reading ahead (the end, or a failure) ends this.
    if (heldRead_ < 0) return heldRead_;
    return av_read_frame(format_, packet);
}

void LAVFDEMULTIPLEXER::CloseInput() {
    for (AVPacket* packet : held_) av_packet_free(&packet);
    held_.clear();
    heldRead_ = 0;
    if (annexB_ != nullptr) av_bsf_free(&annexB_);
    if (format_ != nullptr) avformat_close_input(&format_);
    videoStream_ = -1;
    audioStreams_.clear();
    videoType_ = frameRate_ = audioType_ = sampleRate_ = smpteType_ = 0;
    video_ = VIDEOCONFIG();
    audio_ = AUDIOCONFIG();
    smpte_.Reset();
}

std::int32_t LAVFDEMULTIPLEXER::Describe() {
    std::int32_t result = DescribeVideo();
    if (result >= 0) result = DescribeAudio();
    if (result >= 0) DescribeTimecode();
    return result;
}

std::int32_t LAVFDEMULTIPLEXER::DescribeVideo() {
    videoStream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoStream_ < 0) {
        videoStream_ = -1;
        return KelixResult::kOk;
    }
    const AVStream* stream = format_->streams[videoStream_];
    const AVCodecParameters* codec = stream->codecpar;
    switch (codec->codec_id) {
        case AV_CODEC_ID_H264:
            videoType_ = CODEC::VIDEOTYPE_H264;
            break;
        case AV_CODEC_ID_MPEG2VIDEO:
            videoType_ = CODEC::VIDEOTYPE_MPEG2;
            break;
        case AV_CODEC_ID_DVVIDEO:
            videoType_ = CODEC::VIDEOTYPE_DV;
            break;
        default:
            videoType_ = 0;
            if (const CODEC::VIDEOTYPE found = UnreadCodingOf(codec->codec_id))
                video_.SetVideoType(found);
    }
    const RateRow* row = TakeRate(stream->avg_frame_rate, stream->r_frame_rate);
    frameRate_ = row != nullptr ? row->code : 0;
    if (row != nullptr) {
        frameNumerator_ = row->denominator;
        frameDenominator_ = row->numerator;
        timecodeRate_ = row->timecodeRate;
    } else {
        // No rate taken: the rate found goes with the description, for the refusal to name.
        const AVRational found =
            stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        if (found.num > 0 && found.den > 0) video_.SetRatio(found.num, found.den);
    }
    DescribeCoding(stream);
    video_.SetDimensions(codec->width, codec->height);
    AVRational sar = codec->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
    video_.SetPixelAspect(sar.num, sar.den);
    AVRational dar{0, 1};
    av_reduce(&dar.num, &dar.den, std::int64_t{codec->width} * sar.num,
              std::int64_t{codec->height} * sar.den, 1 << 30);
    video_.SetImageAspect(dar.num, dar.den);
    if (stream->nb_frames > 0 && stream->nb_frames <= UINT32_MAX)
        video_.SetUnsigned4(static_cast<std::uint32_t>(stream->nb_frames));
    if (videoType_ != 0) {
        // The "null" filter hands MPEG-2 and DV frames on as they are read.
        const AVBitStreamFilter* filter =
            av_bsf_get_by_name(videoType_ == CODEC::VIDEOTYPE_H264 ? "h264_mp4toannexb" : "null");
        if (filter == nullptr || av_bsf_alloc(filter, &annexB_) < 0)
            return KelixResult::kGenericFailed;
        avcodec_parameters_copy(annexB_->par_in, codec);
        annexB_->time_base_in = stream->time_base;
        if (av_bsf_init(annexB_) < 0) return KelixResult::kGenericFailed;
    }
    return KelixResult::kOk;
}

void LAVFDEMULTIPLEXER::DescribeCoding(const AVStream* stream) {
    const AVCodecParameters* codec = stream->codecpar;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (const std::uint32_t rotation = RotationOf(matrix)) video_.SetRotation(rotation);
    // Pictures the decoder must hold back to reorder: B pictures. Else, for H.264 (whose
    // pictures pass through), a file whose index lists its pictures (a movie's sample table)
    // says whether each is a key picture: one that is not, a long GOP; every picture listed
    // and each a key picture, intra pictures only. An index of key pictures alone (a
    // Matroska file's cues) says neither.
    if (codec->video_delay > 0) {
        video_.SetGopStructure(CODEC::GOPSTRUCTURE_IBP);
    } else if (const int entries = avformat_index_get_entries_count(stream);
               entries > 0 && videoType_ == CODEC::VIDEOTYPE_H264) {
        bool allKey = true;
        for (int i = 0; i < entries && allKey; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), i);
            allKey = entry != nullptr && (entry->flags & AVINDEX_KEYFRAME) != 0;
        }
        if (!allKey)
            video_.SetGopStructure(CODEC::GOPSTRUCTURE_IP);
        else if (stream->nb_frames == entries)
            video_.SetGopStructure(CODEC::GOPSTRUCTURE_I);
    }
    // The pictures' own layout, where the stream says it. libavformat takes an H.264 frame
    // whose fields have one order count for progressive; its parameter set says more: frames
    // of frame macroblocks only are progressive, frames of macroblock pairs (MBAFF, as
    // AVC-Intra 1080i and x264's interlaced coding make them) interlaced.
    // The set the pictures use holds: the first picture's own in band (AVC-Intra carries
    // one in every picture), over the sample description's (x264's AVC-Intra stream copied
    // into a movie keeps an avcC stating MBAFF over progressive pictures).
    AvcSequence sequence;
    if (videoType_ == CODEC::VIDEOTYPE_H264) {
        if (const AVPacket* first = FirstPicture()) sequence = InBandSequenceOf(codec, first);
        if (sequence.layout == AvcLayout::kUnknown) sequence = SequenceOf(codec);
    }
    const AvcLayout avc = sequence.layout;
    // The pictures' colour as that set states it (the pictures pass through as coded):
    // their range (flag 5: full range) and matrix. A set that states neither leaves them
    // undefined.
    if (sequence.fullRange >= 0) video_.SetFlag5(sequence.fullRange != 0);
    if (sequence.matrix == 1)
        video_.SetColourStandard(CODEC::COLOURSTANDARD_BT709);
    else if (sequence.matrix == 5 || sequence.matrix == 6)
        video_.SetColourStandard(CODEC::COLOURSTANDARD_BT601);
    if (avc == AvcLayout::kFrames || avc == AvcLayout::kMacroblockPairs) {
        video_.SetInterlaced(avc == AvcLayout::kMacroblockPairs);
    } else switch (codec->field_order) {
        case AV_FIELD_PROGRESSIVE:
            video_.SetInterlaced(false);
            break;
        case AV_FIELD_TT:
        case AV_FIELD_BB:
        case AV_FIELD_TB:
        case AV_FIELD_BT:
            video_.SetInterlaced(true);
            break;
        default:
            break;
    }
    const AVPixFmtDescriptor* format =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(codec->format));
    if (videoType_ == CODEC::VIDEOTYPE_H264 && format != nullptr &&
        (format->flags & AV_PIX_FMT_FLAG_RGB) == 0 && format->nb_components > 0) {
        std::uint8_t chroma = 0;  // chroma_format_idc: 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4
        if (format->nb_components >= 3)
            chroma = format->log2_chroma_w == 0 ? 3 : format->log2_chroma_h == 0 ? 2 : 1;
        video_.SetBytePair(chroma, static_cast<std::uint8_t>(format->comp[0].depth));
    }
}

std::int32_t LAVFDEMULTIPLEXER::DescribeAudio() {
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVStream* stream = format_->streams[i];
        const AVCodecParameters* codec = stream->codecpar;
        if (codec->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const std::int32_t type = AudioTypeOf(codec->codec_id);
        // One audio type per input: streams of another kind stay out.
        if (type == 0 || (audioType_ != 0 && type != audioType_) ||
            (sampleRate_ != 0 && codec->sample_rate != sampleRate_))
            continue;
        const int channels = codec->ch_layout.nb_channels;
        if (channels < 1) continue;
        audioType_ = type;
        sampleRate_ = codec->sample_rate;
        auto* track = new AUDIOTRACK();
        for (int c = 0; c < channels; ++c) track->AddChannel(static_cast<std::uint32_t>(c));
        // "und" (undetermined) is what an MP4 track without a language carries (fragmented
        // files and ffmpeg's MP4 writer put it there): it names no language to write.
        const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0);
        if (language != nullptr && std::strcmp(language->value, "und") != 0)
            track->SetLanguage(language->value);
        if (!audio_.AddTrack(track)) return KelixResult::kGenericFailed;
        if (audioStreams_.empty()) audio_.SetStreamChannels(channels);
        audioStreams_.push_back(
            AudioStream{static_cast<int>(i), static_cast<std::int32_t>(audioStreams_.size())});
    }
    if (audioType_ != 0) audio_.SetSampleRate(sampleRate_);
    return KelixResult::kOk;
}

void LAVFDEMULTIPLEXER::DescribeTimecode() {
    if (videoStream_ < 0 || timecodeRate_ == 0) return;
    const AVDictionaryEntry* entry = av_dict_get(format_->metadata, "timecode", nullptr, 0);
    for (unsigned i = 0; entry == nullptr && i < format_->nb_streams; ++i)
        entry = av_dict_get(format_->streams[i]->metadata, "timecode", nullptr, 0);
    unsigned fields[4] = {};
    if (entry == nullptr || !ParseTimecode(entry->value, fields) || fields[3] >= timecodeRate_)
        return;
    timecodeBase_ = ((fields[0] * 60 + fields[1]) * 60 + fields[2]) * timecodeRate_ + fields[3];
    smpteType_ = CODEC::SMPTETYPE_BCD4;
    smpte_.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(frameRate_));
}

std::int32_t LAVFDEMULTIPLEXER::GetVideo(std::int32_t* type, std::int32_t* frameRate,
                                         ICodecVideoConfig* config) {
    if (type != nullptr) *type = videoType_;
    if (frameRate != nullptr) *frameRate = frameRate_;
    if (config != nullptr) config->CopyFrom(&video_);
    return KelixResult::kOk;
}

std::int32_t LAVFDEMULTIPLEXER::GetAudio(std::int32_t* type, std::int32_t* sampleRate,
                                         ICodecAudioConfig* config) {
    if (type != nullptr) *type = audioType_;
    if (sampleRate != nullptr) *sampleRate = sampleRate_;
    if (config != nullptr && !config->CopyFrom(&audio_, nullptr))
        return KelixResult::kGenericFailed;
    return KelixResult::kOk;
}

std::int32_t LAVFDEMULTIPLEXER::GetSmpte(std::int32_t* type, ICodecSmpteConfig* config) {
    if (type != nullptr) *type = smpteType_;
    if (config != nullptr && !config->CopyFrom(&smpte_)) return KelixResult::kGenericFailed;
    return KelixResult::kOk;
}

std::int32_t LAVFDEMULTIPLEXER::GetExtra(std::int32_t* type) {
    if (type != nullptr) *type = 0;
    return KelixResult::kOk;
}

int LAVFDEMULTIPLEXER::Interrupted(void* self) {
    return static_cast<LAVFDEMULTIPLEXER*>(self)->stop_.load() ? 1 : 0;
}

void LAVFDEMULTIPLEXER::Run(void* self) {
    static_cast<LAVFDEMULTIPLEXER*>(self)->Fill();
}

void LAVFDEMULTIPLEXER::Fill() {
    AVPacket* packet = av_packet_alloc();
    bool going = packet != nullptr;
    if (!going) SetError(KelixResult::kGenericFailed);
    std::int64_t pictures = 0;
    const int pace = testplugins::ReadPaceMilliseconds();
    while (going && !stop_) {
        if (pace > 0) ::usleep(static_cast<useconds_t>(pace) * 1000);
        const int read = NextPacket(packet);
        if (read == AVERROR_EOF) break;
        if (read < 0) {
            // A read Close interrupted is no failure of the input.
            if (!stop_) SetError(KelixResult::kSocketRecvFailed);
            going = false;
            break;
        }
        // libavformat flags a packet whose bytes the file ends before: the input is cut
        // short, and the part that is there is no whole picture or sound.
        if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
            SetError(KelixResult::kSocketEndOfFileInRecv);
            av_packet_unref(packet);
            going = false;
            break;
        }
        if (packet->stream_index == videoStream_) ++pictures;
        going = Deliver(packet);
        av_packet_unref(packet);
    }
    // The access units the filter still holds.
    if (going && !stop_ && annexB_ != nullptr) going = DeliverVideo(nullptr);
    // A clean end before the pictures the file declares: it was cut short.
    if (going && !stop_ && pictures < DeclaredPictures())
        SetError(KelixResult::kSocketEndOfFileInRecv);
    av_packet_free(&packet);
    pair_->Stop();
}

std::int64_t LAVFDEMULTIPLEXER::DeclaredPictures() const {
    if (videoStream_ < 0) return 0;
    const AVStream* stream = format_->streams[videoStream_];
    if (stream->nb_frames > 0) return stream->nb_frames;
    // A duration the container states (not one estimated from the times read or the bit
    // rate), in whole frames.
    if (format_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM ||
        stream->duration <= 0 || frameNumerator_ <= 0)
        return 0;
    return av_rescale_q_rnd(
        stream->duration, stream->time_base,
        AVRational{static_cast<int>(frameNumerator_), static_cast<int>(frameDenominator_)},
        AV_ROUND_DOWN);
}

std::int64_t LAVFDEMULTIPLEXER::ToTicks(std::int64_t value, int stream) const {
    const AVStream* video = videoStream_ >= 0 ? format_->streams[videoStream_] : nullptr;
    std::int64_t origin = video != nullptr && video->start_time != AV_NOPTS_VALUE
                              ? av_rescale_q(video->start_time, video->time_base,
                                             AVRational{1, static_cast<int>(kTicksPerSecond)})
                              : 0;
    return av_rescale_q(value, format_->streams[stream]->time_base,
                        AVRational{1, static_cast<int>(kTicksPerSecond)}) -
           origin;
}

bool LAVFDEMULTIPLEXER::Deliver(AVPacket* packet) {
    if (packet->stream_index == videoStream_) {
        if (annexB_ != nullptr) return DeliverVideo(packet);
        return true;
    }
    for (const AudioStream& audio : audioStreams_) {
        if (audio.stream != packet->stream_index) continue;
        const AVCodecParameters* codec = format_->streams[audio.stream]->codecpar;
        const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const std::int64_t start = ToTicks(pts, audio.stream);
        const std::int64_t end = ToTicks(pts + packet->duration, audio.stream) - 1;
        if (audioType_ != CODEC::AUDIOTYPE_AAC ||
            (packet->size >= 2 && packet->data[0] == 0xFF && (packet->data[1] & 0xF0) == 0xF0))
            return Push(2, audio.index, start, end, packet->data, packet->size, nullptr, 0);
        std::uint8_t header[7];
        if (!AdtsHeader(codec->extradata, codec->extradata_size, packet->size, header)) {
            SetError(KelixResult::kGenericFailed);
            return false;
        }
        return Push(2, audio.index, start, end, header, 7, packet->data, packet->size);
    }
    return true;
}

bool LAVFDEMULTIPLEXER::DeliverVideo(AVPacket* packet) {
    if (av_bsf_send_packet(annexB_, packet) < 0) {
        SetError(KelixResult::kGenericFailed);
        return false;
    }
    AVPacket* out = av_packet_alloc();
    if (out == nullptr) return false;
    bool going = true;
    while (going && av_bsf_receive_packet(annexB_, out) == 0) {
        const std::int64_t pts = out->pts != AV_NOPTS_VALUE ? out->pts : out->dts;
        // Each picture at its own time: a stream whose pictures do not keep
        // to the nominal rate (a phone's, with dropped frames) keeps its
        // gaps and spacing. The timecode goes with the picture's time and
        // counts the frame nearest to it.
        const std::int64_t start = ToTicks(pts, videoStream_);
        std::int64_t frame = 0, duration = 0;
        if (frameNumerator_ > 0) {
            const std::int64_t frameTicks = kTicksPerSecond * frameNumerator_;
            frame = (start * frameDenominator_ + (start >= 0 ? frameTicks / 2 : -frameTicks / 2)) /
                    frameTicks;
            duration = frameTicks / frameDenominator_;
        }
        if (out->duration > 0)
            duration = av_rescale_q(out->duration, format_->streams[videoStream_]->time_base,
                                    AVRational{1, static_cast<int>(kTicksPerSecond)});
        const std::int64_t end = start + std::max<std::int64_t>(duration, 1) - 1;
        going = DeliverTimecode(frame, start, end) &&
                Push(1, 0, start, end, out->data, out->size, nullptr, 0);
        av_packet_unref(out);
    }
    av_packet_free(&out);
    return going;
}

bool LAVFDEMULTIPLEXER::DeliverTimecode(std::int64_t frame, std::int64_t start, std::int64_t end) {
    if (smpteType_ == 0 || frame < 0) return true;
    const std::uint32_t day = 24u * 3600u * timecodeRate_;
    const auto count = static_cast<std::uint32_t>((timecodeBase_ + frame) % day);
    const unsigned frames = count % timecodeRate_;
    const unsigned seconds = count / timecodeRate_;
    const std::uint8_t bcd[4] = {Bcd(seconds / 3600), Bcd(seconds / 60 % 60), Bcd(seconds % 60),
                                 Bcd(frames)};
    return Push(3, 0, start, end, bcd, 4, nullptr, 0);
}

KELIX::TYPEDSAMPLE* LAVFDEMULTIPLEXER::TakeRecord() {
    // Records come back as the engine is done with them; waiting here polls,
    // so the pair's own time-out stays the engine's.
    for (;;) {
        if (stop_) return nullptr;
        if (KELIX::TYPEDSAMPLE* record = pair_->PopSecond()) return record;
        platform::SleepMilliseconds(1);
    }
}

bool LAVFDEMULTIPLEXER::Push(std::uint32_t type, std::uint32_t index, std::int64_t start,
                             std::int64_t end, const void* first, std::size_t firstLength,
                             const void* second, std::size_t secondLength) {
    KELIX::TYPEDSAMPLE* record = TakeRecord();
    if (record == nullptr) return false;
    record->Set(type, index, start, end, true);
    char* payload = record->body.payload.SetCount(firstLength + secondLength);
    if (payload == nullptr) {
        pair_->PushSecond(record);
        SetError(KelixResult::kGenericFailed);
        return false;
    }
    std::memcpy(payload, first, firstLength);
    if (secondLength > 0) std::memcpy(payload + firstLength, second, secondLength);
    pair_->PushFirst(record);
    return true;
}

}  // namespace lavfdemux
