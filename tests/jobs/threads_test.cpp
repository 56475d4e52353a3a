// The one place threads are started: a refused start comes back as an error, never as an end of
// the program, and its text is in the user's language where it is the program's own.
#include "jobs/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/i18n.h"
#include "support/thread_starts.h"

namespace tv {
namespace {

using testing::RefusedThreadStarts;

struct LangScope {
    Language saved = LANG.load();
    explicit LangScope(Language l) { LANG = l; }
    ~LangScope() { LANG = saved; }
};

TEST(ThreadStart, ARefusedStartReportsWhyAndDropsTheBodyUnrun) {
    const struct {
        std::errc code;
        const char* de;
        const char* en;
    } cases[] = {
        {std::errc::resource_unavailable_try_again, nullptr, nullptr},
        {std::errc::not_enough_memory, "Nicht genug Arbeitsspeicher.", "Not enough memory."},
    };
    for (const auto& c : cases) {
        const std::error_code expected = std::make_error_code(c.code);
        SCOPED_TRACE(expected.message());
        RefusedThreadStarts refuse(2, 0, c.code);
        auto held = std::make_shared<int>(0);
        std::atomic<bool> ran{false};
        std::thread joinable;
        EXPECT_EQ(start_thread(joinable, [&ran, held] { ran = true; }), expected);
        EXPECT_FALSE(joinable.joinable());
        EXPECT_EQ(spawn_detached([&ran, held] { ran = true; }), expected);
        EXPECT_EQ(held.use_count(), 1) << "the bodies were destroyed";
        EXPECT_FALSE(ran.load());

        LangScope de(Language::German);
        EXPECT_EQ(start_failure_text(expected), c.de ? c.de : expected.message());
        LANG = Language::English;
        EXPECT_EQ(start_failure_text(expected), c.en ? c.en : expected.message());
    }
}

TEST(ThreadStart, SkippedStartsRunAndTheFailuresEnd) {
    RefusedThreadStarts refuse(1, /*skip=*/1);
    std::atomic<int> ran{0};
    std::thread first;
    ASSERT_FALSE(start_thread(first, [&ran] { ++ran; }));
    first.join();
    std::thread second;
    EXPECT_TRUE(start_thread(second, [&ran] { ++ran; }));
    std::thread third;
    ASSERT_FALSE(start_thread(third, [&ran] { ++ran; })) << "only one start was to fail";
    third.join();
    EXPECT_EQ(ran.load(), 2);
}

TEST(ThreadStart, HeadroomHoldsAllItsThreadsAtOnceAndEndsThemEvenWhenOneIsRefused) {
    EXPECT_FALSE(thread_headroom(8));
    {
        // The sixth start is refused while the five before it still run; they end all the same.
        RefusedThreadStarts refuse(1, /*skip=*/5);
        EXPECT_EQ(thread_headroom(8),
                  std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    std::thread after;
    ASSERT_FALSE(start_thread(after, [] {}));
    after.join();
    EXPECT_FALSE(thread_headroom(0));
}

TEST(ThreadStart, FailureTextTranslatesOnlyTheLackOfMemory) {
    LangScope fr(Language::French);
    EXPECT_EQ(failure_text(std::bad_alloc()), "Mémoire insuffisante.");
    EXPECT_EQ(failure_text(std::runtime_error("disk on fire")), "disk on fire");
}

}  // namespace
}  // namespace tv
