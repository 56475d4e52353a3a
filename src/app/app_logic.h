// The first per-frame pass: applies every pending worker message and holds back a close while
// unsaved pages exist.
#pragma once

#include "app/app.h"

namespace tv {

void apply_worker_message(App& app, Context& ctx, WorkerMsg msg);
void app_logic(App& app, Context& ctx);

}  // namespace tv
