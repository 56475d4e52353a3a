// Picture files added as new pages, from the open dialog or dropped on the window.
#pragma once

#include <filesystem>
#include <vector>

#include "app/app.h"

namespace tv {

void pick_pictures(App& app, Context& ctx);
void add_pictures(App& app, Context& ctx, const std::vector<std::filesystem::path>& paths);

}  // namespace tv
