#include <algorithm>
#include <cmath>

#include "app/page_list.h"
#include "imaging/convert.h"
#include "imaging/resize.h"

namespace tv {

namespace {
constexpr double THUMBNAIL_SIZE = 260.0;
}

Texture make_thumbnail(Context& ctx, const Picture& picture) {
    const double s = std::min(THUMBNAIL_SIZE / picture.width, THUMBNAIL_SIZE / picture.height);
    // llround rounds halves away from zero; the short side never drops below one pixel.
    const auto w = static_cast<std::uint32_t>(std::max(1LL, std::llround(picture.width * s)));
    const auto h = static_cast<std::uint32_t>(std::max(1LL, std::llround(picture.height * s)));
    const Picture rgba = to_rgba(resize_thumbnail(picture, w, h));
    const TextureId id = ctx.textures.create_texture("thumb", w, h, rgba.pixels.data());
    return Texture(&ctx.textures, id, w, h);
}

}  // namespace tv
