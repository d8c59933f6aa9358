/*
 * Declares a VITC decoder class over a sample type T. Callers obtain it from Create as an
 * ICodecVITCDecoder, work through that interface and end it with DeletingDestroy. Picture
 * geometry, remembered lines and the cell width are kept as members of the object.
 */
#pragma once

#include <cstdint>

#include "contract/vitc_decoder_interface.h"
#include "framework/core/logx.h"

template <typename T>
class VITCDECODER final : public ICodecVITCDecoder, public QXLibrary::QXLOGX {
public:
    static ICodecVITCDecoder* Create() { return new VITCDECODER<T>(); }

    /* Frees the object itself, so it fits only objects made by new, which the private constructor
       and Create ensure; the pointer is dead afterwards. */
    void DeletingDestroy() override { delete this; }
    bool Configure(std::int32_t width, std::int32_t height, std::int32_t stride,
                   std::int32_t step) override;
    std::int32_t Reset() override;
    const std::uint8_t* Decode(const void* picture) override;
    const std::uint8_t* GetNoTimecode() const override;

    std::int32_t CellWidth() const { return cellWidth_; }
    std::int32_t RememberedLines() const { return lineCount_; }

private:
    VITCDECODER() = default;

    int Sample(const T* line, std::int64_t index) const;
    bool FindEdges(const T* line, int* rising, int* falling) const;
    bool MeasureCellWidth(const T* line, int falling);
    bool DecodeLine(const T* line, int rising, int falling);
    const T* Line(const void* picture, int index) const;

    std::int32_t width_ = 0, height_ = 0, stride_ = 0, step_ = 0;
    bool fullWidth_ = false, halfWidth_ = false, lines625_ = false, lines525_ = false;
    std::int32_t subsampling_ = 0, nominalWidth_ = 0, linesSearched_ = 0;
    std::int32_t lines_[4] = {};
    std::int32_t lineCount_ = 0;
    std::int32_t cellWidth_ = 0;
    bool widthMeasured_ = false;
    bool configured_ = false;
    std::uint8_t result_[8] = {};
};

/* The larger member bodies are not in this header, so another T needs an explicit instantiation of
   its own. */
extern template class VITCDECODER<unsigned char>;
extern template class VITCDECODER<unsigned short>;
extern template class VITCDECODER<CODEC::PIXELxLE>;
