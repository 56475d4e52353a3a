// The straighten workers: one thread per selected page, each reporting over the real channel.
#include "app/straighten_workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "app/app_logic.h"
#include "base/i18n.h"
#include "support/fakes.h"
#include "support/thread_starts.h"
#include "support/text_page.h"

namespace tv {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakePlatform;
using testing::make_test_app;

// Shares the picture as a page at 150 dpi; `selected` decides whether the page joins a straighten
// run.
Page page_of(Picture picture, bool selected) {
    Page page;
    page.picture = share(std::move(picture));
    page.dpi = 150.0f;
    page.selected = selected;
    return page;
}

// A synthetic 600 by 800 text page turned by `skew` degrees, for which the computation gives a
// result with a rotation.
Picture skewed_page(float skew) {
    testing::TextPage scene;
    scene.width = 600;
    scene.height = 800;
    scene.skew_degrees = skew;
    return testing::render_text_page(scene);
}

// An unturned text page, for which the computation reports no change, that is an empty result.
Picture straight_page() {
    testing::TextPage scene;
    scene.width = 600;
    scene.height = 800;
    scene.sheet_fraction = 1.3f;
    return testing::render_text_page(scene);
}

// Waits for n messages, each within a generous deadline; fails the test on a timeout.
std::vector<Straightened> receive(App& app, std::size_t n) {
    // One 60-second deadline covers all n messages together; `recv_until` returns empty once it
    // has passed.
    std::vector<Straightened> got;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (got.size() < n) {
        auto msg = app.worker_rx.recv_until(deadline);
        if (!msg) {
            ADD_FAILURE() << "only " << got.size() << " of " << n << " messages arrived";
            break;
        }
        // A message of another kind is counted as a failure and is not returned.
        auto* s = std::get_if<Straightened>(&*msg);
        if (s == nullptr) {
            ADD_FAILURE() << "unexpected message kind";
            continue;
        }
        got.push_back(std::move(*s));
    }
    return got;
}

// Polls a condition until it holds or a generous deadline passes; true when it held.
template <class Condition>
bool eventually(const Condition& condition) {
    // Yields rather than sleeps so the condition is checked as often as possible; a condition that
    // already holds returns true at once.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Puts a stand-in in place of the workers' computation for one test.
class ComputationSwap {
public:
    // Installs `f` and keeps the previous function, which the destructor puts back; copying is
    // deleted so the restore happens only once.
    explicit ComputationSwap(StraightenFunction f) : old_(replace_straighten_function(f)) {}
    ~ComputationSwap() { replace_straighten_function(old_); }
    ComputationSwap(const ComputationSwap&) = delete;
    ComputationSwap& operator=(const ComputationSwap&) = delete;

private:
    StraightenFunction old_;
};

// A computation that holds its slot until the test opens the gate, and counts how many run at
// the same moment.
struct Gate {
    // Guards every counter below, and `open` too.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // `running` counts computations now inside `held_computation`, `peak` is the largest `running`
    // seen, and `entered` is the total number of calls.
    std::size_t running = 0;
    std::size_t peak = 0;
    std::size_t entered = 0;
};
// Global, since `held_computation` receives only the picture and has nowhere else to reach the
// gate.
Gate g_gate;

// Counts itself in under the lock, then waits, releasing the lock, until the gate opens; returning
// nullopt reports no change for the page.
std::optional<StraightenResult> held_computation(const Picture&) {
    std::unique_lock lock(g_gate.mutex);
    ++g_gate.entered;
    g_gate.peak = std::max(g_gate.peak, ++g_gate.running);
    g_gate.opened.wait(lock, [] { return g_gate.open; });
    --g_gate.running;
    return std::nullopt;
}

TEST(StraightenWorkers, OneWorkerPerPageButOneComputationPerCoreAtATime) {
    ComputationSwap swap(held_computation);
    // The slot limit is the number of hardware threads, or 1 when that number is unknown and
    // `hardware_concurrency` returns 0.
    const std::size_t limit = straighten_slots().limit();
    EXPECT_EQ(limit, std::max(1u, std::thread::hardware_concurrency()));
    // Three pages more than slots, so at least three workers have to wait for a slot.
    const std::size_t pages = limit + 3;
    FakePlatform platform;
    App app = make_test_app();
    for (std::size_t i = 0; i < pages; ++i) {
        app.pages.push_back(page_of(make_picture(4, 4, PixelFormat::Rgb), true));
    }
    start_straighten(app, platform.repaint);
    // `straighten_pending` counts the started workers, one per selected page.
    EXPECT_EQ(app.straighten_pending, pages);

    // Every worker has started; as many as there are slots compute, the others wait for one. A
    // worker holds its slot a moment before its computation begins, so both are waited for.
    const auto computing = [] {
        std::lock_guard lock(g_gate.mutex);
        return g_gate.running;
    };
    // Passes only once exactly `limit` workers hold a slot, the rest wait, and `limit` are inside
    // the computation.
    EXPECT_TRUE(eventually([&] {
        return straighten_slots().running() == limit &&
               straighten_slots().waiting() == pages - limit && computing() == limit;
    })) << "running "
        << straighten_slots().running() << ", waiting " << straighten_slots().waiting()
        << ", computing " << computing();
    {
        // Setting `open` under the lock before `notify_all` means no worker can miss the change
        // between its check and its wait.
        std::lock_guard lock(g_gate.mutex);
        g_gate.open = true;
    }
    g_gate.opened.notify_all();

    // Every worker sends a message, even though its computation returned nullopt.
    EXPECT_EQ(receive(app, pages).size(), pages);
    std::lock_guard lock(g_gate.mutex);
    EXPECT_EQ(g_gate.entered, pages);
    // A `peak` equal to `limit` shows that no more computations ran at once than there are slots.
    EXPECT_EQ(g_gate.peak, limit);
}

// Out of memory on one page: the thread must not take the program down with it.
std::optional<StraightenResult> fails_on_narrow_pages(const Picture& picture) {
    // Pictures narrower than 10 pixels throw `bad_alloc`; all others get the real `straighten`.
    if (picture.width < 10) {
        throw std::bad_alloc();
    }
    return straighten(picture);
}

TEST(StraightenWorkers, AComputationThatThrowsLeavesItsPageAndTheRunEnds) {
    ComputationSwap swap(fails_on_narrow_pages);
    FakePlatform platform;
    App app = make_test_app();
    app.pages.push_back(page_of(skewed_page(3.0f), true));
    // This 7 by 7 page throws, while the page turned by 3 degrees gets straightened.
    app.pages.push_back(page_of(make_picture(7, 7, PixelFormat::Rgb), true));
    const PicturePtr skewed = app.pages[0].picture;
    const PicturePtr failing = app.pages[1].picture;

    start_straighten(app, platform.repaint);
    ASSERT_EQ(app.straighten_pending, 2u);
    // Each `app_logic` call applies the worker messages that have arrived, so polling it until
    // nothing is pending lets the run end.
    EXPECT_TRUE(eventually([&] {
        app_logic(app, platform.ctx);
        return app.straighten_pending == 0;
    }));
    // Only the one changed page is counted, so the status is the one-page message.
    EXPECT_EQ(app.straightened_count, 1u);
    EXPECT_EQ(app.status_text, tr("Seite begradigt."));
    EXPECT_EQ(app.pages[1].picture, failing) << "the page whose computation failed is unchanged";
    EXPECT_NE(app.pages[0].picture, skewed) << "the other page was straightened";
    // No slot is still held, even though one computation threw.
    EXPECT_EQ(straighten_slots().running(), 0u) << "the failed computation gave its slot back";
}

// Always reports no change, so the refusal test depends only on how many workers start and report.
std::optional<StraightenResult> needs_no_change(const Picture&) {
    return std::nullopt;
}

// A process limit, say, lets only some workers start: those finish, the pages without a worker
// stay as they are, and the status names them instead of passing them off as needing no change.
TEST(StraightenWorkers, PagesWhoseWorkerIsRefusedAreNamedAndTheRunEnds) {
    ComputationSwap swap(needs_no_change);
    const std::string refused = testing::refused_text();
    // `started` is how many of the three workers may start; `status` is the expected error line
    // naming the other 3 - `started` pages.
    const struct {
        std::size_t started;
        std::string status;
    } cases[] = {
        {0, "3 Seite(n) konnten nicht begradigt werden: " + refused},
        {2, "1 Seite(n) konnten nicht begradigt werden: " + refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.started);
        FakePlatform platform;
        App app = make_test_app();
        for (int i = 0; i < 3; ++i) {
            app.pages.push_back(page_of(make_picture(4, 4, PixelFormat::Rgb), true));
        }
        {
            // Thread starts are refused only inside this block, with the first `c.started` let
            // through, as the pending count below confirms.
            testing::RefusedThreadStarts refuse(3, /*skip=*/c.started);
            start_straighten(app, platform.repaint);
        }
        EXPECT_EQ(app.straighten_pending, c.started);
        // With no worker started no message will ever come, so `start_straighten` itself must set
        // the error status.
        if (c.started == 0) {
            EXPECT_EQ(app.status_text, c.status) << "said at once: no message will come";
            EXPECT_TRUE(app.status_error);
        }
        EXPECT_TRUE(eventually([&] {
            app_logic(app, platform.ctx);
            return app.straighten_pending == 0;
        }));
        EXPECT_EQ(app.status_text, c.status);
        EXPECT_TRUE(app.status_error);

        // Threads can be had again: the next run takes every page and forgets the refusal.
        start_straighten(app, platform.repaint);
        // A later run with threads available takes all three pages again.
        EXPECT_EQ(app.straighten_pending, 3u);
        EXPECT_TRUE(eventually([&] {
            app_logic(app, platform.ctx);
            return app.straighten_pending == 0;
        }));
        // The no-change status without the error flag shows the earlier refusal was forgotten.
        EXPECT_EQ(app.status_text, tr("Keine Seite musste korrigiert werden."));
        EXPECT_FALSE(app.status_error);
    }
}

TEST(StraightenWorkers, OneMessagePerSelectedPageNamedByItsPicture) {
    FakePlatform platform;
    App app = make_test_app();
    app.pages.push_back(page_of(skewed_page(4.0f), true));
    app.pages.push_back(page_of(straight_page(), false));
    app.pages.push_back(page_of(skewed_page(-2.0f), true));
    app.pages.push_back(page_of(straight_page(), false));
    // The current page is not selected, yet it is part of the run, so three workers start.
    app.current_page = 1;  // not flagged, but always part of the run
    // A count left from an earlier run, which `start_straighten` must reset to zero.
    app.straightened_count = 7;

    start_straighten(app, platform.repaint);
    EXPECT_EQ(app.straighten_pending, 3u);
    EXPECT_EQ(app.straightened_count, 0u);
    EXPECT_EQ(app.status_text, "") << "no status at the start";

    const auto msgs = receive(app, 3);
    ASSERT_EQ(msgs.size(), 3u);
    std::set<const Picture*> named;
    for (const auto& m : msgs) {
        named.insert(m.picture.get());
        // Only the two skewed pages yield a result; the straight current page yields none.
        const bool skewed = m.picture == app.pages[0].picture || m.picture == app.pages[2].picture;
        EXPECT_EQ(m.result.has_value(), skewed);
        if (m.result) {
            EXPECT_NE(m.result->rotation, 0.0f);
        }
    }
    // Messages name their page by picture pointer, and the three names are exactly the run's
    // pages.
    EXPECT_EQ(named,
              (std::set<const Picture*>{app.pages[0].picture.get(), app.pages[1].picture.get(),
                                        app.pages[2].picture.get()}));
    // Each worker asks for a repaint right after its send.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Repaints may trail the sends, so this polls for up to 30 seconds until three have been
    // counted.
    while (platform.repaint->now.load() < 3 && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(platform.repaint->now.load(), 3);
}

// The run ends when the last message has been applied, whatever happened to the pages.
TEST(StraightenWorkers, RunEndsWithTheStatusOfPagesChanged) {
    struct Case {
        const char* name;
        bool skewed;
        bool delete_first;
        const char* status;
    };
    const Case cases[] = {
        {"one of two pages deleted while its worker ran", true, true, "Seite begradigt."},
        {"both pages changed", true, false, "{} Seiten begradigt."},
        {"no page needed a change", false, false, "Keine Seite musste korrigiert werden."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        App app = make_test_app();
        for (int i = 0; i < 2; ++i) {
            app.pages.push_back(page_of(c.skewed ? skewed_page(2.5f + i) : straight_page(), true));
        }
        start_straighten(app, platform.repaint);
        ASSERT_EQ(app.straighten_pending, 2u);
        if (c.delete_first) {
            // Deleting the first page while its worker runs: that page's message then finds no
            // page, so only one page counts and the status is the singular one.
            app.pages.erase(app.pages.begin());
            app.current_page = 0;
        }
        auto msgs = receive(app, 2);
        ASSERT_EQ(msgs.size(), 2u);
        // Applies the received messages directly, not through `app_logic`, so the status can be
        // checked between the two.
        apply_worker_message(app, platform.ctx, WorkerMsg{std::move(msgs[0])});
        EXPECT_EQ(app.straighten_pending, 1u);
        EXPECT_EQ(app.status_text, "") << "no status while workers are pending";
        apply_worker_message(app, platform.ctx, WorkerMsg{std::move(msgs[1])});
        EXPECT_EQ(app.straighten_pending, 0u);
        // The two-page status fills its placeholder with 2 through `trf`; the other statuses are
        // plain translations.
        const std::string want = std::string(c.status) == "{} Seiten begradigt."
                                     ? trf(c.status, {"2"})
                                     : std::string(tr(c.status));
        EXPECT_EQ(app.status_text, want);
    }
}

TEST(StraightenWorkers, RefusedWhileBusyOrWithoutPages) {
    struct Case {
        const char* name;
        std::size_t pending;
        bool scanning;
        bool saving;
        bool pages;
    };
    // Each case is one reason for `start_straighten` to do nothing: a run already pending, a scan,
    // a save, or no pages.
    const Case cases[] = {
        {"a straightening runs", 2, false, false, true},
        {"a scan runs", 0, true, false, true},
        {"a save runs", 0, false, true, true},
        {"no pages", 0, false, false, false},
    };
    for (const auto& c : cases) {
        FakePlatform platform;
        App app = make_test_app();
        if (c.pages) {
            app.pages.push_back(page_of(straight_page(), true));
        }
        // A pending count with no real workers behind it; the refusal must leave it exactly as
        // set.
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
    // Dropping the receiver before the worker runs leaves its send nowhere to go; the worker runs
    // on this thread and must still return and ask for one repaint.
    auto [tx, rx] = make_channel<WorkerMsg>();
    { auto gone = std::move(rx); }
    auto repaint = std::make_shared<testing::FakeRepaint>();
    straighten_worker(tx, share(skewed_page(3.0f)), repaint);
    EXPECT_EQ(repaint->now.load(), 1);
}

// A comment drawn on a mark of the page still lies on that mark once the page has been turned and
// cropped by a straightening run and the result has been applied.
TEST(StraightenWorkers, CommentsStayOnTheirMarks) {
    struct Case {
        float skew;
        std::uint8_t bed;
        bool cropped;
    };
    // Two cases with opposite skews and different bed values, only the first expected to be
    // cropped.
    const Case cases[] = {{3.2f, 45, true}, {-4.6f, 252, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skew);
        testing::TextPage scene;
        scene.skew_degrees = c.skew;
        scene.bed = c.bed;
        Picture page = testing::render_text_page(scene);
        const auto geometry = testing::sheet_geometry(scene);

        // Red discs at three places on the sheet, and a pen stroke through their centres.
        const float marks[3][2] = {{0.2f, 0.15f}, {0.8f, 0.5f}, {0.35f, 0.9f}};
        Annotation pen;
        pen.kind = AnnotationKind::Pen;
        pen.width = 0.01f;
        for (const auto& m : marks) {
            float px = 0;
            float py = 0;
            // `to_picture` maps a position on the sheet to picture pixel coordinates.
            geometry.to_picture(m[0] * geometry.width, m[1] * geometry.height, px, py);
            for (int dy = -8; dy <= 8; ++dy) {
                for (int dx = -8; dx <= 8; ++dx) {
                    // Only pixels within radius 8 (8 squared is 64) are painted, which gives a
                    // disc.
                    if (dx * dx + dy * dy > 64) {
                        continue;
                    }
                    // Rows hold 3 bytes per pixel, red, green and blue in that order.
                    std::uint8_t* rgb = page.row(static_cast<std::uint32_t>(py) + dy) +
                                        (static_cast<std::uint32_t>(px) + dx) * 3;
                    rgb[0] = 220;
                    rgb[1] = 20;
                    rgb[2] = 20;
                }
            }
            // Points are stored relative to picture size, at the centre of the disc's middle
            // pixel; for example px 120.7 in a 600-wide page gives 120.5 / 600.
            pen.points.push_back(Point{(std::floor(px) + 0.5f) / static_cast<float>(scene.width),
                                       (std::floor(py) + 0.5f) / static_cast<float>(scene.height)});
        }

        FakePlatform platform;
        App app = make_test_app();
        app.pages.push_back(page_of(std::move(page), true));
        app.pages[0].annotations.push_back(pen);
        start_straighten(app, platform.repaint);
        auto msgs = receive(app, 1);
        ASSERT_EQ(msgs.size(), 1u);
        ASSERT_TRUE(msgs[0].result.has_value());
        // The result's `crop[2]` falls below the page width exactly in the case expected to be
        // cropped.
        EXPECT_EQ(msgs[0].result->crop[2] < static_cast<float>(scene.width), c.cropped);
        apply_worker_message(app, platform.ctx, WorkerMsg{std::move(msgs[0])});

        EXPECT_EQ(app.straighten_pending, 0u);
        EXPECT_EQ(app.straightened_count, 1u);
        EXPECT_EQ(app.status_text, tr("Seite begradigt."));
        const Picture& now = *app.pages[0].picture;
        const Annotation& moved = app.pages[0].annotations[0];
        ASSERT_EQ(moved.points.size(), 3u);
        // The pen width is relative to the picture width, so it scales by old width over new; for
        // example, going from 600 to 500 pixels turns 0.01 into 0.012.
        EXPECT_NEAR(moved.width,
                    0.01f * static_cast<float>(scene.width) / static_cast<float>(now.width), 1e-6f);
        for (const Point& p : moved.points) {
            // Converts each moved point back to pixels of the straightened picture.
            const auto x = static_cast<std::uint32_t>(p.x * static_cast<float>(now.width));
            const auto y = static_cast<std::uint32_t>(p.y * static_cast<float>(now.height));
            // The disc has a radius of 8 pixels; everything within 4 of the point must be red.
            for (std::uint32_t yy = y - 4; yy <= y + 4; ++yy) {
                for (std::uint32_t xx = x - 4; xx <= x + 4; ++xx) {
                    const std::uint8_t* rgb = now.row(yy) + xx * 3;
                    // A pixel counts as red when red is above 150 and green and blue are below 90,
                    // which allows for blending from turning and resampling.
                    ASSERT_TRUE(rgb[0] > 150 && rgb[1] < 90 && rgb[2] < 90)
                        << "no mark under the comment point at " << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tv
