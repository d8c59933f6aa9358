/*
 * Carries the optional properties of a video stream between modules. Code that exchanges
 * configurations sees only the abstract interface, while VIDEOCONFIG supplies the storage, one
 * holder from value_templates.h per property. A setter hands its arguments to the holder and a
 * getter returns the holder's bool, so a reader tests that result before using the output
 * arguments. CopyFrom and MergeFrom take any implementation of the interface, which limits them to
 * what its getters expose.
 */
#pragma once

#include <cstdint>

#include "contract/codec_enums.h"
#include "contract/value_templates.h"
#include "framework/core/logx.h"

// One video stream as it passes through the framework. Every member may be
// undefined (the reader then applies its own default). Not reference counted:
// a receiver that keeps a configuration makes its own copy.
class ICodecVideoConfig {
public:
    // Public and virtual, so a configuration can be destroyed through an interface pointer
    // whatever class implements it.
    virtual ~ICodecVideoConfig() = default;

    // Also the first half of CopyFrom: without it, values the source leaves undefined would
    // survive from the earlier contents.
    virtual void Reset() = 0;
    // Reset, then take everything the source defines.
    virtual void CopyFrom(const ICodecVideoConfig* source) = 0;
    // Take what the source defines and this configuration does not.
    virtual void MergeFrom(const ICodecVideoConfig* source) = 0;

    // Width and height travel as one value, so there is no way to define one side and leave the
    // other undefined. A caller changing only the height reads the pair first and sets both.
    virtual void SetDimensions(std::int32_t width, std::int32_t height) = 0;
    virtual bool GetDimensions(std::int32_t& width, std::int32_t& height) const = 0;
    // Kept apart from the dimensions above: setting either pair leaves the other as it was, so
    // code that changes the picture size has to decide about both.
    virtual void SetMovieDimensions(std::int32_t width, std::int32_t height) = 0;
    virtual bool GetMovieDimensions(std::int32_t& width, std::int32_t& height) const = 0;
    // A CODEC::ROTATE value.
    virtual void SetRotation(std::uint32_t rotation) = 0;
    virtual bool GetRotation(std::uint32_t& rotation) const = 0;
    // The limit of 5000 belongs to the text form below. Numbers given here reach the holder
    // without a range check in VIDEOCONFIG.
    virtual void SetBox(std::int32_t first, std::int32_t second, std::int32_t third,
                        std::int32_t fourth) = 0;
    // Four decimal numbers (each at most 5000) separated by commas.
    virtual bool SetBoxText(const char* text) = 0;
    virtual bool GetBox(std::int32_t& first, std::int32_t& second, std::int32_t& third,
                        std::int32_t& fourth) const = 0;
    // A second, independent set of four numbers, without a text form of its own.
    virtual void SetBox2(std::int32_t first, std::int32_t second, std::int32_t third,
                         std::int32_t fourth) = 0;
    virtual bool GetBox2(std::int32_t& first, std::int32_t& second, std::int32_t& third,
                         std::int32_t& fourth) const = 0;
    // The parameters are 16 bits wide, so a larger integer is reduced modulo 65536 at the call,
    // before any code here sees it: 70000 arrives as 4464. Callers check the range beforehand.
    virtual void SetShortQuad1(std::uint16_t first, std::uint16_t second, std::uint16_t third,
                               std::uint16_t fourth) = 0;
    virtual bool GetShortQuad1(std::uint16_t& first, std::uint16_t& second, std::uint16_t& third,
                               std::uint16_t& fourth) const = 0;
    virtual void SetShortQuad2(std::uint16_t first, std::uint16_t second, std::uint16_t third,
                               std::uint16_t fourth) = 0;
    virtual bool GetShortQuad2(std::uint16_t& first, std::uint16_t& second, std::uint16_t& third,
                               std::uint16_t& fourth) const = 0;
    virtual void SetShortQuad3(std::uint16_t first, std::uint16_t second, std::uint16_t third,
                               std::uint16_t fourth) = 0;
    virtual bool GetShortQuad3(std::uint16_t& first, std::uint16_t& second, std::uint16_t& third,
                               std::uint16_t& fourth) const = 0;
    // The two parts are kept as integers and no quotient is formed, so nothing is lost to
    // rounding. VIDEOCONFIG does not test the second part for zero; a reader that divides does so
    // itself.
    virtual void SetRatio(std::int32_t first, std::int32_t second) = 0;
    // Two decimal numbers (each at most 5000) separated by a slash.
    virtual bool SetRatioText(const char* text) = 0;
    virtual bool GetRatio(std::int32_t& first, std::int32_t& second) const = 0;
    // Two integers rather than a quotient, so that a ratio such as 64:45 stays exact when a width
    // is multiplied by the first and divided by the second.
    virtual void SetPixelAspect(std::int32_t x, std::int32_t y) = 0;
    virtual bool GetPixelAspect(std::int32_t& x, std::int32_t& y) const = 0;
    // Held independently of the pixel aspect and the dimensions. No setter in VIDEOCONFIG derives
    // one from the others, so code that changes one keeps the rest consistent.
    virtual void SetImageAspect(std::int32_t x, std::int32_t y) = 0;
    virtual bool GetImageAspect(std::int32_t& x, std::int32_t& y) const = 0;
    virtual void SetPair(std::int32_t first, std::int32_t second) = 0;
    virtual bool GetPair(std::int32_t& first, std::int32_t& second) const = 0;
    virtual void SetInteger(std::int32_t value) = 0;
    virtual bool GetInteger(std::int32_t& value) const = 0;
    // As with the other flags, there are three states: true, false and undefined. Setting false is
    // a statement about the stream and differs from not calling the setter, since MergeFrom fills
    // only what is undefined.
    virtual void SetInterlaced(bool value) = 0;
    virtual bool GetInterlaced(bool& value) const = 0;
    virtual void SetFlag2(bool value) = 0;
    virtual bool GetFlag2(bool& value) const = 0;
    virtual void SetFlag3(bool value) = 0;
    virtual bool GetFlag3(bool& value) const = 0;
    virtual void SetFlag4(bool value) = 0;
    virtual bool GetFlag4(bool& value) const = 0;
    // Flag 5, where a source states it: its pictures hold full-range Y'CbCr (0 to 255 at
    // 8 bits; H.264's video_full_range_flag), or video range when false.
    virtual void SetFlag5(bool value) = 0;
    // An undefined result means that no range was stated, which a reader must not confuse with
    // false, the statement that the pictures are video range.
    virtual bool GetFlag5(bool& value) const = 0;
    // Bits per second.
    virtual void SetBitRate(std::int64_t value) = 0;
    // 64 bits wide because a rate above 2147483647 bits per second does not fit a signed 32-bit
    // integer. DefaultVideoBitRate in the exporter answers in kilobits, so its 8000 corresponds to
    // 8000000 here.
    virtual bool GetBitRate(std::int64_t& value) const = 0;
    virtual void SetGopSize(std::int32_t value) = 0;
    virtual bool GetGopSize(std::int32_t& value) const = 0;
    // A CODEC::GOPSTRUCTURE value.
    virtual void SetGopStructure(std::int32_t value) = 0;
    // Comes back as a plain integer, unlike the video type and colour standard, so the caller
    // converts it before comparing it with a scoped enumeration.
    virtual bool GetGopStructure(std::int32_t& value) const = 0;
    // Separate from the GOP size: setting this flag neither clears nor changes the size, and both
    // can be defined together.
    virtual void SetVariableGop(bool value) = 0;
    virtual bool GetVariableGop(bool& value) const = 0;
    // Does not alter the meaning or the value of the bit rate, which is held separately.
    virtual void SetVariableBitRate(bool value) = 0;
    virtual bool GetVariableBitRate(bool& value) const = 0;
    // Set on a synthetic video track: the HLS outputs then write no video
    // rendition for it.
    virtual void SetFlag6(bool value) = 0;
    virtual bool GetFlag6(bool& value) const = 0;
    // The job engine's frame origin, frame duration and frame count.
    virtual void SetUnsigned2(std::uint32_t value) = 0;
    virtual bool GetUnsigned2(std::uint32_t& value) const = 0;
    virtual void SetUnsigned3(std::uint32_t value) = 0;
    virtual bool GetUnsigned3(std::uint32_t& value) const = 0;
    virtual void SetUnsigned4(std::uint32_t value) = 0;
    virtual bool GetUnsigned4(std::uint32_t& value) const = 0;
    // Has its own holder and is not a wider view of the three 32-bit values above; setting it
    // leaves them alone.
    virtual void SetUnsigned64(std::uint64_t value) = 0;
    virtual bool GetUnsigned64(std::uint64_t& value) const = 0;
    // The coded stream's decoder configuration.
    virtual bool SetCodecConfig(const void* data, std::uint64_t length) = 0;
    // Hands out a pointer instead of filling a buffer of the caller's. A reader that needs the
    // bytes after the configuration changes or goes away copies them first.
    virtual bool GetCodecConfig(const void*& data, std::uint64_t& length) const = 0;
    // Like the codec configuration and the two text setters, this reports a bool, whereas the
    // other setters return nothing. Callers should look at it before relying on the stored bytes.
    virtual bool SetData2(const void* data, std::uint64_t length) = 0;
    virtual bool GetData2(const void*& data, std::uint64_t& length) const = 0;
    virtual void SetUnsignedQuad(std::uint32_t first, std::uint32_t second, std::uint32_t third,
                                 std::uint32_t fourth) = 0;
    virtual bool GetUnsignedQuad(std::uint32_t& first, std::uint32_t& second, std::uint32_t& third,
                                 std::uint32_t& fourth) const = 0;
    // Each half is a single byte, so an integer argument is reduced modulo 256 at the call: 300
    // arrives as 44.
    virtual void SetBytePair(std::uint8_t first, std::uint8_t second) = 0;
    virtual bool GetBytePair(std::uint8_t& first, std::uint8_t& second) const = 0;
    // Typed with the enumeration, while IKelixVideoDecoder passes its video type as a 32-bit
    // integer, so values crossing between the two need a conversion.
    virtual void SetVideoType(CODEC::VIDEOTYPE value) = 0;
    virtual bool GetVideoType(CODEC::VIDEOTYPE& value) const = 0;
    // The stream carries the alpha matte of another video track.
    virtual void SetAlpha(bool value) = 0;
    virtual bool GetAlpha(bool& value) const = 0;
    // Says nothing about the sample range: full or video range is stated by flag 5, and the two
    // can be defined independently.
    virtual void SetColourStandard(CODEC::ColourStandard value) = 0;
    virtual bool GetColourStandard(CODEC::ColourStandard& value) const = 0;
};

namespace VIDCONFIG {

// The storing implementation. Its simple accessors forward to one holder each and keep no state
// between calls. A new property needs a setter and getter in the interface, their overrides, a
// holder, and handling in Reset and Take; if Take misses it, the value is lost whenever a
// configuration is copied through the interface.
class VIDEOCONFIG : public ICodecVideoConfig, public QXLibrary::QXLOGX {
public:
    // Relies on the holders' own default construction; no value is assigned here.
    VIDEOCONFIG() = default;
    // Copies holder by holder and includes the QXLOGX base. The constructor from a pointer reads
    // through the interface getters instead, so VIDEOCONFIG(x) and VIDEOCONFIG(&x) take different
    // routes.
    VIDEOCONFIG(const VIDEOCONFIG&) = default;
    VIDEOCONFIG& operator=(const VIDEOCONFIG&) = default;
    // Constructs, then CopyFrom(source): how a receiver keeps a configuration
    // that it was handed across a module boundary.
    explicit VIDEOCONFIG(const ICodecVideoConfig* source) { CopyFrom(source); }
    // The constructor is explicit, so the type is spelled out in the return. Under C++17 the
    // result is built directly in the caller's object, with no second copy.
    static VIDEOCONFIG ConstructFrom(const ICodecVideoConfig* source) {
        return VIDEOCONFIG(source);
    }
    ~VIDEOCONFIG() override = default;

    void Reset() override;
    // Afterwards the defined set is the source's alone. If this configuration holds a bit rate of
    // 5000000 and GOP size 12 and the source defines only GOP size 15, the result is GOP size 15
    // with no bit rate.
    void CopyFrom(const ICodecVideoConfig* source) override;
    // Values already here win. With the same example, GOP size 12 and bit rate 5000000 both stay;
    // a source that defined a rotation would add it.
    void MergeFrom(const ICodecVideoConfig* source) override;

    // No check for zero or negative sides takes place at this level, so readers that allocate or
    // divide by them validate first.
    void SetDimensions(std::int32_t width, std::int32_t height) override {
        dimensions_.Set(width, height);
    }
    bool GetDimensions(std::int32_t& width, std::int32_t& height) const override {
        return dimensions_.Get(width, height);
    }
    void SetMovieDimensions(std::int32_t width, std::int32_t height) override {
        movieDimensions_.Set(width, height);
    }
    bool GetMovieDimensions(std::int32_t& width, std::int32_t& height) const override {
        return movieDimensions_.Get(width, height);
    }
    void SetRotation(std::uint32_t rotation) override { rotation_.Set(rotation); }
    bool GetRotation(std::uint32_t& rotation) const override { return rotation_.Get(rotation); }
    void SetBox(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override {
        box_.Set(a, b, c, d);
    }
    bool SetBoxText(const char* text) override;
    bool GetBox(std::int32_t& a, std::int32_t& b, std::int32_t& c, std::int32_t& d) const override {
        return box_.Get(a, b, c, d);
    }
    void SetBox2(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override {
        box2_.Set(a, b, c, d);
    }
    bool GetBox2(std::int32_t& a, std::int32_t& b, std::int32_t& c,
                 std::int32_t& d) const override {
        return box2_.Get(a, b, c, d);
    }
    void SetShortQuad1(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                       std::uint16_t d) override {
        shortQuad1_.Set(a, b, c, d);
    }
    bool GetShortQuad1(std::uint16_t& a, std::uint16_t& b, std::uint16_t& c,
                       std::uint16_t& d) const override {
        return shortQuad1_.Get(a, b, c, d);
    }
    void SetShortQuad2(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                       std::uint16_t d) override {
        shortQuad2_.Set(a, b, c, d);
    }
    bool GetShortQuad2(std::uint16_t& a, std::uint16_t& b, std::uint16_t& c,
                       std::uint16_t& d) const override {
        return shortQuad2_.Get(a, b, c, d);
    }
    void SetShortQuad3(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                       std::uint16_t d) override {
        shortQuad3_.Set(a, b, c, d);
    }
    bool GetShortQuad3(std::uint16_t& a, std::uint16_t& b, std::uint16_t& c,
                       std::uint16_t& d) const override {
        return shortQuad3_.Get(a, b, c, d);
    }
    // The pair is handed on as given and not reduced here: 1920 and 1080 are not turned into 16
    // and 9. Comparing two ratios needs cross multiplication.
    void SetRatio(std::int32_t a, std::int32_t b) override { ratio_.Set(a, b); }
    bool SetRatioText(const char* text) override;
    bool GetRatio(std::int32_t& a, std::int32_t& b) const override { return ratio_.Get(a, b); }
    void SetPixelAspect(std::int32_t x, std::int32_t y) override { pixelAspect_.Set(x, y); }
    bool GetPixelAspect(std::int32_t& x, std::int32_t& y) const override {
        return pixelAspect_.Get(x, y);
    }
    void SetImageAspect(std::int32_t x, std::int32_t y) override { imageAspect_.Set(x, y); }
    bool GetImageAspect(std::int32_t& x, std::int32_t& y) const override {
        return imageAspect_.Get(x, y);
    }
    void SetPair(std::int32_t a, std::int32_t b) override { pair_.Set(a, b); }
    bool GetPair(std::int32_t& a, std::int32_t& b) const override { return pair_.Get(a, b); }
    void SetInteger(std::int32_t v) override { integer_.Set(v); }
    bool GetInteger(std::int32_t& v) const override { return integer_.Get(v); }
    void SetInterlaced(bool v) override { interlaced_.Set(v); }
    bool GetInterlaced(bool& v) const override { return interlaced_.Get(v); }
    void SetFlag2(bool v) override { flag2_.Set(v); }
    bool GetFlag2(bool& v) const override { return flag2_.Get(v); }
    void SetFlag3(bool v) override { flag3_.Set(v); }
    bool GetFlag3(bool& v) const override { return flag3_.Get(v); }
    void SetFlag4(bool v) override { flag4_.Set(v); }
    bool GetFlag4(bool& v) const override { return flag4_.Get(v); }
    void SetFlag5(bool v) override { flag5_.Set(v); }
    bool GetFlag5(bool& v) const override { return flag5_.Get(v); }
    void SetBitRate(std::int64_t v) override { bitRate_.Set(v); }
    bool GetBitRate(std::int64_t& v) const override { return bitRate_.Get(v); }
    void SetGopSize(std::int32_t v) override { gopSize_.Set(v); }
    bool GetGopSize(std::int32_t& v) const override { return gopSize_.Get(v); }
    void SetGopStructure(std::int32_t v) override { gopStructure_.Set(v); }
    bool GetGopStructure(std::int32_t& v) const override { return gopStructure_.Get(v); }
    void SetVariableGop(bool v) override { variableGop_.Set(v); }
    bool GetVariableGop(bool& v) const override { return variableGop_.Get(v); }
    void SetVariableBitRate(bool v) override { variableBitRate_.Set(v); }
    bool GetVariableBitRate(bool& v) const override { return variableBitRate_.Get(v); }
    void SetFlag6(bool v) override { flag6_.Set(v); }
    bool GetFlag6(bool& v) const override { return flag6_.Get(v); }
    void SetUnsigned2(std::uint32_t v) override { unsigned2_.Set(v); }
    bool GetUnsigned2(std::uint32_t& v) const override { return unsigned2_.Get(v); }
    void SetUnsigned3(std::uint32_t v) override { unsigned3_.Set(v); }
    bool GetUnsigned3(std::uint32_t& v) const override { return unsigned3_.Get(v); }
    void SetUnsigned4(std::uint32_t v) override { unsigned4_.Set(v); }
    bool GetUnsigned4(std::uint32_t& v) const override { return unsigned4_.Get(v); }
    void SetUnsigned64(std::uint64_t v) override { unsigned64_.Set(v); }
    bool GetUnsigned64(std::uint64_t& v) const override { return unsigned64_.Get(v); }
    // The holder's verdict goes back to the caller unchanged, so a failure to store is visible
    // only through this result.
    bool SetCodecConfig(const void* data, std::uint64_t length) override {
        return codecConfig_.Set(data, length);
    }
    bool GetCodecConfig(const void*& data, std::uint64_t& length) const override {
        return codecConfig_.Get(data, length);
    }
    bool SetData2(const void* data, std::uint64_t length) override {
        return data2_.Set(data, length);
    }
    bool GetData2(const void*& data, std::uint64_t& length) const override {
        return data2_.Get(data, length);
    }
    void SetUnsignedQuad(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                         std::uint32_t d) override {
        unsignedQuad_.Set(a, b, c, d);
    }
    bool GetUnsignedQuad(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                         std::uint32_t& d) const override {
        return unsignedQuad_.Get(a, b, c, d);
    }
    void SetBytePair(std::uint8_t a, std::uint8_t b) override { bytePair_.Set(a, b); }
    bool GetBytePair(std::uint8_t& a, std::uint8_t& b) const override {
        return bytePair_.Get(a, b);
    }
    void SetVideoType(CODEC::VIDEOTYPE v) override { videoType_.Set(v); }
    bool GetVideoType(CODEC::VIDEOTYPE& v) const override { return videoType_.Get(v); }
    void SetAlpha(bool v) override { alpha_.Set(v); }
    bool GetAlpha(bool& v) const override { return alpha_.Get(v); }
    void SetColourStandard(CODEC::ColourStandard v) override { colourStandard_.Set(v); }
    bool GetColourStandard(CODEC::ColourStandard& v) const override {
        return colourStandard_.Get(v);
    }

private:
    // Takes the source's defined members; with onlyUndefined, only where this
    // configuration has none.
    void Take(const ICodecVideoConfig& source, bool onlyUndefined);

    // One holder covers both numbers and has a single Get result for them, which is what keeps a
    // width from being defined without its height.
    CONFIG::VALUEDOUBLE<std::int32_t> dimensions_;
    CONFIG::VALUEDOUBLE<std::int32_t> movieDimensions_;
    CONFIG::VALUESINGLE<std::uint32_t> rotation_;
    // The element type matches the accessor's parameters. Changing it alone would stop Get from
    // binding its references, so interface, override and holder change together.
    CONFIG::VALUEQUADRUPLE<std::int32_t> box_;
    CONFIG::VALUEQUADRUPLE<std::int32_t> box2_;
    CONFIG::VALUEQUADRUPLE<std::uint16_t> shortQuad1_;
    CONFIG::VALUEQUADRUPLE<std::uint16_t> shortQuad2_;
    CONFIG::VALUEQUADRUPLE<std::uint16_t> shortQuad3_;
    CONFIG::VALUEDOUBLE<std::int32_t> ratio_;
    CONFIG::VALUEDOUBLE<std::int32_t> pixelAspect_;
    CONFIG::VALUEDOUBLE<std::int32_t> imageAspect_;
    CONFIG::VALUEDOUBLE<std::int32_t> pair_;
    // A single holder has its own defined state beside the value, so zero is an ordinary value and
    // not a marker for undefined.
    CONFIG::VALUESINGLE<std::int32_t> integer_;
    CONFIG::VALUESINGLE<bool> interlaced_;
    CONFIG::VALUESINGLE<bool> flag2_;
    CONFIG::VALUESINGLE<bool> flag3_;
    CONFIG::VALUESINGLE<bool> flag4_;
    CONFIG::VALUESINGLE<bool> flag5_;
    // Must stay as wide as the accessors, or rates past the 32-bit range would be cut on the way
    // in.
    CONFIG::VALUESINGLE<std::int64_t> bitRate_;
    CONFIG::VALUESINGLE<std::int32_t> gopSize_;
    CONFIG::VALUESINGLE<std::int32_t> gopStructure_;
    CONFIG::VALUESINGLE<bool> variableGop_;
    CONFIG::VALUESINGLE<bool> variableBitRate_;
    CONFIG::VALUESINGLE<bool> flag6_;
    CONFIG::VALUESINGLE<std::uint32_t> unsigned2_;
    CONFIG::VALUESINGLE<std::uint32_t> unsigned3_;
    CONFIG::VALUESINGLE<std::uint32_t> unsigned4_;
    CONFIG::VALUESINGLE<std::uint64_t> unsigned64_;
    // Raw bytes with an explicit length, so zero bytes inside the data are content and do not end
    // it.
    CONFIG::VALUEBYTEARRAY codecConfig_;
    CONFIG::VALUEBYTEARRAY data2_;
    CONFIG::VALUEQUADRUPLE<std::uint32_t> unsignedQuad_;
    CONFIG::VALUEDOUBLE<std::uint8_t> bytePair_;
    CONFIG::VALUESINGLE<CODEC::VIDEOTYPE> videoType_;
    CONFIG::VALUESINGLE<bool> alpha_;
    CONFIG::VALUESINGLE<CODEC::ColourStandard> colourStandard_;
};

}  // namespace VIDCONFIG

using VIDCONFIG::VIDEOCONFIG;
