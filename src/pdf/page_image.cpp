/*
 * Turns redaction annotations into pixel boxes and either burns them into a copy of a picture or
 * paints them black row by row while the JPEG codec consumes rows. The encoder writes into a
 * growing vector through a custom destination, and codec errors come back through setjmp/longjmp
 * into run_encoder, so no C++ exception crosses the C library. After encoding, the frame header
 * segment is moved ahead of the quantisation tables. Callers get the bytes plus a grey flag, or an
 * error text.
 */
#include "pdf/page_image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "base/i18n.h"

namespace tv {
namespace {

// Clamps a float to the uint32 range, truncating toward zero: 3.9 gives 3, -1 gives 0, and
// anything at or above 2^32 gives the maximum.
std::uint32_t saturate_u32(float v) {
    if (!(v > 0.0f)) {
        return 0;  // also NaN
    }
    if (v >= 4294967296.0f) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
}

// pub must stay the first member, since on_error casts the codec's error pointer back to the whole
// struct.
struct ErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Keeps the formatted message in the struct before jumping, because the jump abandons the codec
// call that failed.
[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Swallows warnings and trace output instead of printing them.
void on_output_message(j_common_ptr) {}

// Destination that grows a vector, so the buffer's owner is always clear, also after an error.
struct VectorDest {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
    std::size_t initial;
    bool out_of_memory;
};

// Catches bad_alloc here so the exception never unwinds through libjpeg frames; callers turn false
// into a codec error, which longjmps.
bool grow(VectorDest* d, std::size_t size) {
    try {
        d->out->resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        d->out_of_memory = true;
        return false;
    }
}

void dest_init(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
    if (!grow(d, d->initial)) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

// Called only when the whole buffer is full, so the current size equals the bytes written; with a
// 65536-byte start, the buffer grows to 131072, then 262144, and so on.
boolean dest_empty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
    const std::size_t used = d->out->size();
    if (!grow(d, used * 2)) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

// Cuts the vector down to the bytes written, dropping the unused tail of the last growth.
void dest_term(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// The scratch buffer holds this many rows, and each jpeg_write_scanlines call passes at most this
// many.
constexpr int ROWS_PER_BATCH = 16;

// Runs the codec; false with `message` filled when it refuses, empty when the memory ran out.
// Only trivially destructible locals live past the setjmp, since a longjmp skips destructors.
bool run_encoder(const Picture& pic, std::span<const PixelBox> boxes, int quality,
                 std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& scratch,
                 char* message) {
    jpeg_compress_struct cinfo;
    ErrorMgr err;
    VectorDest dest;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = on_output_message;
    err.message[0] = '\0';
    // Returns a second time, nonzero, when on_error jumps here; cinfo is destroyed on that path
    // too.
    if (setjmp(err.jump) != 0) {
        // The library's own words for it ("Insufficient memory (case 0)") are not the user's.
        if (err.pub.msg_code == JERR_OUT_OF_MEMORY) {
            err.message[0] = '\0';
        }
        // Copies the whole buffer; an empty first byte tells the caller to use its own memory
        // text.
        std::memcpy(message, err.message, JMSG_LENGTH_MAX);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);

    const std::size_t channels = pic.channels();
    dest.pub.init_destination = dest_init;
    dest.pub.empty_output_buffer = dest_empty;
    dest.pub.term_destination = dest_term;
    dest.out = &out;
    // About a tenth of the raw size is typical at the qualities used; the vector doubles beyond.
    dest.initial = std::max<std::size_t>(65536, pic.pixels.size() / 10);
    dest.out_of_memory = false;
    cinfo.dest = &dest.pub;

    cinfo.image_width = pic.width;
    cinfo.image_height = pic.height;
    switch (pic.format) {
        case PixelFormat::Grey:
            cinfo.input_components = 1;
            cinfo.in_color_space = JCS_GRAYSCALE;
            break;
        case PixelFormat::Rgb:
            cinfo.input_components = 3;
            cinfo.in_color_space = JCS_RGB;
            break;
        case PixelFormat::Rgba:
            // The codec drops alpha itself; the result equals converting to RGB first.
            cinfo.input_components = 4;
            cinfo.in_color_space = JCS_EXT_RGBA;
            break;
    }
    // Must follow setting in_color_space, since the defaults are chosen from it; the sampling
    // factors below then replace the default chroma subsampling with 4:4:4.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, /*force_baseline=*/TRUE);
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    // Standard Huffman tables, no arithmetic coding, JFIF 1.02 with density unit 0 (only the
    // aspect ratio, here 1:1) and no Adobe marker.
    cinfo.optimize_coding = FALSE;
    cinfo.arith_code = FALSE;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;
    // TRUE writes a complete set of tables into the file.
    jpeg_start_compress(&cinfo, TRUE);

    const std::size_t stride = pic.stride();
    JSAMPROW rows[ROWS_PER_BATCH];
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint32_t first = cinfo.next_scanline;
        const std::uint32_t count =
            std::min<std::uint32_t>(ROWS_PER_BATCH, cinfo.image_height - first);
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t y = first + k;
            const std::uint8_t* src = pic.row(y);
            // A row is copied into scratch at most once, even when several boxes cover it; rows
            // outside every box go to the codec straight from the picture.
            bool burned = false;
            for (const PixelBox& b : boxes) {
                if (y < b.y0 || y >= b.y1) {
                    continue;
                }
                std::uint8_t* dst = scratch.data() + k * stride;
                if (!burned) {
                    std::memcpy(dst, src, stride);
                    burned = true;
                }
                // For RGBA only the three colour bytes of each pixel are zeroed and alpha is left
                // as it is.
                if (channels == 4) {
                    for (std::uint32_t x = b.x0; x < b.x1; ++x) {
                        std::memset(dst + 4 * std::size_t{x}, 0, 3);
                    }
                } else {
                    // The boxed pixels are one contiguous run; for RGB with x0 = 2 and x1 = 5 that
                    // is bytes 6 to 14.
                    std::memset(dst + b.x0 * channels, 0, (b.x1 - b.x0) * channels);
                }
            }
            rows[k] = burned ? scratch.data() + k * stride : const_cast<std::uint8_t*>(src);
        }
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// The marker's two bytes plus the big-endian length field, which counts itself: FF DB 00 43 gives
// 2 + 67 = 69.
std::size_t segment_length(const std::vector<std::uint8_t>& b, std::size_t at) {
    return 2 + ((std::size_t{b[at + 2]} << 8) | b[at + 3]);
}

// The codec writes the quantisation tables before the frame header; our files carry the frame
// header first (SOI, APP0, SOF0, DQT, DHT, SOS). Swapping the two runs in place keeps the length.
void move_frame_header_before_tables(std::vector<std::uint8_t>& b) {
    // Starts after the two SOI bytes; an offset of 0 can therefore mean that no DQT has been seen.
    std::size_t at = 2;
    std::size_t dqt_begin = 0;
    std::size_t sof_begin = 0;
    // Stops at the end of the data or at any byte that does not begin a marker, leaving the buffer
    // untouched.
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const std::uint8_t marker = b[at + 1];
        const std::size_t len = segment_length(b, at);
        if (marker == 0xDB && dqt_begin == 0) {
            dqt_begin = at;
        } else if (marker == 0xC0) {
            sof_begin = at;
            if (dqt_begin != 0 && dqt_begin < sof_begin) {
                // Rotating the range from the first DQT to the end of SOF puts the SOF segment
                // first and shifts the tables after it, with no change in size.
                std::rotate(b.begin() + static_cast<std::ptrdiff_t>(dqt_begin),
                            b.begin() + static_cast<std::ptrdiff_t>(sof_begin),
                            b.begin() + static_cast<std::ptrdiff_t>(sof_begin + len));
            }
            // Reached at the first SOF, whether or not anything moved.
            return;
        } else if (marker == 0xDA) {
            // SOS without an earlier SOF: the scan data follows, so the walk ends there.
            return;
        }
        at += len;
    }
}

}  // namespace

PixelBox redaction_box(const Annotation& redaction, std::uint32_t width, std::uint32_t height) {
    // Fewer than two points collapse the box: no points give all zeros, and one point gives a box
    // of zero width that is empty unless it falls exactly on a pixel edge.
    float min_x = 0.0f, max_x = 0.0f, min_y = 0.0f, max_y = 0.0f;
    if (!redaction.points.empty()) {
        const Point a = redaction.points[0];
        const Point b = redaction.points.size() > 1 ? redaction.points[1] : a;
        min_x = std::min(a.x, b.x);
        max_x = std::max(a.x, b.x);
        min_y = std::min(a.y, b.y);
        max_y = std::max(a.y, b.y);
    }
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    PixelBox box;
    // Floor of the minimum and ceiling of the maximum take every partly covered pixel: on a 10×4
    // picture, x from 0.25 to 0.75 and y from 0.125 to 0.5 give x 2..8 and y 0..2.
    box.x0 = saturate_u32(std::max(std::floor(min_x * w), 0.0f));
    box.y0 = saturate_u32(std::max(std::floor(min_y * h), 0.0f));
    box.x1 = std::min(saturate_u32(std::ceil(max_x * w)), width);
    box.y1 = std::min(saturate_u32(std::ceil(max_y * h)), height);
    return box;
}

std::vector<PixelBox> redaction_boxes(const std::vector<Annotation>& annotations,
                                      std::uint32_t width, std::uint32_t height) {
    std::vector<PixelBox> boxes;
    for (const Annotation& a : annotations) {
        if (a.kind != AnnotationKind::Redact) {
            continue;
        }
        const PixelBox b = redaction_box(a, width, height);
        if (!b.empty()) {
            boxes.push_back(b);
        }
    }
    return boxes;
}

Picture burn_redactions(const Picture& picture, const std::vector<Annotation>& annotations) {
    const bool any = std::any_of(annotations.begin(), annotations.end(), [](const Annotation& a) {
        return a.kind == AnnotationKind::Redact;
    });
    // Pictures that are not RGBA are copied in their own format and zeroed in place; without
    // redactions the copy is returned untouched.
    if (!any || picture.format != PixelFormat::Rgba) {
        Picture copy = picture;
        if (any) {
            const std::size_t ch = copy.channels();
            for (const PixelBox& b : redaction_boxes(annotations, copy.width, copy.height)) {
                for (std::uint32_t y = b.y0; y < b.y1; ++y) {
                    std::memset(copy.row(y) + b.x0 * ch, 0, (b.x1 - b.x0) * ch);
                }
            }
        }
        return copy;
    }
    // RGBA with redactions becomes RGB by keeping the first three bytes of each four-byte pixel.
    Picture rgb = make_picture(picture.width, picture.height, PixelFormat::Rgb);
    // The pixel count is multiplied in size_t so a large width times height does not overflow 32
    // bits.
    const std::size_t n = std::size_t{picture.width} * picture.height;
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&rgb.pixels[3 * i], &picture.pixels[4 * i], 3);
    }
    for (const PixelBox& b : redaction_boxes(annotations, rgb.width, rgb.height)) {
        for (std::uint32_t y = b.y0; y < b.y1; ++y) {
            std::memset(rgb.row(y) + b.x0 * 3, 0, (b.x1 - b.x0) * 3);
        }
    }
    return rgb;
}

Expected<JpegImage> encode_page_jpeg(const Picture& picture, std::span<const PixelBox> boxes,
                                     int quality) {
    quality = std::clamp(quality, 1, 100);
    JpegImage img;
    img.grey = picture.format == PixelFormat::Grey;
    std::vector<std::uint8_t> scratch;
    // Scratch exists only when some row will be painted; an empty picture needs none, since the
    // codec rejects it.
    if (!boxes.empty() && !picture.empty()) {
        try {
            scratch.resize(picture.stride() * ROWS_PER_BATCH);
        } catch (const std::bad_alloc&) {
            return Error{std::string(memory_text())};
        }
    }
    // Checked before the codec reads any row, since run_encoder reads every row through pic.row.
    if (picture.pixels.size() < picture.stride() * picture.height) {
        return Error{"picture data is shorter than its size"};
    }
    char message[JMSG_LENGTH_MAX];
    if (!run_encoder(picture, boxes, quality, img.bytes, scratch, message)) {
        // An empty message means the memory ran out, so the program's own text is used instead of
        // the library's.
        return Error{message[0] != '\0' ? std::string(message) : std::string(memory_text())};
    }
    move_frame_header_before_tables(img.bytes);
    // The output buffer was sized for the worst case; all pages' JPEGs stay until the file is
    // written, so give the slack back.
    img.bytes.shrink_to_fit();
    return img;
}

}  // namespace tv
