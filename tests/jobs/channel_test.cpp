/*
 * Tests the channel from make_channel: several copies of one sender feed one receiver, each
 * sender's order survives, sending fails once the receiver is destroyed, and a timed receive
 * returns at once when no sender remains.
 */
#include "jobs/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace tv {
namespace {

TEST(Channel, DeliversInOrderFromManySenders) {
    auto [tx, rx] = make_channel<int>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Capturing tx by copy gives each thread its own sender, and all four feed the same queue.
        threads.emplace_back([tx = tx, t] {
            for (int i = 0; i < 100; ++i) {
                tx.send(t * 1000 + i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::array<int, 4> last{-1, -1, -1, -1};
    int count = 0;
    while (auto v = rx.try_recv()) {
        int t = *v / 1000;
        EXPECT_GT(*v % 1000, last[t]) << "one sender's messages arrive in the order sent";
        last[t] = *v % 1000;
        ++count;
    }
    EXPECT_EQ(count, 400);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
}

TEST(Channel, RecvUntilWakesOnMessageAndWhenSendersAreGone) {
    auto [tx, rx] = make_channel<int>();
    std::thread worker([tx = std::move(tx)] { tx.send(7); });
    auto far = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    EXPECT_EQ(rx.recv_until(far), 7);
    worker.join();
    EXPECT_EQ(rx.recv_until(far), std::nullopt) << "no sender left: returns without waiting";
    EXPECT_TRUE(rx.disconnected());
}

}  // namespace
}  // namespace tv
