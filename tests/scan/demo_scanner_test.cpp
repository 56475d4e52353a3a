/*
 * Checks the demo scanner. demo_page draws a numbered page at a dpi clamped to 100 or 150, and
 * run_scan on the demo device sends such pages through a channel as PageScanned messages, ending
 * in ScanFinished. The page tests probe exact pixels of the header, the text lines and the footer.
 * The scan tests run the job on the calling thread and set the cancel flag at a chosen repaint, to
 * see where a cancel is honoured.
 */
#include "scan/demo_scanner.h"

#include <gtest/gtest.h>

#include "imaging/convert.h"
#include "scan_test_support.h"
#include "support/fakes.h"

namespace tv::testing {
namespace {

TEST(DemoPage, SizeAndResolutionFollowTheClampedDpi) {
    struct Case {
        std::uint32_t dpi;
        std::uint32_t width, height;
        float resolution;
    };
    // Every dpi up to 100 gives the 827 x 1169 page at 100, and every dpi from 150 up gives the
    // 1240 x 1753 page at 150.
    const Case cases[] = {{50, 827, 1169, 100.0f},   {100, 827, 1169, 100.0f},
                          {150, 1240, 1753, 150.0f}, {200, 1240, 1753, 150.0f},
                          {300, 1240, 1753, 150.0f}, {600, 1240, 1753, 150.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const auto [page, res] = demo_page(1, c.dpi, ColourMode::Colour);
        EXPECT_EQ(page.width, c.width);
        EXPECT_EQ(page.height, c.height);
        EXPECT_EQ(page.format, PixelFormat::Rgb);
        EXPECT_EQ(res, c.resolution);
    }
}

// Reads the three bytes of pixel x in row y, so the picture must be Rgb; the offset is widened to
// size_t before the multiply.
std::array<std::uint8_t, 3> px(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* s = p.row(y) + std::size_t{x} * 3;
    return {s[0], s[1], s[2]};
}

TEST(DemoPage, BlocksAtOneHundredDpi) {
    const auto [page, res] = demo_page(1, 100, ColourMode::Colour);
    using C = std::array<std::uint8_t, 3>;
    const C bg{252, 252, 250}, blue{30, 98, 190}, text{96, 100, 110};
    // Header: rows 81..121, columns 82..263.
    EXPECT_EQ(px(page, 82, 81), blue);
    EXPECT_EQ(px(page, 263, 121), blue);
    // Each block is checked at opposite corners and one pixel beyond each edge, so a block that is
    // one pixel too large or too small fails.
    EXPECT_EQ(px(page, 81, 81), bg);
    EXPECT_EQ(px(page, 264, 100), bg);
    EXPECT_EQ(px(page, 100, 80), bg);
    EXPECT_EQ(px(page, 100, 122), bg);
    // Line 0 of page 1: rows 315..325, columns 82..708.
    EXPECT_EQ(px(page, 82, 315), text);
    EXPECT_EQ(px(page, 708, 325), text);
    EXPECT_EQ(px(page, 709, 320), bg);
    EXPECT_EQ(px(page, 400, 314), bg);
    EXPECT_EQ(px(page, 400, 326), bg);
    // Line 8 is short: it ends at column 338.
    const std::uint32_t y8 = 570;
    EXPECT_EQ(px(page, 338, y8), text);
    EXPECT_EQ(px(page, 339, y8), bg);
    // Footer mark.
    EXPECT_EQ(px(page, 413, 1116), (C{58, 62, 70}));
}

TEST(DemoPage, PageNumberChangesOnlyTheLineLengths) {
    const auto [one, r1] = demo_page(1, 100, ColourMode::Colour);
    const auto [two, r2] = demo_page(2, 100, ColourMode::Colour);
    EXPECT_EQ(px(two, 673, 320), (std::array<std::uint8_t, 3>{96, 100, 110}));
    EXPECT_EQ(px(two, 674, 320), (std::array<std::uint8_t, 3>{252, 252, 250}));
    // Outside the text lines' columns past the shortest line start, the pages are equal.
    for (std::uint32_t y = 0; y < one.height; ++y) {
        for (std::uint32_t x = 0; x < 300; ++x) {
            ASSERT_EQ(px(one, x, y), px(two, x, y)) << x << "," << y;
        }
    }
    EXPECT_NE(one.pixels, two.pixels);
}

TEST(DemoPage, GreyAndBlackWhiteGiveTheGreyForm) {
    const auto [colour, r0] = demo_page(3, 150, ColourMode::Colour);
    for (ColourMode mode : {ColourMode::Grey, ColourMode::BlackWhite}) {
        const auto [grey, res] = demo_page(3, 150, mode);
        EXPECT_EQ(grey.format, PixelFormat::Grey);
        EXPECT_EQ(grey.width, colour.width);
        EXPECT_EQ(grey.height, colour.height);
        // Grey and black-and-white both give exactly to_grey of the colour page, byte for byte,
        // with no thresholding for black and white.
        EXPECT_EQ(grey.pixels, to_grey(colour).pixels);
        EXPECT_EQ(res, 150.0f);
    }
}

// A repaint handle that presses "Abbrechen" when the job asks for its nth repaint, so the cancel
// lands at an exact point of the demo scan.
class CancelOnRepaint : public RepaintHandle {
public:
    CancelOnRepaint(CancelFlag flag, int nth) : flag_(std::move(flag)), nth_(nth) {}
    void request_repaint() override {
        // count_ is raised before the compare, so the first repaint counts as 1 and an nth of 0
        // never cancels; run_demo is passed 0 for an uncancelled run.
        if (++count_ == nth_) {
            flag_->store(true);
        }
    }
    void request_repaint_after(std::chrono::milliseconds) override {}

private:
    CancelFlag flag_;
    int nth_;
    std::atomic<int> count_{0};
};

// Runs the demo scan on this thread with a fresh channel and cancel flag.
std::vector<WorkerMsg> run_demo(ScanSource source, std::size_t first_page, int cancel_on_repaint,
                                bool cancel_at_start = false) {
    auto [tx, rx] = make_channel<WorkerMsg>();
    CancelFlag flag = std::make_shared<std::atomic<bool>>(cancel_at_start);
    ScanSettings s;
    s.source = source;
    s.dpi = 100;
    s.autofix = true;
    {
        ScanRequest req{
            std::move(tx), "demo",    s, std::make_shared<CancelOnRepaint>(flag, cancel_on_repaint),
            flag,          first_page};
        run_scan(req);
    }
    std::vector<WorkerMsg> out;
    while (auto m = rx.try_recv()) {
        out.push_back(std::move(*m));
    }
    return out;
}

TEST(DemoScan, FeederDeliversThreePagesNumberedFromTheFirstPageNumber) {
    // A first page of 4 gives three pages numbered 4, 5 and 6, then one ScanFinished: four
    // messages in all.
    const auto msgs = run_demo(ScanSource::Feeder, 4, /*cancel_on_repaint=*/0);
    ASSERT_EQ(msgs.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& page = std::get<PageScanned>(msgs[i]);
        EXPECT_EQ(page.picture->pixels, demo_page(4 + i, 100, ColourMode::Colour).first.pixels)
            << "page " << i << " is drawn with number " << 4 + i << " and never straightened";
        EXPECT_EQ(page.dpi, 100.0f);
    }
    const auto& fin = std::get<ScanFinished>(msgs[3]);
    EXPECT_EQ(fin.received, 3u);
    EXPECT_EQ(fin.unreadable, 0u);
    EXPECT_FALSE(fin.cancelled);
}

TEST(DemoScan, CancelIsHonouredBetweenPagesButNotAfterTheLast) {
    struct Case {
        bool at_start;
        int on_repaint;
        std::size_t received;
        bool cancelled;
    };
    const Case cases[] = {
        {true, 0, 0, true},    // during the first wait
        {false, 2, 2, true},   // during the wait after the second page
        {false, 3, 3, false},  // during the wait after the last page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on_repaint);
        const auto msgs = run_demo(ScanSource::Feeder, 1, c.on_repaint, c.at_start);
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(messages_of<PageScanned>(msgs).size(), c.received);
        const auto& fin = std::get<ScanFinished>(msgs.back());
        EXPECT_EQ(fin.received, c.received);
        EXPECT_EQ(fin.cancelled, c.cancelled);
    }
}

}  // namespace
}  // namespace tv::testing
