// The desktop's light or dark preference, from the desktop portal's colour-scheme setting, read at
// start and followed while the program runs. Without a portal the desktop counts as light.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tv {

// Talks D-Bus on a thread of its own, so that a slow or missing portal never holds up a frame; the
// thread also opens GIO, which the program does not link.
class SystemAppearance {
public:
    // How long the end of the program waits for the thread. Without a session bus GLib looks for a
    // program to start one on the search path, which a hung file system there can hold for
    // minutes; the thread is then left behind to end with the process.
    static constexpr std::chrono::milliseconds END_WAIT{500};

    // on_change runs on the appearance thread whenever the preference changes, never after the
    // destructor has begun. Asks nothing before start.
    explicit SystemAppearance(std::function<void()> on_change);
    ~SystemAppearance();
    SystemAppearance(const SystemAppearance&) = delete;
    SystemAppearance& operator=(const SystemAppearance&) = delete;

    // Starts the thread that asks the portal; once. Where the system refuses the thread, the
    // desktop counts as light.
    void start();

    // Waits at most `timeout` for the first answer of the portal, so that the first frame
    // already has the desktop's colours; afterwards returns at once.
    void wait_for_first_answer(std::chrono::milliseconds timeout);
    bool prefers_dark() const;

private:
    // What the thread works with. The thread holds it too, so that it may outlive the owner.
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    bool started_ = false;
};

}  // namespace tv
