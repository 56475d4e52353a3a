// JPEG through libjpeg(-turbo). The library reports errors by longjmp, so the functions that
// call it keep no object with a destructor in their own frame; everything they fill lives with
// the caller.
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "imaging/codec.h"
#include "imaging/codec_formats.h"

namespace tv::codec {

namespace {

// As much as the library's own file reader takes at a time.
constexpr std::size_t JPEG_INPUT_PIECE = 4096;

struct JpegIo {
    jpeg_error_mgr err{};
    jpeg_source_mgr src{};
    std::jmp_buf jump{};
    ByteSource* source = nullptr;
    bool rgb = false;                 // grey pictures widened to RGB
    std::vector<std::uint8_t> input;  // the piece of the file the library reads from
    jpeg_destination_mgr dest{};
    // The written file. Our own buffer rather than the library's memory destination, which frees
    // and replaces its buffer as it grows: after a failure its first pointer is no longer ours
    // to free, and the latest buffer is nobody's.
    std::vector<std::uint8_t>* encoded = nullptr;
    std::vector<std::uint8_t> row;
    char message[JMSG_LENGTH_MAX + 16] = {};
    bool out_of_memory = false;  // reported as such, whatever message says
};

JpegIo* io_of(j_common_ptr cinfo) {
    return static_cast<JpegIo*>(cinfo->client_data);
}

[[noreturn]] void fail(j_common_ptr cinfo, const char* text) {
    JpegIo* io = io_of(cinfo);
    std::snprintf(io->message, sizeof io->message, "JPEG: %s", text);
    std::longjmp(io->jump, 1);
}

[[noreturn]] void fail_out_of_memory(j_common_ptr cinfo) {
    io_of(cinfo)->out_of_memory = true;
    fail(cinfo, "out of memory");
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
    if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY)
        fail_out_of_memory(cinfo);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    fail(cinfo, text);
}

// Warnings are not printed. Most are harmless (stray bytes between segments) and are let pass;
// a scan whose coded data stops early would otherwise come back as a flat grey picture.
void on_output(j_common_ptr) {}

void on_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER)
        on_error(cinfo);
}

void src_init(j_decompress_ptr) {}
void src_term(j_decompress_ptr) {}

// Running out of data means the file is cut short. The library would otherwise make up an end
// marker and hand out grey rows as if nothing happened.
boolean src_fill(j_decompress_ptr cinfo) {
    JpegIo* io = io_of(reinterpret_cast<j_common_ptr>(cinfo));
    const std::size_t n =
        io->input.empty() ? 0 : io->source->read(io->input.data(), io->input.size());
    if (n == 0)
        fail(reinterpret_cast<j_common_ptr>(cinfo), "data is truncated");
    cinfo->src->next_input_byte = io->input.data();
    cinfo->src->bytes_in_buffer = n;
    return TRUE;
}

void src_skip(j_decompress_ptr cinfo, long n) {
    if (n <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    const auto want = static_cast<unsigned long>(n);
    if (want <= src->bytes_in_buffer) {
        src->next_input_byte += want;
        src->bytes_in_buffer -= want;
        return;
    }
    JpegIo* io = io_of(reinterpret_cast<j_common_ptr>(cinfo));
    const std::uint64_t to = io->source->tell() + (want - src->bytes_in_buffer);
    if (to > io->source->size())
        fail(reinterpret_cast<j_common_ptr>(cinfo), "data is truncated");
    io->source->seek(to);
    src->next_input_byte += src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
}

// Never throws: the callers sit between calls of the library, whose state only
// jpeg_destroy_* cleans up.
bool resize(JpegIo& io, std::vector<std::uint8_t>& v, std::size_t n) {
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
        io.out_of_memory = true;
        return false;
    }
}

// The first `used` bytes are written; the rest of the grown buffer is handed to the library.
void grow_or_fail(j_compress_ptr cinfo, std::size_t used, std::size_t size) {
    JpegIo* io = io_of(reinterpret_cast<j_common_ptr>(cinfo));
    std::vector<std::uint8_t>& out = *io->encoded;
    if (!resize(*io, out, size))
        fail_out_of_memory(reinterpret_cast<j_common_ptr>(cinfo));
    io->dest.next_output_byte = out.data() + used;
    io->dest.free_in_buffer = out.size() - used;
}

// A first piece as large as the library's own memory destination takes; doubled when full.
void dest_init(j_compress_ptr cinfo) {
    io_of(reinterpret_cast<j_common_ptr>(cinfo))->encoded->clear();
    grow_or_fail(cinfo, 0, 4096);
}

// The library calls this with the whole buffer full, whatever free_in_buffer still says.
boolean dest_empty(j_compress_ptr cinfo) {
    const std::size_t used = io_of(reinterpret_cast<j_common_ptr>(cinfo))->encoded->size();
    grow_or_fail(cinfo, used, used * 2);
    return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
    JpegIo* io = io_of(reinterpret_cast<j_common_ptr>(cinfo));
    io->encoded->resize(io->encoded->size() - io->dest.free_in_buffer);
}

bool size_ok(JpegIo& io, std::uint64_t w, std::uint64_t h, std::uint64_t channels,
             std::uint64_t stored_row) {
    std::string err = check_size("JPEG", w, h, channels, stored_row);
    std::snprintf(io.message, sizeof io.message, "%s", err.c_str());
    return err.empty();
}

std::uint8_t mul255(unsigned a, unsigned b) {
    return static_cast<std::uint8_t>((a * b + 127) / 255);
}

bool decode_into(JpegIo& io, jpeg_decompress_struct& cinfo, Picture& out) {
    cinfo.client_data = &io;
    cinfo.err = jpeg_std_error(&io.err);
    io.err.error_exit = on_error;
    io.err.output_message = on_output;
    io.err.emit_message = on_message;
    if (setjmp(io.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    io.src.init_source = src_init;
    io.src.fill_input_buffer = src_fill;
    io.src.skip_input_data = src_skip;
    io.src.resync_to_restart = jpeg_resync_to_restart;
    io.src.term_source = src_term;
    // Bytes already in memory are handed over whole; a file is read in pieces.
    const std::span<const std::uint8_t> whole = io.source->whole();
    io.src.next_input_byte = whole.data();
    io.src.bytes_in_buffer = whole.size();
    if (!whole.empty())
        io.source->seek(whole.size());
    cinfo.src = &io.src;
    jpeg_read_header(&cinfo, TRUE);

    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool keep_grey = grey && !io.rgb;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const std::uint64_t stored_row = std::uint64_t{cinfo.image_width} * (cmyk ? 4 : 3);
    if (!size_ok(io, cinfo.image_width, cinfo.image_height, grey ? 1 : 3, stored_row)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = keep_grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    // Progressive files keep every coefficient in memory; bound that as well, so a header that
    // passes the picture limit cannot make the library take several times as much.
    cinfo.mem->max_memory_to_use = static_cast<long>(2 * MAX_PICTURE_BYTES);
    jpeg_start_decompress(&cinfo);

    const std::uint32_t w = cinfo.output_width;
    const std::uint32_t h = cinfo.output_height;
    out = begin_picture(w, h, keep_grey ? PixelFormat::Grey : PixelFormat::Rgb);
    if (cmyk && !resize(io, io.row, std::size_t{w} * 4))
        fail_out_of_memory(reinterpret_cast<j_common_ptr>(&cinfo));
    // Adobe applications write CMYK inverted (0 = full ink) and mark the file with their APP14
    // segment; that marker is the usual signal for the inversion.
    const bool inverted = cinfo.saw_Adobe_marker != 0;
    while (cinfo.output_scanline < h) {
        std::uint8_t* d = append_row(out);
        if (d == nullptr)
            fail_out_of_memory(reinterpret_cast<j_common_ptr>(&cinfo));
        if (!cmyk) {
            JSAMPROW rows[1] = {d};
            jpeg_read_scanlines(&cinfo, rows, 1);
            continue;
        }
        JSAMPROW rows[1] = {io.row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        const std::uint8_t* s = io.row.data();
        for (std::uint32_t x = 0; x < w; ++x, s += 4, d += 3) {
            unsigned c = s[0], m = s[1], y = s[2], k = s[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            d[0] = mul255(c, k);
            d[1] = mul255(m, k);
            d[2] = mul255(y, k);
        }
    }
    // Everything after the last row (the end marker, trailing bytes) plays no part.
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool encode_into(JpegIo& io, jpeg_compress_struct& cinfo, const Picture& p, int quality) {
    cinfo.client_data = &io;
    cinfo.err = jpeg_std_error(&io.err);
    io.err.error_exit = on_error;
    io.err.output_message = on_output;
    if (setjmp(io.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    io.dest.init_destination = dest_init;
    io.dest.empty_output_buffer = dest_empty;
    io.dest.term_destination = dest_term;
    cinfo.dest = &io.dest;
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    const bool grey = p.format == PixelFormat::Grey;
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (p.format == PixelFormat::Rgba && !resize(io, io.row, std::size_t{p.width} * 3))
        fail_out_of_memory(reinterpret_cast<j_common_ptr>(&cinfo));
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint8_t* s = p.row(cinfo.next_scanline);
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(s)};
        if (p.format == PixelFormat::Rgba) {
            std::uint8_t* d = io.row.data();
            for (std::uint32_t x = 0; x < p.width; ++x) {
                d[3 * x] = s[4 * x];
                d[3 * x + 1] = s[4 * x + 1];
                d[3 * x + 2] = s[4 * x + 2];
            }
            rows[0] = d;
        }
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

Expected<Picture> decode_jpeg(ByteSource& src, bool rgb) {
    JpegIo io;
    io.source = &src;
    io.rgb = rgb;
    if (src.whole().empty())
        io.input.resize(JPEG_INPUT_PIECE);
    jpeg_decompress_struct cinfo{};
    Picture out;
    if (!decode_into(io, cinfo, out))
        return io.out_of_memory ? out_of_memory() : Error{io.message};
    return out;
}

Expected<std::vector<std::uint8_t>> encode_jpeg(const Picture& p, int quality) {
    std::vector<std::uint8_t> bytes;
    JpegIo io;
    io.encoded = &bytes;
    jpeg_compress_struct cinfo{};
    if (!encode_into(io, cinfo, p, quality))
        return io.out_of_memory ? out_of_memory() : Error{io.message};
    return bytes;
}

}  // namespace tv::codec
