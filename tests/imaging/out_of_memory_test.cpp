// A codec whose memory runs out says so in the program's own words, in the current language,
// whatever words its library uses for it ("Insufficient memory (case 0)", "Out of memory").
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "imaging/codec.h"
#include "imaging/codec_formats.h"
#include "pdf/page_image.h"
#include "support/memory_budget.h"

namespace tv {
namespace {

constexpr std::uint32_t WIDTH = 60000;
constexpr std::size_t ROW_BYTES = std::size_t{WIDTH} * 3;

// Rows wide enough that every buffer a library makes for one of them is far larger than the
// small allocations around it.
Picture wide_picture() {
    Picture p = make_picture(WIDTH, 3, PixelFormat::Rgb);
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    return p;
}

// Under a memory budget of nothing more: takes every free piece of the heap of at least
// `smallest` bytes (what earlier work left there), so that a buffer of that size finds no room
// anywhere; smaller pieces stay for the small allocations of the code under test.
void use_up_free_heap(std::size_t smallest) {
    // Only pieces of the heap itself; a new mapping would fail anyway.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(smallest));
    for (std::size_t n = std::size_t{1} << 30;; n = std::max(n / 2, smallest)) {
        while (std::malloc(n) != nullptr) {
        }
        if (n == smallest) {
            return;
        }
    }
}

template <class T>
std::string error_of(const Expected<T>& r) {
    return r.ok() ? std::string("(no failure)") : r.error();
}

using Cases = std::vector<std::pair<std::string, std::function<std::string()>>>;

// Writing and reading every format, and a PDF page; each gives its failure text, or
// "(no failure)".
Cases codec_cases(const Picture& picture) {
    using Encoder = std::function<Expected<std::vector<std::uint8_t>>()>;
    const std::pair<const char*, Encoder> encoders[] = {
        {"PNG", [&] { return codec::encode_png(picture); }},
        {"JPEG", [&] { return codec::encode_jpeg(picture, 85); }},
        {"TIFF", [&] { return codec::encode_tiff(picture); }},
        {"BMP", [&] { return codec::encode_bmp(picture); }},
    };
    Cases cases;
    for (const auto& [name, encode] : encoders) {
        auto file = encode();
        EXPECT_TRUE(file.ok()) << name << ": " << file.error();
        if (!file.ok())
            continue;
        cases.emplace_back(std::string("writing ") + name,
                           [encode = encode] { return error_of(encode()); });
        cases.emplace_back(std::string("reading ") + name, [bytes = std::move(file).value()] {
            return error_of(decode_picture(bytes));
        });
    }
    cases.emplace_back("a PDF page", [&] { return error_of(encode_page_jpeg(picture, {}, 85)); });
    return cases;
}

// Every codec case under memory budgets, with the texts in English.
class Codecs : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::under_address_sanitizer())
            GTEST_SKIP() << "the sanitizer reserves its address space up front; a budget means "
                            "nothing";
        LANG.store(Language::English);
    }
    void TearDown() override { LANG.store(old_); }

private:
    const Language old_ = LANG.load();
};

TEST_F(Codecs, RunningOutOfMemorySaysSoInTheProgramsOwnWords) {
    const Picture picture = wide_picture();
    const Cases cases = codec_cases(picture);
    for (const auto& [what, run] : cases) {
        SCOPED_TRACE(what);
        const int status = testing::run_with_memory_budget(0, [&run = run] {
            use_up_free_heap(ROW_BYTES / 2);
            const std::string error = run();
            std::fprintf(stderr, "%s\n", error.c_str());
            return error == "Not enough memory.";
        });
        EXPECT_EQ(status, 0) << "1: another text (above); 134: the failure escaped";
    }
}

// Memory that runs out part way, once a library has grown its buffers a few times (the JPEG
// writer's output, for one): budgets stepped from nothing to enough each end in the file or
// the program's text, never in a crash, and the largest is enough.
TEST_F(Codecs, MemoryRunningOutPartWayEndsInSuccessOrTheProgramsOwnWords) {
    const Picture picture = wide_picture();
    // Each case has run once already, as in a long run of the program: what it needs again
    // comes partly from memory freed since, so a budget runs out at a different point in each.
    const Cases cases = codec_cases(picture);
    constexpr std::uint64_t STEP = 64 << 10;
    constexpr int STEPS = 48;
    for (const auto& [what, run] : cases) {
        SCOPED_TRACE(what);
        for (int k = 0; k < STEPS; ++k) {
            SCOPED_TRACE("budget " + std::to_string(k * STEP / 1024) + " KiB");
            const int status = testing::run_with_memory_budget(k * STEP, [&run = run] {
                const std::string error = run();
                if (error != "(no failure)" && error != "Not enough memory.")
                    std::fprintf(stderr, "%s\n", error.c_str());
                return error == "(no failure)" || error == "Not enough memory.";
            });
            ASSERT_EQ(status, 0) << "1: another text (above); 134: a double free or an escaped "
                                    "failure; 139: a crash";
        }
        const int last = testing::run_with_memory_budget(
            STEPS * STEP, [&run = run] { return run() == "(no failure)"; });
        EXPECT_EQ(last, 0) << "the largest budget is not enough";
    }
}

}  // namespace
}  // namespace tv
