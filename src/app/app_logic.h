// The first per-frame pass: applies the pending worker messages, as many as a frame's share of
// time allows, and holds back a close while unsaved pages exist.
#pragma once

#include <chrono>
#include <functional>

#include "app/app.h"

namespace tv {

// What one frame may spend on worker messages. A flood of pages (thousands waiting, each with
// its thumbnail to make) is then taken over as many frames as it needs, and the window goes on
// drawing and reading its input meanwhile.
inline constexpr std::chrono::milliseconds WORKER_MESSAGE_BUDGET{40};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

void apply_worker_message(App& app, Context& ctx, WorkerMsg msg);

// Applies waiting messages in the order they arrived: at least one, then more until none is left
// or `budget` has passed on `clock` since the frame began taking them. When the budget stops it,
// the next frame is asked for at once.
void take_worker_messages(App& app, Context& ctx, const MonotonicClock& clock,
                          std::chrono::steady_clock::duration budget);

void app_logic(App& app, Context& ctx);

}  // namespace tv
