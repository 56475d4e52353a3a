// The page view's zoom steps: a fixed ladder of factors, and the smallest zoom that still shows
// the current page at a readable size.
#pragma once

#include <array>

#include "app/app.h"

namespace tv {

inline constexpr std::array<float, 19> ZOOM_LADDER = {0.05f, 0.1f, 0.15f, 0.2f, 0.3f, 0.4f, 0.5f,
                                                      0.75f, 1.0f,  1.5f, 2.0f,  3.0f, 4.0f, 6.0f,
                                                      8.0f,  10.0f, 15.0f, 20.0f, 30.0f};

// The zoom at which the page's longer side is 16 points, kept within 5 % .. 100 %.
float min_zoom(const App& app);

// One ladder step from the zoom now in effect; both switch to the manual zoom.
void zoom_in(App& app);
void zoom_out(App& app);

}  // namespace tv
