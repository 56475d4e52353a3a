// Build step: rasterises the icons at their size in points, the size that a window on X11 draws
// them at, into a source file of the program, so that a start neither opens librsvg (and the
// sixty libraries it pulls in) nor rasterises anything before the first frame.
// usage: rasterise_icons OUT.cpp ICON0.svg ... ICON27.svg
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ui/icons.h"
#include "ui/svg_raster.h"

int main(int argc, char** argv) {
    if (argc != 2 + static_cast<int>(tv::ICON_COUNT)) {
        std::fprintf(stderr, "usage: %s OUT.cpp ICON0.svg ... ICON%zu.svg\n", argv[0],
                     tv::ICON_COUNT - 1);
        return 2;
    }
    const int size = static_cast<int>(tv::ICON_SIZE);
    std::string out =
        "// Generated at build time from assets/icons by cmake/rasterise_icons.cpp.\n"
        "namespace tv {\n"
        "extern const int PREBUILT_ICON_PIXELS = " +
        std::to_string(size) +
        ";\n"
        "extern const unsigned char PREBUILT_ICON_ALPHA[] = {\n";
    for (std::size_t n = 0; n < tv::ICON_COUNT; ++n) {
        std::ifstream in(argv[2 + n], std::ios::binary);
        const std::string svg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string rgba = tv::rasterise_svg(tv::white_drawing(svg), size);
        if (!in || rgba.empty()) {
            std::fprintf(stderr, "%s could not be rasterised\n", argv[2 + n]);
            return 1;
        }
        for (std::size_t i = 3; i < rgba.size(); i += 4) {
            out += std::to_string(static_cast<unsigned char>(rgba[i]));
            out += (i / 4) % 16 == 15 ? ",\n" : ",";
        }
    }
    out += "};\n}  // namespace tv\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out;
    return file ? 0 : 1;
}
