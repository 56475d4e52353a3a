/*
 * Counts the frames of a screenshot run and keeps requesting repaints. It asks for the window's
 * picture once, from frame 120 on, and closes the window after frame 1500.
 */
#include "ui/screenshot.h"

namespace tv {

void screenshot_frame_step(App& app, Context& ctx) {
    if (!app.screenshot_path) {
        return;
    }
    ++app.screenshot_frames;
    ctx.repaint->request_repaint();
    if (app.screenshot_frames >= SCREENSHOT_CAPTURE_FRAME && !app.screenshot_requested) {
        app.screenshot_requested = true;
        ctx.window.request_screenshot();
    }
    if (app.screenshot_frames > SCREENSHOT_GIVE_UP_FRAME) {
        ctx.window.close();
    }
}

}  // namespace tv
