#include "pdf/pdf_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <thread>

#include "base/i18n.h"
#include "base/text.h"
#include "files/safe_file.h"
#include "jobs/threads.h"
#include "pdf/content_ops.h"
#include "pdf/page_image.h"
#include "pdf/security.h"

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

void release_data(EncodedPage& e) {
    std::vector<std::uint8_t>().swap(e.image);
    std::string().swap(e.content);
}

PdfPoolProbe* g_probe = nullptr;

// Hands encoded pages to the file in page order as soon as every page before them is done, so
// the file is written while later pages are still being encoded. Whoever finishes the page the
// file waits for writes it and any finished pages after it; a written page's data is released.
// Once a page cannot be written (its own error or the file's), writing stops for good and later
// pages only keep their error. While `limit` encoded pages wait for the file, no encoder takes a
// new page: a slow page then holds up the pages after it instead of letting them pile up in
// memory. The page the file waits for was taken before any page that waits, by an encoder that
// is still at work, so the file always moves on.
class InOrderWriter {
public:
    using WriteFn = std::function<bool(EncodedPage&)>;

    InOrderWriter(std::vector<EncodedPage>& pages, bool enabled, std::size_t limit, WriteFn write)
        : pages_(pages),
          ready_(pages.size(), 0),
          limit_(std::max<std::size_t>(1, limit)),
          stopped_(!enabled),
          write_(std::move(write)) {}

    // Call before an encoder takes its next page; returns when fewer than `limit` encoded pages
    // wait for the file, or writing has stopped.
    void wait_for_room() {
        std::unique_lock lock(mutex_);
        const auto room = [&] { return stopped_ || waiting_ < limit_; };
        if (room()) {
            return;
        }
        if (g_probe != nullptr) {
            ++g_probe->blocked;
        }
        moved_.wait(lock, room);
        if (g_probe != nullptr) {
            --g_probe->blocked;
        }
    }

    // Call after page i is encoded (or failed), from the thread that encoded it.
    void done(std::size_t i) {
        std::unique_lock lock(mutex_);
        ready_[i] = 1;
        if (stopped_) {
            release_data(pages_[i]);
            return;
        }
        ++waiting_;
        if (g_probe != nullptr) {
            g_probe->most_waiting = std::max(g_probe->most_waiting.load(), waiting_);
            ++g_probe->encoded;
        }
        if (busy_) {
            return;  // the writer at work picks it up in turn
        }
        busy_ = true;
        while (!stopped_ && next_ < ready_.size() && ready_[next_] != 0) {
            const std::size_t k = next_;
            lock.unlock();
            const bool ok = write_(pages_[k]);
            lock.lock();
            if (ok) {
                release_data(pages_[k]);
                ++next_;
                --waiting_;
            } else {
                stopped_ = true;
            }
            moved_.notify_all();
        }
        if (stopped_) {
            for (std::size_t k = next_; k < ready_.size(); ++k) {
                if (ready_[k] != 0) {
                    release_data(pages_[k]);
                }
            }
        }
        busy_ = false;
    }

    // True when every page went into the file; read after the workers are joined.
    bool all_written() const { return !stopped_ && next_ == ready_.size(); }

private:
    std::vector<EncodedPage>& pages_;
    std::vector<char> ready_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable moved_;  // the file took a page, or writing stopped
    std::size_t next_ = 0;
    std::size_t waiting_ = 0;  // encoded pages the file has not taken yet
    bool busy_ = false;
    bool stopped_;
    WriteFn write_;
};

// The encoding threads, the calling one included: one per core, at most one per page.
std::size_t encoder_count(std::size_t pages) {
    std::size_t wanted = std::max(1u, std::thread::hardware_concurrency());
    if (g_probe != nullptr && g_probe->workers > 0) {
        wanted = g_probe->workers;
    }
    return std::max<std::size_t>(1, std::min(wanted, pages));
}

// Pages are encoded on a bounded pool that waits while as many encoded pages as there are workers
// wait for the file: each worker holds at most one page in the making, and fewer than twice as
// many encoded pages as there are workers wait for the file. After a codec failure on page k, pages
// beyond k are skipped: their outcome cannot change the result. Threads the system refuses are
// done without; the calling thread alone still encodes every page.
void encode_pages(const std::vector<PageSnapshot>& pages, int quality, const PdfSecurity* security,
                  std::vector<EncodedPage>& out, InOrderWriter& writer, std::size_t count) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failed{std::numeric_limits<std::size_t>::max()};
    const auto work = [&] {
        while (true) {
            writer.wait_for_room();
            const std::size_t i = next.fetch_add(1);
            if (i >= pages.size() || i > first_failed.load()) {
                return;
            }
            // An exception must not leave a pool thread: it would end the whole program.
            try {
                if (g_probe != nullptr && g_probe->before_encode) {
                    g_probe->before_encode(i);
                }
                encode_one(pages[i], i, quality, security, out[i]);
            } catch (const std::bad_alloc& e) {
                out[i].codec_error = failure_text(e);
            }
            if (out[i].codec_error) {
                std::size_t seen = first_failed.load();
                while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
                }
            }
            writer.done(i);
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(count - 1);
    } catch (const std::bad_alloc&) {
        count = 1;
    }
    for (std::size_t t = 1; t < count; ++t) {
        std::thread helper;
        if (start_thread(helper, work)) {
            break;  // fewer helpers; this thread still does the rest
        }
        threads.push_back(std::move(helper));
    }
    work();
    for (auto& t : threads) {
        t.join();
    }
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

void set_pdf_pool_probe(PdfPoolProbe* probe) {
    g_probe = probe;
}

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

    std::optional<std::string> note;
    if (ocr_locale) {
        note = std::string(tr("Texterkennung gibt es nur unter Windows."));
    }
    const std::string title = pdf_title(path);
    const std::size_t n = pages.size();

    std::string info;
    std::optional<std::string> info_error;
    if (security) {
        constexpr std::string_view PRODUCER = "Tevrin Velmora";
        std::string hex[3];
        const std::string_view values[3] = {title, PRODUCER, PRODUCER};
        for (int i = 0; i < 3 && !info_error; ++i) {
            auto enc = encrypt_object(security->file_key, 3, bytes_of(values[i]));
            if (enc) {
                hex[i] = hex_lower(*enc);
            } else {
                info_error = enc.error();
            }
        }
        info = "<< /Title <" + hex[0] + "> /Producer <" + hex[1] + "> /Creator <" + hex[2] +
               "> >>\nendobj\n";
    } else {
        info = "<< /Title (" + literal_title(title) +
               ") /Producer (Tevrin Velmora) /Creator (Tevrin Velmora) >>\nendobj\n";
    }

    // Every object's offset is known once the objects before it are written; the table at the
    // end comes last, so the file can grow in order while pages are still being encoded. Only
    // the page tree needs all pages, and it holds nothing but their object numbers.
    ReplacingFile file;
    std::optional<std::string> open_error;
    bool writing = !security_error && !info_error;
    if (writing) {
        open_error = file.open(path);
        writing = !open_error;
    }
    std::vector<std::uint64_t> offsets;
    offsets.reserve(3 + 3 * n + (security ? 1 : 0));
    const auto open_obj = [&](std::size_t number) {
        offsets.push_back(file.size());
        return file.put(num(number) + " 0 obj\n");
    };
    if (writing) {
        std::string kids;
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) {
                kids += ' ';
            }
            kids += num(4 + 3 * i) + " 0 R";
        }
        writing =
            file.put(std::string_view("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15)) && open_obj(1) &&
            file.put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n") && open_obj(2) &&
            file.put("<< /Type /Pages /Count " + num(n) + " /Kids [" + kids + "] >>\nendobj\n") &&
            open_obj(3) && file.put(info);
    }

    std::size_t written = 0;  // only the writer of the moment touches this and `file`
    const auto write_page = [&](EncodedPage& e) {
        if (e.codec_error || e.random_error) {
            return false;
        }
        const std::size_t i = written;
        // A worker runs this: nothing may be thrown out of it.
        try {
            const bool ok =
                open_obj(4 + 3 * i) &&
                file.put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + format_fixed(e.w_pt, 2) +
                         " " + format_fixed(e.h_pt, 2) + "] /Resources << /XObject << /Im0 " +
                         num(6 + 3 * i) +
                         " 0 R >> /ExtGState << /GSh << /ca 0.35 /CA 0.35 >> >> /Font << /F1 "
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                         "/WinAnsiEncoding >> >> >> /Contents " +
                         num(5 + 3 * i) + " 0 R >>\nendobj\n") &&
                open_obj(5 + 3 * i) &&
                file.put("<< /Length " + num(e.content.size()) + " >>\nstream\n") &&
                file.put(e.content) &&
                // Plain content ends with a line feed already; ciphertext needs one before
                // endstream.
                file.put(security ? "\nendstream\nendobj\n" : "endstream\nendobj\n") &&
                open_obj(6 + 3 * i) &&
                file.put("<< /Type /XObject /Subtype /Image /Width " + num(e.width) + " /Height " +
                         num(e.height) + " /ColorSpace " + (e.grey ? "/DeviceGray" : "/DeviceRGB") +
                         " /BitsPerComponent 8 /Filter /DCTDecode /Length " + num(e.image.size()) +
                         " >>\nstream\n") &&
                file.put(e.image) && file.put("\nendstream\nendobj\n");
            written += ok ? 1 : 0;
            return ok;
        } catch (const std::bad_alloc&) {
            file.fail(ENOMEM);
            return false;
        }
    };
    std::vector<EncodedPage> encoded(n);
    const std::size_t encoders = encoder_count(n);
    InOrderWriter writer(encoded, writing, encoders, write_page);
    encode_pages(pages, quality, security ? &*security : nullptr, encoded, writer, encoders);

    // Codec failures come first, in page order, as if every page were encoded before anything
    // was encrypted; then the random source; the file system last.
    for (const auto& e : encoded) {
        if (e.codec_error) {
            return Error{*e.codec_error};
        }
    }
    if (security_error) {
        return Error{*security_error};
    }
    if (info_error) {
        return Error{*info_error};
    }
    for (const auto& e : encoded) {
        if (e.random_error) {
            return Error{*e.random_error};
        }
    }
    if (open_error) {
        return Error{*open_error};
    }
    if (!writing || !writer.all_written()) {
        return Error{file.error()};
    }

    if (security) {
        writing = open_obj(4 + 3 * n) &&
                  file.put(
                      "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << "
                      "/AuthEvent /DocOpen /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF "
                      "/StdCF /O <" +
                      hex_lower(security->o) + "> /U <" + hex_lower(security->u) + "> /P " +
                      num_signed(PERMISSIONS) + " >>\nendobj\n");
    }
    const std::uint64_t xref_at = file.size();
    const std::size_t objects = offsets.size();
    std::string xref = "xref\n0 " + num(objects + 1) + "\n0000000000 65535 f \n";
    for (const std::uint64_t off : offsets) {
        xref += num010(off) + " 00000 n \n";
    }
    std::string extra;
    if (security) {
        const std::string id = hex_lower(security->document_id);
        extra = " /Encrypt " + num(4 + 3 * n) + " 0 R /ID [<" + id + "> <" + id + ">]";
    }
    writing = writing && file.put(xref) &&
              file.put("trailer\n<< /Size " + num(objects + 1) + " /Root 1 0 R /Info 3 0 R" +
                       extra + " >>\nstartxref\n" + num(xref_at) + "\n%%EOF\n");
    if (!writing) {
        return Error{file.error()};
    }
    if (auto err = file.commit()) {
        return Error{*err};
    }
    return note;
}

}  // namespace tv
