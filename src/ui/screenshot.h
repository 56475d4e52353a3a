// The frame step of a screenshot run: frames follow each other without input, the window's
// picture is requested once, and the run ends by itself even if the picture never arrives.
#pragma once

#include <cstdint>

#include "app/app.h"

namespace tv {

inline constexpr std::uint32_t SCREENSHOT_CAPTURE_FRAME = 120;
inline constexpr std::uint32_t SCREENSHOT_GIVE_UP_FRAME = 1500;

// Runs in every frame of a screenshot run, after the panels. The platform reads the finished
// frame back, writes it to screenshot_path and closes the window (WindowCommands).
void screenshot_frame_step(App& app, Context& ctx);

}  // namespace tv
