// TIFF through libtiff, read from a ByteSource and written to memory through its client
// callbacks. Common 8-bit grey and RGB layouts are read row by row as stored; every other layout
// goes through the library's RGBA conversion.
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/shared_library.h"
#include "imaging/codec.h"
#include "imaging/codec_formats.h"

namespace tv::codec {

namespace {

// libtiff, with the compression libraries it pulls in, is opened at the first TIFF read or write
// rather than linked: a start of the program needs none of it. Its functions are called through
// this table, named without their "TIFF" prefix.
#define TV_TIFF_FUNCTIONS(X)            \
    X(ClientOpenExt)                    \
    X(Close)                            \
    X(DefaultStripSize)                 \
    X(Flush)                            \
    X(GetField)                         \
    X(GetFieldDefaulted)                \
    X(IsTiled)                          \
    X(OpenOptionsAlloc)                 \
    X(OpenOptionsFree)                  \
    X(OpenOptionsSetErrorHandlerExtR)   \
    X(OpenOptionsSetMaxSingleMemAlloc)  \
    X(OpenOptionsSetWarningHandlerExtR) \
    X(RGBAImageBegin)                   \
    X(RGBAImageEnd)                     \
    X(RGBAImageGet)                     \
    X(RGBAImageOK)                      \
    X(ReadScanline)                     \
    X(ScanlineSize)                     \
    X(ScanlineSize64)                   \
    X(SetField)                         \
    X(WriteScanline)

struct TiffFunctions {
#define TV_TIFF_POINTER(name) decltype(&::TIFF##name) name = nullptr;
    TV_TIFF_FUNCTIONS(TV_TIFF_POINTER)
#undef TV_TIFF_POINTER
};

// Null when libtiff cannot be opened; `why` then says why. Any thread may call it.
const TiffFunctions* load_tiff(std::string* why = nullptr) {
    static std::string error;
    static const TiffFunctions* const loaded = []() -> const TiffFunctions* {
        static TiffFunctions functions;
        const bool complete =
            load_functions("libtiff.so.6", /*global=*/false, error, [](FunctionResolver& resolve) {
#define TV_TIFF_RESOLVE(name) resolve("TIFF" #name, functions.name);
                TV_TIFF_FUNCTIONS(TV_TIFF_RESOLVE)
#undef TV_TIFF_RESOLVE
            });
        return complete ? &functions : nullptr;
    }();
    if (loaded == nullptr && why != nullptr) {
        *why = error;
    }
    return loaded;
}

// Only ever called once load_tiff has succeeded.
const TiffFunctions& tiff() {
    return *load_tiff();
}

Error unavailable(const std::string& why) {
    return Error{"TIFF: the TIFF library is not available (" + why + ")"};
}

// Reading goes to src, writing to sink; one of the two is set.
struct TiffMem {
    ByteSource* src = nullptr;
    std::vector<std::uint8_t>* sink = nullptr;
    std::uint64_t pos = 0;  // of the writer
    std::string error;
    bool out_of_memory = false;  // reported as such, whatever error says
};

// libtiff has no allocator of ours to tell a failed allocation; its texts for one do.
bool says_out_of_memory(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view words :
         {"out of memory", "not enough memory", "insufficient memory", "failed to allocate",
          "cannot allocate", "can't allocate", "unable to allocate", "no space for"}) {
        if (lower.find(words) != std::string::npos)
            return true;
    }
    return false;
}

TiffMem* mem_of(thandle_t h) {
    return static_cast<TiffMem*>(h);
}

std::uint64_t length(const TiffMem* m) {
    return m->sink ? m->sink->size() : m->src->size();
}

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    TiffMem* m = mem_of(h);
    if (m->sink || n <= 0)
        return 0;
    return static_cast<tmsize_t>(m->src->read(buf, static_cast<std::size_t>(n)));
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
    TiffMem* m = mem_of(h);
    if (!m->sink || n < 0)
        return 0;
    const std::uint64_t end = m->pos + static_cast<std::uint64_t>(n);
    if (end > m->sink->size()) {
        try {
            m->sink->resize(end);
        } catch (const std::bad_alloc&) {
            // A short write: the library gives up and reports it.
            m->out_of_memory = true;
            return 0;
        }
    }
    std::memcpy(m->sink->data() + m->pos, buf, static_cast<std::size_t>(n));
    m->pos = end;
    return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    TiffMem* m = mem_of(h);
    const std::uint64_t at = m->sink ? m->pos : m->src->tell();
    std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? at : length(m);
    if (off > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    if (m->sink)
        m->pos = base + off;
    else
        m->src->seek(base + off);
    return base + off;
}

int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return length(mem_of(h));
}
int mem_map(thandle_t, void**, toff_t*) {
    return 0;
}
void mem_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMem*>(user);
    if (m->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        m->error = std::string("TIFF: ") + text;
        if (says_out_of_memory(text))
            m->out_of_memory = true;
    }
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* t) const { tiff().Close(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr open_tiff(TiffMem& mem, const char* mode) {
    TIFFOpenOptions* opts = tiff().OpenOptionsAlloc();
    // No single buffer the library makes for us may exceed what a whole picture may hold.
    tiff().OpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(MAX_PICTURE_BYTES));
    tiff().OpenOptionsSetErrorHandlerExtR(opts, on_error, &mem);
    tiff().OpenOptionsSetWarningHandlerExtR(opts, on_warning, &mem);
    TIFF* t = tiff().ClientOpenExt("memory", mode, &mem, mem_read, mem_write, mem_seek, mem_close,
                                   mem_size, mem_map, mem_unmap, opts);
    tiff().OpenOptionsFree(opts);
    return TiffPtr(t);
}

Error failure(const TiffMem& mem, const char* fallback) {
    if (mem.out_of_memory)
        return out_of_memory();
    return Error{mem.error.empty() ? std::string("TIFF: ") + fallback : mem.error};
}

Error failure_of_rgba(const char* text) {
    if (says_out_of_memory(text))
        return out_of_memory();
    return Error{std::string("TIFF: ") + text};
}

// grey: the stored samples are grey (the first of each pixel); they are widened when the picture
// is RGB.
Expected<Picture> read_rows(TIFF* tif, TiffMem& mem, Picture out, std::uint16_t spp, bool grey) {
    const tmsize_t line = tiff().ScanlineSize(tif);
    const std::size_t c = out.channels();
    if (line <= 0 || static_cast<std::uint64_t>(line) < std::uint64_t{out.width} * spp)
        return failure(mem, "bad scanline size");
    std::vector<std::uint8_t> row(static_cast<std::size_t>(line));
    for (std::uint32_t y = 0; y < out.height; ++y) {
        if (tiff().ReadScanline(tif, row.data(), y, 0) < 0)
            return failure(mem, "cannot read the pixels");
        std::uint8_t* d = append_row(out);
        if (d == nullptr)
            return out_of_memory();
        if (grey && c == 3) {
            for (std::uint32_t x = 0; x < out.width; ++x)
                d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = row[std::size_t{x} * spp];
        } else if (spp == c) {
            std::memcpy(d, row.data(), out.stride());
        } else {
            for (std::uint32_t x = 0; x < out.width; ++x)
                for (std::size_t k = 0; k < c; ++k) d[x * c + k] = row[std::size_t{x} * spp + k];
        }
    }
    return out;
}

Expected<Picture> read_rgba(TIFF* tif, TiffMem& mem, Picture out) {
    char emsg[1024] = {};
    if (!tiff().RGBAImageOK(tif, emsg))
        return failure_of_rgba(emsg);
    TIFFRGBAImage img{};
    // Stop at the first damaged strip or tile instead of handing out a made-up picture.
    if (!tiff().RGBAImageBegin(&img, tif, /*stop_on_error=*/1, emsg))
        return failure_of_rgba(emsg);
    std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end(&img, tiff().RGBAImageEnd);
    // Rows as stored: the orientation tag is not applied.
    img.req_orientation = img.orientation;

    const std::uint32_t w = out.width;
    const std::uint32_t h = out.height;
    // Work in bands of whole strips or tiles; the library decodes a strip again for every band
    // that touches it.
    std::uint32_t unit = 0;
    if (tiff().IsTiled(tif))
        tiff().GetField(tif, TIFFTAG_TILELENGTH, &unit);
    else
        tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    unit = std::clamp<std::uint32_t>(unit, 1, h);
    const std::uint32_t want = std::max<std::uint32_t>(1, (16u << 20) / (4 * w));
    const std::uint32_t band = std::min(h, std::max(unit, want / unit * unit));
    // Huge single strips of unusual layouts would need a band as large as the picture, and in
    // four bytes per pixel; such files are refused rather than given several times the limit.
    if (std::uint64_t{w} * band * 4 > MAX_PICTURE_BYTES)
        return Error{"TIFF: strips or tiles too large to convert within the decoding limit"};
    // Left uninitialised: the library writes every pixel of a band it returns, and a file that
    // breaks off early then never touches most of a large band.
    std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow)
                                                std::uint32_t[std::size_t{w} * band]);
    if (!raster)
        return out_of_memory();
    const std::size_t c = out.channels();
    for (std::uint32_t r = 0; r < h; r += band) {
        const std::uint32_t n = std::min(band, h - r);
        img.row_offset = static_cast<int>(r);
        img.col_offset = 0;
        if (!tiff().RGBAImageGet(&img, raster.get(), w, n))
            return failure(mem, "cannot read the pixels");
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint8_t* d = append_row(out);
            if (d == nullptr)
                return out_of_memory();
            const std::uint32_t* s = raster.get() + std::size_t{i} * w;
            for (std::uint32_t x = 0; x < w; ++x) {
                if (c == 1) {
                    d[x] = static_cast<std::uint8_t>(TIFFGetR(s[x]));
                } else {
                    d[3 * x] = static_cast<std::uint8_t>(TIFFGetR(s[x]));
                    d[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(s[x]));
                    d[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetB(s[x]));
                }
            }
        }
    }
    return out;
}

}  // namespace

Expected<Picture> decode_tiff(ByteSource& src, bool rgb) {
    if (std::string why; load_tiff(&why) == nullptr)
        return unavailable(why);
    TiffMem mem;
    mem.src = &src;
    // "m": read through the callbacks, no memory mapping.
    TiffPtr tif = open_tiff(mem, "rm");
    if (!tif)
        return failure(mem, "cannot read the file");
    TIFF* t = tif.get();
    std::uint32_t w = 0, h = 0;
    if (!tiff().GetField(t, TIFFTAG_IMAGEWIDTH, &w) || !tiff().GetField(t, TIFFTAG_IMAGELENGTH, &h))
        return failure(mem, "picture size missing");
    std::uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = 0;
    tiff().GetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    tiff().GetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    tiff().GetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    tiff().GetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    const bool has_photometric = tiff().GetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    // Complaints about odd tags that the library got past are not why the pixels fail later.
    mem.error.clear();
    mem.out_of_memory = false;
    const bool grey = has_photometric ? (photometric == PHOTOMETRIC_MINISBLACK ||
                                         photometric == PHOTOMETRIC_MINISWHITE)
                                      : spp == 1;
    const std::uint64_t stored_row = tiff().ScanlineSize64(t);
    std::string err = check_size("TIFF", w, h, grey ? 1 : 3, stored_row);
    if (!err.empty())
        return Error{err};

    Picture out = begin_picture(w, h, grey && !rgb ? PixelFormat::Grey : PixelFormat::Rgb);
    const bool plain = !tiff().IsTiled(t) && bps == 8 && format == SAMPLEFORMAT_UINT &&
                       planar == PLANARCONFIG_CONTIG && has_photometric &&
                       ((photometric == PHOTOMETRIC_MINISBLACK && spp >= 1) ||
                        (photometric == PHOTOMETRIC_RGB && spp >= 3));
    Expected<Picture> r =
        plain ? read_rows(t, mem, std::move(out), spp, photometric == PHOTOMETRIC_MINISBLACK)
              : read_rgba(t, mem, std::move(out));
    return r;
}

Expected<std::vector<std::uint8_t>> encode_tiff(const Picture& p) {
    if (std::string why; load_tiff(&why) == nullptr)
        return unavailable(why);
    std::vector<std::uint8_t> bytes;
    TiffMem mem;
    mem.sink = &bytes;
    TiffPtr tif = open_tiff(mem, "w");
    if (!tif)
        return failure(mem, "cannot create the file");
    TIFF* t = tif.get();
    const auto spp = static_cast<std::uint16_t>(p.channels());
    tiff().SetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    tiff().SetField(t, TIFFTAG_IMAGELENGTH, p.height);
    tiff().SetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    tiff().SetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    tiff().SetField(t, TIFFTAG_PHOTOMETRIC,
                    p.format == PixelFormat::Grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    tiff().SetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tiff().SetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (p.format == PixelFormat::Rgba) {
        std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        tiff().SetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    tiff().SetField(t, TIFFTAG_ROWSPERSTRIP, tiff().DefaultStripSize(t, 0));
    for (std::uint32_t y = 0; y < p.height; ++y)
        if (tiff().WriteScanline(t, const_cast<std::uint8_t*>(p.row(y)), y, 0) < 0)
            return failure(mem, "cannot write the pixels");
    if (!tiff().Flush(t))
        return failure(mem, "cannot write the file");
    tif.reset();
    if (mem.out_of_memory || !mem.error.empty())
        return failure(mem, "cannot write the file");
    return bytes;
}

}  // namespace tv::codec
