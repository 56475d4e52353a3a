// The stages of automatic straightening, one by one: the reduced grey analysis picture, the
// threshold and dark points, the skew search over projection profiles, the turn and the search
// for the sheet's border. Reachable here so that tests and benchmarks can look at each stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "imaging/picture.h"
#include "straighten/straighten.h"

namespace tv {

inline constexpr std::uint32_t WORK_IMAGE_MAX_SIDE = 900;
inline constexpr std::uint8_t OTSU_START_THRESHOLD = 128;
inline constexpr std::size_t MIN_DARK_POINTS = 200;
inline constexpr std::size_t SAMPLE_TARGET = 60000;
inline constexpr std::size_t BIN_MARGIN = 4;
inline constexpr float DEG_TO_RAD = 0.017453292f;
inline constexpr float FINE_HALF_WIDTH = 0.5f;
inline constexpr float FINE_STEP = 0.1f;
inline constexpr double ACCEPT_GAIN = 1.03;

inline constexpr float MIN_ROTATION_DEGREES = 0.2f;
inline constexpr std::uint32_t BACKGROUND_BAND = 3;
inline constexpr std::uint32_t CROP_MIN_SIDE = 40;
inline constexpr std::uint32_t CROP_MARGIN_DIVISOR = 50;
inline constexpr int CROP_MIN_CONTRAST = 24;
inline constexpr int FOREGROUND_DELTA = 26;
inline constexpr std::uint32_t CROP_LINE_DIVISOR = 12;
inline constexpr std::uint32_t CROP_MIN_EXTENT = 10;
inline constexpr float EDGE_SHRINK = 0.004f;
inline constexpr float MAX_CROP_AREA = 0.97f;

// The grey analysis picture of a page: at most 900 pixels on its longest side.
struct WorkImage {
    Picture grey;
    // The reduction factor itself, min(1, 900 / longest side), not the ratio of the truncated
    // sizes: work coordinates map back to the page by dividing by it.
    float scale = 1.0f;
};

// The sampled dark pixels of a work image, shared by every projection of one page. The points
// are column and row indices (no half-pixel offset), in row-major order, kept as two parallel
// arrays so that a projection streams through them.
struct ProjectionInput {
    std::size_t bins = 0;
    std::vector<float> xs;
    std::vector<float> ys;
    float diagonal = 0.0f;
    std::size_t dark_count = 0;  // dark pixels before sampling
};

WorkImage straighten_work_image(const Picture& picture);

// Otsu's split of an 8-bit grey picture; 128 when no split exists (a single grey value).
std::uint8_t otsu_threshold(const Picture& grey);

// The dark points (strictly below threshold), sampled. None when there are too few of them or
// more than half of the picture is dark: then there is no angle search.
std::optional<ProjectionInput> projection_input(const Picture& grey, std::uint8_t threshold);

// Sum of the squared bin counts at the angle (degrees); larger when the points line up.
double projection_score(const ProjectionInput& input, float degrees);

// The angles the fine search tries around the coarse best, in order.
std::vector<float> fine_angles(float coarse_best);

// The coarse and fine search and the acceptance rule, over any score function; 0 when no angle
// scores 3 % better than 0 degrees.
float search_skew(const std::function<double(float)>& score);

// The skew angle in degrees of a page's work image; positive when lines descend to the right.
float skew_angle(const WorkImage& work);

// The element at index floor(n / 2) of the sorted values; 255 for none.
std::uint8_t median_grey(std::span<const std::uint8_t> values);

// The median of the work pixels within 3 pixels of the border: the fill for turned corners.
std::uint8_t background_grey(const Picture& work_grey);

// The picture turned about its centre by -degrees, bilinear, as 8-bit RGB of the same size;
// what has no source falls back to the background grey.
Picture turn_picture(const Picture& picture, float degrees, std::uint8_t background);
// The same turn without the AVX2 build of its loops, to check that both give the same pixels.
Picture turn_picture_baseline(const Picture& picture, float degrees, std::uint8_t background);

struct CropRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CropRect&) const = default;
};

// The sheet found against a darker or lighter background, in page pixels; none when there is
// no clear border or the sheet already fills the picture.
std::optional<CropRect> find_crop(const Picture& picture);

// The sheet edges found on a work image (inclusive indices, before the inward shrink).
struct SheetEdges {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
};
std::optional<SheetEdges> find_sheet_edges(const Picture& work_grey);

// True when a crop of cw x ch would keep more than 97 % of a W x H picture.
bool crop_keeps_too_much(std::uint32_t width, std::uint32_t height, std::uint32_t crop_width,
                         std::uint32_t crop_height);

// The rest of straighten once the angle is known: the turn (only from 0.2 degrees on), the
// crop, and the result record.
std::optional<StraightenResult> finish_straighten(const Picture& picture, const WorkImage& work,
                                                  float angle);

}  // namespace tv
