// PNG through libpng. libpng reports errors by longjmp, so the functions that call it keep no
// object with a destructor in their own frame; everything they fill lives with the caller.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/codec.h"
#include "imaging/codec_formats.h"

namespace tv::codec {

namespace {

struct PngIo {
    ByteSource* src = nullptr;
    bool rgb = false;  // grey pictures widened to RGB
    std::vector<std::uint8_t>* sink = nullptr;
    std::vector<std::uint8_t> row;  // the stored layout, when it differs from the picture's
    char message[256] = {};
    bool out_of_memory = false;  // reported as such, whatever message says
};

// The library's allocations come here, so that a failure of its own is known for what it is
// whatever words it uses for it.
png_voidp allocate(png_structp png, png_alloc_size_t n) {
    void* p = std::malloc(n);
    if (p == nullptr)
        static_cast<PngIo*>(png_get_mem_ptr(png))->out_of_memory = true;
    return p;
}

void release(png_structp, png_voidp p) {
    std::free(p);
}

void on_error(png_structp png, png_const_charp msg) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->message, sizeof io->message, "PNG: %s", msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (io->src->read(out, n) != n)
        png_error(png, "data is truncated");
}

void write_bytes(png_structp png, png_bytep in, png_size_t n) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    try {
        io->sink->insert(io->sink->end(), in, in + n);
        return;
    } catch (const std::bad_alloc&) {
        io->out_of_memory = true;
    }
    // Outside the handler: the jump must not leave an exception half caught.
    png_error(png, "out of memory");
}

void flush_bytes(png_structp) {}

// Kept out of decode_into, whose frame must hold nothing with a destructor.
bool size_ok(PngIo& io, std::uint64_t w, std::uint64_t h, std::uint64_t channels,
             std::uint64_t stored_row) {
    std::string err = check_size("PNG", w, h, channels, stored_row);
    std::snprintf(io.message, sizeof io.message, "%s", err.c_str());
    return err.empty();
}

bool no_memory_for_picture(PngIo& io, png_structp png, png_infop info) {
    io.out_of_memory = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
}

// Returns false with io.message set on failure.
bool decode_into(PngIo& io, Picture& out) {
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning,
                                               &io, allocate, release);
    if (png == nullptr) {
        io.out_of_memory = true;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (io.message[0] == 0)
            io.out_of_memory = true;
        return false;
    }
    png_set_read_fn(png, &io, read_bytes);
    // Our own size check below bounds the memory; libpng's default of a million rows or columns
    // would refuse long, narrow pictures that fit easily.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);

    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool grey = (colour & PNG_COLOR_MASK_COLOR) == 0;
    const std::uint64_t stored_row = std::uint64_t{w} * 8;
    if (!size_ok(io, w, h, grey ? 1 : 3, stored_row)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    // Deflate expands at most 1032-fold, so a file too short to hold the claimed rows is
    // refused before the picture is allocated (interlaced pictures are allocated whole).
    const std::uint64_t raw = (std::uint64_t{w} * png_get_channels(png, info) * depth + 7) / 8 + 1;
    if (raw * h / 1032 > io.src->size()) {
        std::snprintf(io.message, sizeof io.message, "PNG: data is truncated");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    // Gamma and transparency chunks are not applied: the samples are taken as stored, and an
    // alpha channel is dropped.
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (grey && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16)
        png_set_scale_16(png);
    png_set_strip_alpha(png);
    // Grey rows wanted as RGB are widened in place after each row: the library's own row
    // buffers stay at one byte per pixel, which counts for very wide pictures.
    const bool widen = grey && io.rgb;
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t stored_channels = png_get_channels(png, info);
    const std::size_t channels = grey ? 1 : 3;

    out = begin_picture(w, h,
                        widen  ? PixelFormat::Rgb
                        : grey ? PixelFormat::Grey
                               : PixelFormat::Rgb);
    if (stored_channels != channels)
        io.row.resize(png_get_rowbytes(png, info));
    if (passes > 1) {
        // Interlaced passes revisit every row, so the picture is needed whole from the start.
        for (png_uint_32 y = 0; y < h; ++y)
            if (append_row(out) == nullptr)
                return no_memory_for_picture(io, png, info);
        if (stored_channels == channels) {
            for (int pass = 0; pass < passes; ++pass)
                for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, out.row(y), nullptr);
            if (widen)
                for (png_uint_32 y = 0; y < h; ++y) widen_grey_row(out.row(y), w);
            png_destroy_read_struct(&png, &info, nullptr);
            return true;
        }
        // Only if the library kept a channel it was asked to drop: read whole rows of the
        // stored layout, then keep the colour samples.
        std::vector<std::uint8_t>& all = io.row;
        all.resize(std::size_t{h} * png_get_rowbytes(png, info));
        const std::size_t rb = png_get_rowbytes(png, info);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, all.data() + y * rb, nullptr);
        for (png_uint_32 y = 0; y < h; ++y) {
            const std::uint8_t* s = all.data() + y * rb;
            std::uint8_t* d = out.row(y);
            for (png_uint_32 x = 0; x < w; ++x)
                for (std::size_t c = 0; c < channels; ++c)
                    d[x * channels + c] = s[x * stored_channels + c];
            if (widen)
                widen_grey_row(d, w);
        }
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    for (png_uint_32 y = 0; y < h; ++y) {
        std::uint8_t* d = append_row(out);
        if (d == nullptr)
            return no_memory_for_picture(io, png, info);
        if (stored_channels == channels) {
            png_read_row(png, d, nullptr);
        } else {
            png_read_row(png, io.row.data(), nullptr);
            const std::uint8_t* s = io.row.data();
            for (png_uint_32 x = 0; x < w; ++x)
                for (std::size_t c = 0; c < channels; ++c)
                    d[x * channels + c] = s[x * stored_channels + c];
        }
        if (widen)
            widen_grey_row(d, w);
    }
    // The rest of the file (trailing chunks) plays no part; a file cut after the pixels is fine.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool encode_into(PngIo& io, const Picture& p) {
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning,
                                                &io, allocate, release);
    if (png == nullptr) {
        io.out_of_memory = true;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (io.message[0] == 0)
            io.out_of_memory = true;
        return false;
    }
    png_set_write_fn(png, &io, write_bytes, flush_bytes);
    const int colour = p.format == PixelFormat::Grey  ? PNG_COLOR_TYPE_GRAY
                       : p.format == PixelFormat::Rgb ? PNG_COLOR_TYPE_RGB
                                                      : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, p.width, p.height, 8, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < p.height; ++y)
        png_write_row(png, const_cast<png_bytep>(p.row(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Expected<Picture> decode_png(ByteSource& src, bool rgb) {
    PngIo io;
    io.src = &src;
    io.rgb = rgb;
    Picture out;
    if (!decode_into(io, out))
        return io.out_of_memory ? out_of_memory() : Error{io.message};
    return out;
}

Expected<std::vector<std::uint8_t>> encode_png(const Picture& p) {
    std::vector<std::uint8_t> bytes;
    PngIo io;
    io.sink = &bytes;
    if (!encode_into(io, p))
        return io.out_of_memory ? out_of_memory() : Error{io.message};
    return bytes;
}

}  // namespace tv::codec
