#include "ui/zoom.h"

#include <algorithm>
#include <cmath>

namespace tv {

namespace {

// Rounds to three decimals first, so that float noise around a ladder entry steps cleanly, and
// treats anything within half a per cent of 100 % as exactly 100 %.
float snapped_zoom(const App& app) {
    const double z = app.zoom_mode == ZoomMode::Manual ? app.manual_zoom : app.fit_zoom;
    const double a = std::round(z * 1000.0) / 1000.0;
    if (a >= 0.995 && a <= 1.005) {
        return 1.0f;
    }
    return static_cast<float>(a);
}

}  // namespace

float min_zoom(const App& app) {
    const float w = std::max(app.page_size_pt.first, 1.0f);
    const float h = std::max(app.page_size_pt.second, 1.0f);
    return std::clamp(std::min(16.0f / w, 16.0f / h), 0.05f, 1.0f);
}

void zoom_in(App& app) {
    const float b = snapped_zoom(app);
    float step = b;
    if (b < 30.0f) {
        step = *std::upper_bound(ZOOM_LADDER.begin(), ZOOM_LADDER.end(), b);
    }
    app.zoom_mode = ZoomMode::Manual;
    app.manual_zoom = std::min(std::max(step, min_zoom(app)), 30.0f);
}

void zoom_out(App& app) {
    const float b = snapped_zoom(app);
    float step = b;
    if (b > 0.05f) {
        auto it = std::lower_bound(ZOOM_LADDER.begin(), ZOOM_LADDER.end(), b);
        step = *std::prev(it);
    }
    app.zoom_mode = ZoomMode::Manual;
    app.manual_zoom = std::max(step, min_zoom(app));
}

}  // namespace tv
