/*
 * Compresses images of one size to JPEG with a single libjpeg compressor. Prepare builds the State
 * that holds the compressor, its error manager and an output buffer; Compress then runs one image
 * after another through it, and the destination callbacks hand the filled buffer to the caller's
 * sink. Library errors come back by longjmp, so Prepare and Compress each set their own jump point
 * before their first library call that can fail.
 */
#include "plugins/fmp4/web/jpeg_sheet_compressor.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

// libjpeg reports errors by calling error_exit, whose default ends the
// process; this one jumps back to the compression call instead.
struct ErrorManager {
    // Must stay the first member: the library keeps a pointer to base, which ReturnOnError casts
    // to the whole ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void ReturnOnError(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    // error_exit must not return to the library. The jump runs no destructors, so no object that
    // needs one may live in the frames it leaves.
    std::longjmp(errors->jump, 1);
}

// Warnings are not errors: keep the library's counting, print nothing.
void IgnoreMessage(j_common_ptr, int) {}

}  // namespace

// Kept on the heap at a fixed address, because info points at errors, at destination and, through
// client_data, at the State itself.
struct JPEGSHEETCOMPRESSOR::State {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    jpeg_destination_mgr destination{};
    std::vector<JOCTET> buffer;
    std::vector<JSAMPROW> rows;
    const Sink* sink = nullptr;
    std::int32_t sinkFailure = 0;
    std::string lastError;
    bool created = false;

    // After the first sink failure the library still compresses the image to its end, but later
    // blocks are dropped here. An empty block is not passed on either.
    void Deliver(std::size_t length) {
        if (sinkFailure < 0 || length == 0) return;
        const std::int32_t result = (*sink)(buffer.data(), length);
        if (result < 0) sinkFailure = result;
    }
};

namespace {

JPEGSHEETCOMPRESSOR::State* StateOf(j_compress_ptr info) {
    return static_cast<JPEGSHEETCOMPRESSOR::State*>(info->client_data);
}

void InitDestination(j_compress_ptr info) {
    auto* state = StateOf(info);
    info->dest->next_output_byte = state->buffer.data();
    info->dest->free_in_buffer = state->buffer.size();
}

// The buffer is full: all of it goes out, whatever free_in_buffer says.
boolean EmptyOutputBuffer(j_compress_ptr info) {
    auto* state = StateOf(info);
    state->Deliver(state->buffer.size());
    InitDestination(info);
    return TRUE;
}

// Called by jpeg_finish_compress for the last, partly filled buffer: of 131072 bytes with 131000
// still free, 72 go out.
void TermDestination(j_compress_ptr info) {
    auto* state = StateOf(info);
    state->Deliver(state->buffer.size() - info->dest->free_in_buffer);
}

}  // namespace

JPEGSHEETCOMPRESSOR::JPEGSHEETCOMPRESSOR() = default;

JPEGSHEETCOMPRESSOR::~JPEGSHEETCOMPRESSOR() {
    Release();
}

bool JPEGSHEETCOMPRESSOR::IsPrepared() const {
    return state_ != nullptr && state_->created;
}

const std::string& JPEGSHEETCOMPRESSOR::LastError() const {
    static const std::string none;
    return state_ != nullptr ? state_->lastError : none;
}

void JPEGSHEETCOMPRESSOR::Release() {
    if (state_ != nullptr && state_->created) jpeg_destroy_compress(&state_->info);
    state_.reset();
}

bool JPEGSHEETCOMPRESSOR::Prepare(std::uint32_t width, std::uint32_t height, int quality) {
    Release();
    static_assert(kLargestSide == JPEG_MAX_DIMENSION);
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return false;
    state_ = std::make_unique<State>();
    State* state = state_.get();
    state->buffer.resize(kOutputBufferSize);
    state->rows.resize(height);
    jpeg_compress_struct* info = &state->info;
    info->err = jpeg_std_error(&state->errors.base);
    state->errors.base.error_exit = &ReturnOnError;
    state->errors.base.emit_message = &IgnoreMessage;
    // After a failure the State is kept with created false, so IsPrepared says false while
    // LastError still has the message.
    if (setjmp(state->errors.jump) != 0) {
        state->lastError = state->errors.message;
        if (state->created) jpeg_destroy_compress(info);
        state->created = false;
        return false;
    }
    jpeg_create_compress(info);
    state->created = true;
    info->client_data = state;
    // The destination is attached after jpeg_create_compress, because creation clears that
    // pointer.
    state->destination.init_destination = &InitDestination;
    state->destination.empty_output_buffer = &EmptyOutputBuffer;
    state->destination.term_destination = &TermDestination;
    info->dest = &state->destination;
    info->image_width = width;
    info->image_height = height;
    info->input_components = 3;
    // jpeg_set_defaults chooses its settings by the input colour space, so this must be set before
    // it.
    info->in_color_space = JCS_YCbCr;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, TRUE);
    return true;
}

std::int32_t JPEGSHEETCOMPRESSOR::Compress(const std::uint8_t* pixels, std::size_t stride,
                                           const Sink& sink) {
    if (!IsPrepared() || pixels == nullptr) return kLibraryFailed;
    State* state = state_.get();
    jpeg_compress_struct* info = &state->info;
    const JDIMENSION height = info->image_height;
    // The rows point into the caller's pixels without a copy. The library's row type lacks const,
    // but compression only reads them.
    for (JDIMENSION row = 0; row < height; ++row)
        state->rows[row] = const_cast<JSAMPROW>(pixels + row * stride);
    state->sink = &sink;
    state->sinkFailure = 0;
    state->lastError.clear();
    // Starting an image twice is an error the library itself raises; it
    // stands for any failure inside the library.
    const bool broken = breakNext_;
    // Cleared before the jump point, so the forced error hits one image only.
    breakNext_ = false;
    if (setjmp(state->errors.jump) != 0) {
        state->lastError = state->errors.message;
        // Puts the compressor back to idle with its settings kept, so the next Compress can start.
        // The unfinished block in the buffer is not delivered.
        jpeg_abort_compress(info);
        state->sink = nullptr;
        return kLibraryFailed;
    }
    jpeg_start_compress(info, TRUE);
    if (broken) jpeg_start_compress(info, TRUE);
    while (info->next_scanline < height)
        jpeg_write_scanlines(info, state->rows.data() + info->next_scanline,
                             height - info->next_scanline);
    jpeg_finish_compress(info);
    state->sink = nullptr;
    return state->sinkFailure;
}
