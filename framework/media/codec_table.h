#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/array.h"
#include "framework/core/logx.h"
#include "framework/core/stringbuffer.h"
#include "framework/core/xml_transaction.h"

// Which vendor's implementation the framework uses for each codec type and
// direction. Each list entry packs the codec type (an audio-type or video-type
// value) in its low 32 bits and the vendor in its high 32 bits; entries keep
// the order they were added in.
class KelixCodecTable {
public:
    KelixCodecTable() = default;
    virtual ~KelixCodecTable() = default;

    static constexpr std::uint64_t Pack(std::int32_t type, std::int32_t vendor) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(vendor)) << 32) |
               static_cast<std::uint32_t>(type);
    }
    static constexpr std::int32_t EntryType(std::uint64_t entry) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry));
    }
    static constexpr std::int32_t EntryVendor(std::uint64_t entry) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry >> 32));
    }

    // Four empty lists.
    void Construct();
    void Destroy();

    // Append (type, vendor); false for type 0 or when the list cannot grow.
    bool AddAudioDecoder(std::int32_t type, std::int32_t vendor);
    bool AddVideoDecoder(std::int32_t type, std::int32_t vendor);
    bool AddAudioEncoder(std::int32_t type, std::int32_t vendor);
    bool AddVideoEncoder(std::int32_t type, std::int32_t vendor);

    const VALUEARRAY& AudioDecoders() const { return audioDecoders_; }
    const VALUEARRAY& VideoDecoders() const { return videoDecoders_; }
    const VALUEARRAY& AudioEncoders() const { return audioEncoders_; }
    const VALUEARRAY& VideoEncoders() const { return videoEncoders_; }

private:
    static bool Add(VALUEARRAY& list, std::int32_t type, std::int32_t vendor);

    VALUEARRAY audioDecoders_;
    VALUEARRAY videoDecoders_;
    VALUEARRAY audioEncoders_;
    VALUEARRAY videoEncoders_;
};

// Reads a codec table file:
//   <codecs><codec><type>H264</type><media>video</media>
//          <format>encoder</format><vendor>Default</vendor></codec>...</codecs>
// Names are compared without regard to case. Each load appends.
class KelixCodecTableXML : public KelixCodecTable, public XMLHANDLER, public QXLibrary::QXLOGX {
public:
    KelixCodecTableXML() = default;
    ~KelixCodecTableXML() override = default;

    // 0; 0xB003005E for a null path or a file that cannot be read;
    // 0xB0100003 for malformed XML (nothing filed); 0xB0000001 for a record
    // that cannot be used (the records before it stay filed).
    std::int32_t Load(const char* path);

    std::int32_t OnError(std::int32_t code) override;
    std::int32_t OnElements(const char* rootPath, XMLPATHVALUE* const* entries,
                            std::size_t count) override;

private:
    // The fields of the record being read.
    struct Record {
        STRINGBUFFER type;
        STRINGBUFFER media;
        STRINGBUFFER format;
        STRINGBUFFER vendor;
    };
    bool FileRecord(Record& record);
};

// The job engine's built-in mapping rows. CODECDEFAULT: a codec type, its
// generic object id and the object ids for the vendors "Default", "Legacy",
// "Development" and "None". The four list constructors fix the "None" id at
// 190 (audio decoders), 191 (video decoders), 192 (audio encoders) and 193
// (video encoders).
struct CODECDEFAULT {
    struct AudioDecoderRow {};
    struct VideoDecoderRow {};
    struct AudioEncoderRow {};
    struct VideoEncoderRow {};

    std::int32_t type;
    std::int32_t genericId;
    std::int32_t defaultId;
    std::int32_t legacyId;
    std::int32_t developmentId;
    std::int32_t noneId;

    constexpr CODECDEFAULT(AudioDecoderRow, std::int32_t t, std::int32_t g, std::int32_t d,
                           std::int32_t l, std::int32_t v)
        : type(t), genericId(g), defaultId(d), legacyId(l), developmentId(v), noneId(190) {}
    constexpr CODECDEFAULT(VideoDecoderRow, std::int32_t t, std::int32_t g, std::int32_t d,
                           std::int32_t l, std::int32_t v)
        : type(t), genericId(g), defaultId(d), legacyId(l), developmentId(v), noneId(191) {}
    constexpr CODECDEFAULT(AudioEncoderRow, std::int32_t t, std::int32_t g, std::int32_t d,
                           std::int32_t l, std::int32_t v)
        : type(t), genericId(g), defaultId(d), legacyId(l), developmentId(v), noneId(192) {}
    constexpr CODECDEFAULT(VideoEncoderRow, std::int32_t t, std::int32_t g, std::int32_t d,
                           std::int32_t l, std::int32_t v)
        : type(t), genericId(g), defaultId(d), legacyId(l), developmentId(v), noneId(193) {}
    constexpr CODECDEFAULT(std::int32_t t, std::int32_t g, std::int32_t d, std::int32_t l,
                           std::int32_t v, std::int32_t n)
        : type(t), genericId(g), defaultId(d), legacyId(l), developmentId(v), noneId(n) {}
    constexpr CODECDEFAULT(const CODECDEFAULT& other, std::int32_t n)
        : type(other.type),
          genericId(other.genericId),
          defaultId(other.defaultId),
          legacyId(other.legacyId),
          developmentId(other.developmentId),
          noneId(n) {}
};

// A fallback mapping row for any other vendor: (vendor, generic id, object id).
struct CODECOVERRIDE {
    std::int32_t vendor;
    std::int32_t genericId;
    std::int32_t objectId;
};

// Name look-ups of the codec table file: the enumeration value whose name
// equals the text without regard to case; the first entry's value, 0, when
// none does.
std::int32_t LookupMediaTypeName(const char* name);
std::int32_t LookupVideoTypeName(const char* name);
std::int32_t LookupAudioTypeName(const char* name);
std::int32_t LookupVendorName(const char* name);
// ASCII case-insensitive equality; false when either is null.
bool EqualNoCase(const char* a, const char* b);
