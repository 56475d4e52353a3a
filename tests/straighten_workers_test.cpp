// The straighten workers: one thread per selected page, each reporting over the real channel.
#include "straighten_workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "support/fakes.h"
#include "support/text_page.h"

namespace tv {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakePlatform;
using testing::make_test_app;

// Tests recognise each worker message by the shared picture pointer made here.
Page page_of(Picture picture, bool selected) {
    Page page;
    page.picture = share(std::move(picture));
    page.dpi = 150.0f;
    page.selected = selected;
    return page;
}

// A 600x800 rendered text page turned by skew degrees, so straightening finds an angle and returns
// a result.
Picture skewed_page(float skew) {
    testing::TextPage spec;
    spec.width = 600;
    spec.height = 800;
    spec.skew_degrees = skew;
    return testing::render_text_page(spec);
}

// Rendered without skew; the tests expect no result from straightening it.
Picture straight_page() {
    testing::TextPage spec;
    spec.width = 600;
    spec.height = 800;
    spec.sheet_fraction = 1.3f;
    return testing::render_text_page(spec);
}

// Waits for n messages, each within a generous deadline; fails the test on a timeout.
std::vector<Straightened> receive(App& app, std::size_t n) {
    std::vector<Straightened> got;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (got.size() < n) {
        // One deadline covers all n messages. A message of another kind is reported as a failure,
        // and the loop keeps waiting for the rest.
        auto msg = app.worker_rx.recv_until(deadline);
        if (!msg) {
            ADD_FAILURE() << "only " << got.size() << " of " << n << " messages arrived";
            break;
        }
        auto* s = std::get_if<Straightened>(&*msg);
        if (s == nullptr) {
            ADD_FAILURE() << "unexpected message kind";
            continue;
        }
        got.push_back(std::move(*s));
    }
    return got;
}

TEST(StraightenWorkers, OneMessagePerSelectedPageNamedByItsPicture) {
    FakePlatform platform;
    App app = make_test_app();
    app.pages.push_back(page_of(skewed_page(4.0f), true));
    app.pages.push_back(page_of(straight_page(), false));
    app.pages.push_back(page_of(skewed_page(-2.0f), true));
    app.pages.push_back(page_of(straight_page(), false));
    // Pages 0 and 2 are flagged, and page 1 joins as the current page, so three workers run; page
    // 3 is left out.
    app.current_page = 1;  // not flagged, but always part of the run
    app.straightened_count = 7;

    start_straighten(app, platform.repaint);
    EXPECT_EQ(app.straighten_pending, 3u);
    // Starting a run resets the count from the previous run, which was 7 here.
    EXPECT_EQ(app.straightened_count, 0u);
    EXPECT_EQ(app.status_text, "") << "no status at the start";

    const auto msgs = receive(app, 3);
    ASSERT_EQ(msgs.size(), 3u);
    std::set<const Picture*> named;
    for (const auto& m : msgs) {
        named.insert(m.picture.get());
        // Only the skewed pages should yield a result, each with a nonzero rotation.
        const bool skewed = m.picture == app.pages[0].picture || m.picture == app.pages[2].picture;
        EXPECT_EQ(m.result.has_value(), skewed);
        if (m.result) {
            EXPECT_NE(m.result->rotation, 0.0f);
        }
    }
    EXPECT_EQ(named, (std::set<const Picture*>{app.pages[0].picture.get(),
                                               app.pages[1].picture.get(),
                                               app.pages[2].picture.get()}));
    // Each worker asks for a repaint right after its send.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Repaints are requested after each send, so the counter can lag behind the received messages;
    // polling with a deadline waits for all three.
    while (platform.repaint->now.load() < 3 && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(platform.repaint->now.load(), 3);
}

TEST(StraightenWorkers, RefusedWhileBusyOrWithoutPages) {
    struct Case {
        const char* name;
        std::size_t pending;
        bool scanning;
        bool saving;
        bool pages;
    };
    const Case cases[] = {
        {"a straightening runs", 2, false, false, true},
        {"a scan runs", 0, true, false, true},
        {"a save runs", 0, false, true, true},
        {"no pages", 0, false, false, false},
    };
    // Each case blocks the start for one reason: a run still pending, a scan, a save, or no pages.
    // Nothing changes and no worker starts.
    for (const auto& c : cases) {
        FakePlatform platform;
        App app = make_test_app();
        if (c.pages) {
            app.pages.push_back(page_of(straight_page(), true));
        }
        app.straighten_pending = c.pending;
        app.scanning = c.scanning;
        app.saving = c.saving;
        app.straightened_count = 5;
        start_straighten(app, platform.repaint);
        EXPECT_EQ(app.straighten_pending, c.pending) << c.name;
        if (c.pages) {
            EXPECT_EQ(app.straightened_count, 5u) << c.name << ": the last run's count stays";
        }
        // Nothing was started, so nothing can arrive.
        EXPECT_FALSE(app.worker_rx.try_recv().has_value()) << c.name;
    }
}

TEST(StraightenWorkers, SendAfterTheWindowIsGoneIsIgnored) {
    auto [tx, rx] = make_channel<WorkerMsg>();
    { auto gone = std::move(rx); }
    auto repaint = std::make_shared<testing::FakeRepaint>();
    // The receiver is already dropped, yet the worker still returns normally and requests exactly
    // one repaint.
    straighten_worker(tx, share(skewed_page(3.0f)), repaint);
    EXPECT_EQ(repaint->now.load(), 1);
}

}  // namespace
}  // namespace tv
