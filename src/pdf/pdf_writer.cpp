#include "pdf/pdf_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "i18n.h"
#include "pdf/content_ops.h"
#include "pdf/page_image.h"
#include "pdf/security.h"
#include "text.h"

namespace tv {
namespace {

// What a worker makes of one page: the stream data as it goes into the file (encrypted in a
// protected file) and the values of the image dictionary.
struct EncodedPage {
    std::vector<std::uint8_t> image;
    std::string content;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool grey = false;
    float w_pt = 0.0f;
    float h_pt = 0.0f;
    std::optional<std::string> codec_error;
    std::optional<std::string> random_error;
};

std::string num(std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string num_signed(std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string num010(std::uint64_t v) {
    std::string s = num(v);
    return s.size() >= 10 ? s : std::string(10 - s.size(), '0') + s;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void encode_one(const PageSnapshot& snap, std::size_t index, int quality,
                const PdfSecurity* security, EncodedPage& out) {
    if (!snap.picture) {
        out.codec_error = "page has no picture";
        return;
    }
    const Picture& pic = *snap.picture;
    const std::vector<PixelBox> boxes = redaction_boxes(snap.annotations, pic.width, pic.height);
    auto jpeg = encode_page_jpeg(pic, boxes, quality);
    if (!jpeg) {
        out.codec_error = jpeg.error();
        return;
    }
    out.width = pic.width;
    out.height = pic.height;
    out.grey = jpeg->grey;
    std::tie(out.w_pt, out.h_pt) = page_size_pt(pic.width, pic.height, snap.dpi);
    // No text recogniser exists here, so the word layer is always empty.
    std::string ops = ocr_text_ops({}, out.w_pt, out.h_pt);
    ops += annotation_ops(snap.annotations, out.w_pt, out.h_pt);
    std::string content = page_content(out.w_pt, out.h_pt, ops);
    if (security == nullptr) {
        out.image = std::move(jpeg->bytes);
        out.content = std::move(content);
        return;
    }
    const auto obj = static_cast<std::uint32_t>(4 + 3 * index);
    auto enc_content = encrypt_object(security->file_key, obj + 1, bytes_of(content));
    if (!enc_content) {
        out.random_error = enc_content.error();
        return;
    }
    auto enc_image = encrypt_object(security->file_key, obj + 2, jpeg->bytes);
    if (!enc_image) {
        out.random_error = enc_image.error();
        return;
    }
    out.content.assign(enc_content->begin(), enc_content->end());
    out.image = std::move(*enc_image);
}

// Pages are encoded on a bounded pool; each worker holds one page's data at a time. After a
// codec failure on page k, pages beyond k are skipped: their outcome cannot change the result.
std::vector<EncodedPage> encode_pages(const std::vector<PageSnapshot>& pages, int quality,
                                      const PdfSecurity* security) {
    std::vector<EncodedPage> out(pages.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failed{std::numeric_limits<std::size_t>::max()};
    const auto work = [&] {
        while (true) {
            const std::size_t i = next.fetch_add(1);
            if (i >= pages.size() || i > first_failed.load()) {
                return;
            }
            // An exception must not leave a pool thread: it would end the whole program.
            try {
                encode_one(pages[i], i, quality, security, out[i]);
            } catch (const std::bad_alloc&) {
                out[i].codec_error = "not enough memory to encode the page";
            }
            if (out[i].codec_error) {
                std::size_t seen = first_failed.load();
                while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::min(cores, pages.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < count; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers; this thread still does the rest
        }
    }
    work();
    for (auto& t : threads) {
        t.join();
    }
    return out;
}

// The file as a list of pieces: short texts made here and the large stream buffers by
// reference, so the JPEG data is not copied into a second buffer.
class FileBuilder {
public:
    void text(std::string_view s) {
        if (pieces_.empty() || pieces_.back().big != nullptr) {
            pieces_.push_back({});
        }
        pieces_.back().small.append(s);
        size_ += s.size();
    }
    void data(const std::vector<std::uint8_t>& b) {
        pieces_.push_back({{}, &b});
        size_ += b.size();
    }
    std::uint64_t size() const { return size_; }

    struct Piece {
        std::string small;
        const std::vector<std::uint8_t>* big = nullptr;
    };
    const std::vector<Piece>& pieces() const { return pieces_; }

private:
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
};

std::string errno_text(int err) {
    return std::strerror(err);
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n, int& err) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Writes next to the target, flushes and renames, so a reader or a crash never sees half a PDF
// in place of the old one.
std::optional<std::string> write_file_replacing(const std::filesystem::path& path,
                                                const FileBuilder& file) {
    const std::filesystem::path dir =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string base = path.filename().string();
    int fd = -1;
    std::filesystem::path tmp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::array<std::uint8_t, 6> r{};
        if (random_bytes(r)) {
            r = {static_cast<std::uint8_t>(attempt),
                 static_cast<std::uint8_t>(getpid()),
                 0,
                 0,
                 0,
                 0};
        }
        tmp = dir / ("." + base + "." + hex_lower(r) + ".tmp");
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return errno_text(errno);
        }
    }
    if (fd < 0) {
        return errno_text(EEXIST);
    }
    int err = 0;
    bool ok = true;
    for (const auto& piece : file.pieces()) {
        ok = piece.big != nullptr
                 ? write_all(fd, piece.big->data(), piece.big->size(), err)
                 : write_all(fd, reinterpret_cast<const std::uint8_t*>(piece.small.data()),
                             piece.small.size(), err);
        if (!ok) {
            break;
        }
    }
    if (ok) {
        // A replaced file keeps its permissions; a new one gets the umask's.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::fchmod(fd, st.st_mode & 0777);
        }
        if (::fsync(fd) != 0) {
            ok = false;
            err = errno;
        }
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return errno_text(err);
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return std::nullopt;
}

std::string literal_title(std::string_view title) {
    std::string out;
    for (const char c : title) {
        if (c < 0x20 || c > 0x7E) {
            continue;  // also every byte of a non-ASCII character
        }
        if (c == '(' || c == ')' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::pair<float, float> page_size_pt(std::uint32_t width, std::uint32_t height, float dpi) {
    const float d = dpi >= 1.0f ? dpi : 1.0f;
    return {static_cast<float>(width) / d * 72.0f, static_cast<float>(height) / d * 72.0f};
}

std::string pdf_title(const std::filesystem::path& path) {
    const std::string& s = path.native();
    std::string_view last;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t end = s.find('/', pos);
        if (end == std::string::npos) {
            end = s.size();
        }
        const std::string_view comp(s.data() + pos, end - pos);
        if (!comp.empty() && comp != ".") {
            last = comp;
        }
        pos = end + 1;
    }
    if (last.empty() || last == "..") {
        return {};
    }
    const std::size_t dot = last.rfind('.');
    const std::string_view stem =
        (dot == std::string_view::npos || dot == 0) ? last : last.substr(0, dot);
    return utf8_lossy(stem);
}

Expected<std::optional<std::string>> write_pdf(const std::vector<PageSnapshot>& pages,
                                               std::uint8_t quality,
                                               const std::optional<std::string>& ocr_locale,
                                               const std::optional<std::string>& password,
                                               const std::filesystem::path& path) {
    const bool protect = password.has_value() && !password->empty();
    std::optional<PdfSecurity> security;
    std::optional<std::string> security_error;
    if (protect) {
        auto sec = compute_security(*password);
        if (sec) {
            security = *sec;
        } else {
            security_error = sec.error();
        }
    }

    const std::vector<EncodedPage> encoded =
        encode_pages(pages, quality, security ? &*security : nullptr);
    // Codec failures come first, in page order, as if every page were encoded before anything
    // was encrypted.
    for (const auto& e : encoded) {
        if (e.codec_error) {
            return Error{*e.codec_error};
        }
    }
    if (security_error) {
        return Error{*security_error};
    }

    std::optional<std::string> note;
    if (ocr_locale) {
        note = std::string(tr("Texterkennung gibt es nur unter Windows."));
    }
    const std::string title = pdf_title(path);
    const std::size_t n = pages.size();

    std::string info;
    if (security) {
        constexpr std::string_view PRODUCER = "Tevrin Velmora";
        std::string hex[3];
        const std::string_view values[3] = {title, PRODUCER, PRODUCER};
        for (int i = 0; i < 3; ++i) {
            auto enc = encrypt_object(security->file_key, 3, bytes_of(values[i]));
            if (!enc) {
                return Error{enc.error()};
            }
            hex[i] = hex_lower(*enc);
        }
        info = "<< /Title <" + hex[0] + "> /Producer <" + hex[1] + "> /Creator <" + hex[2] +
               "> >>\nendobj\n";
    } else {
        info = "<< /Title (" + literal_title(title) +
               ") /Producer (Tevrin Velmora) /Creator (Tevrin Velmora) >>\nendobj\n";
    }
    for (const auto& e : encoded) {
        if (e.random_error) {
            return Error{*e.random_error};
        }
    }

    FileBuilder file;
    std::vector<std::uint64_t> offsets;
    const auto open_obj = [&](std::size_t number) {
        offsets.push_back(file.size());
        file.text(num(number) + " 0 obj\n");
    };
    file.text(std::string_view("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15));
    open_obj(1);
    file.text("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    open_obj(2);
    std::string kids;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            kids += ' ';
        }
        kids += num(4 + 3 * i) + " 0 R";
    }
    file.text("<< /Type /Pages /Count " + num(n) + " /Kids [" + kids + "] >>\nendobj\n");
    open_obj(3);
    file.text(info);

    for (std::size_t i = 0; i < n; ++i) {
        const EncodedPage& e = encoded[i];
        open_obj(4 + 3 * i);
        file.text("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + format_fixed(e.w_pt, 2) + " " +
                  format_fixed(e.h_pt, 2) + "] /Resources << /XObject << /Im0 " + num(6 + 3 * i) +
                  " 0 R >> /ExtGState << /GSh << /ca 0.35 /CA 0.35 >> >> /Font << /F1 << /Type "
                  "/Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> "
                  ">> /Contents " +
                  num(5 + 3 * i) + " 0 R >>\nendobj\n");
        open_obj(5 + 3 * i);
        file.text("<< /Length " + num(e.content.size()) + " >>\nstream\n");
        file.text(e.content);
        // Plain content ends with a line feed already; ciphertext needs one before endstream.
        file.text(security ? "\nendstream\nendobj\n" : "endstream\nendobj\n");
        open_obj(6 + 3 * i);
        file.text("<< /Type /XObject /Subtype /Image /Width " + num(e.width) + " /Height " +
                  num(e.height) + " /ColorSpace " + (e.grey ? "/DeviceGray" : "/DeviceRGB") +
                  " /BitsPerComponent 8 /Filter /DCTDecode /Length " + num(e.image.size()) +
                  " >>\nstream\n");
        file.data(e.image);
        file.text("\nendstream\nendobj\n");
    }
    if (security) {
        open_obj(4 + 3 * n);
        file.text(
            "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /AuthEvent /DocOpen "
            "/CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF /O <" +
            hex_lower(security->o) + "> /U <" + hex_lower(security->u) + "> /P " +
            num_signed(PERMISSIONS) + " >>\nendobj\n");
    }
    const std::uint64_t xref_at = file.size();
    const std::size_t objects = offsets.size();
    std::string xref = "xref\n0 " + num(objects + 1) + "\n0000000000 65535 f \n";
    for (const std::uint64_t off : offsets) {
        xref += num010(off) + " 00000 n \n";
    }
    file.text(xref);
    std::string extra;
    if (security) {
        const std::string id = hex_lower(security->document_id);
        extra = " /Encrypt " + num(4 + 3 * n) + " 0 R /ID [<" + id + "> <" + id + ">]";
    }
    file.text("trailer\n<< /Size " + num(objects + 1) + " /Root 1 0 R /Info 3 0 R" + extra +
              " >>\nstartxref\n" + num(xref_at) + "\n%%EOF\n");

    if (auto err = write_file_replacing(path, file)) {
        return Error{*err};
    }
    return note;
}

}  // namespace tv
