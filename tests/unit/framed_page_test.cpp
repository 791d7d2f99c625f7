/*
 * Checks the layout of a printed page that holds a photo, a band of text under it and an optional
 * logo. Each case gives framedPage a paper, a photo and perhaps a logo, and then tests relations
 * between the returned rectangles instead of exact coordinates. The layout's proportions can
 * therefore change freely as long as these relations hold.
 */
#include "print/framed_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using qv::print::Rect;
using qv::print::Size;

bool inside(const Rect& inner, const Rect& outer) {
  // The tolerance absorbs rounding in the sums, so a rectangle that exactly fills the outer one
  // still counts as inside.
  constexpr double e = 1e-6;
  return inner.x >= outer.x - e && inner.y >= outer.y - e && inner.x + inner.width <= outer.x + outer.width + e &&
         inner.y + inner.height <= outer.y + outer.height + e;
}

bool overlaps(const Rect& a, const Rect& b) {
  // The comparisons are strict, so rectangles that only share an edge do not overlap: one ending
  // at x = 10 and one starting at 10 give 10 < 10, which is false.
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(FramedPage, PhotoBandLogoAndTextKeepTheirPlaces) {
  const Size a4{595, 842};
  const Size a4Landscape{842, 595};
  struct Case {
    const char* name;
    Size paper;
    Size photo;
    std::optional<Size> logo;
  } cases[] = {
      {"landscape photo, portrait paper", a4, {3000, 2000}, std::nullopt},
      {"portrait photo, portrait paper, logo", a4, {2000, 3000}, Size{400, 200}},
      {"landscape photo, landscape paper, very wide logo", a4Landscape, {3000, 2000}, Size{4000, 100}},
      {"tall narrow photo, tall logo", a4, {500, 4000}, Size{100, 900}},
      {"square photo on a 10x15 card", {288, 432}, {1000, 1000}, Size{300, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = qv::print::framedPage(c.paper, c.photo, c.logo);
    // Must stop the test here, as the checks below read through the optional.
    ASSERT_TRUE(page.has_value());
    const Rect paper{0, 0, c.paper.width, c.paper.height};
    EXPECT_TRUE(inside(page->photo, paper));
    EXPECT_TRUE(inside(page->band, paper));
    // Only the ratio has to survive the scaling: a 3000 x 2000 photo must come out 1.5 times as
    // wide as high.
    EXPECT_NEAR(page->photo.width / page->photo.height, c.photo.width / c.photo.height, 1e-6) << "aspect kept";
    EXPECT_GT(page->photo.x, 0) << "a white border all round";
    EXPECT_GT(page->photo.y, 0);
    EXPECT_FALSE(overlaps(page->photo, page->band)) << "the words never cover the photo";
    EXPECT_GT(page->band.y, page->photo.y + page->photo.height) << "the band is under the photo";
    EXPECT_NEAR(page->photo.x + page->photo.width / 2, c.paper.width / 2, 1e-6) << "centred";
    EXPECT_NEAR(page->text.x + page->text.width / 2, page->photo.x + page->photo.width / 2, 1e-6) << "text centred under the photo";
    EXPECT_TRUE(inside(page->text, page->band));
    EXPECT_GT(page->titleSize, page->dateSize);
    ASSERT_EQ(page->logo.has_value(), c.logo.has_value());
    if (page->logo) {
      EXPECT_TRUE(inside(*page->logo, page->band));
      EXPECT_FALSE(overlaps(*page->logo, page->text)) << "the logo leaves the text alone";
      // The 4000 x 100 logo must stay 40 times as wide as high, so it has to shrink as a whole
      // rather than be squeezed into the band.
      EXPECT_NEAR(page->logo->width / page->logo->height, c.logo->width / c.logo->height, 1e-6);
    }
  }
}

TEST(FramedPage, NothingToDrawWithoutArea) {
  // A zero width in either the paper or the photo is enough to get no page.
  EXPECT_FALSE(qv::print::framedPage({0, 842}, {10, 10}, std::nullopt).has_value());
  EXPECT_FALSE(qv::print::framedPage({595, 842}, {0, 10}, std::nullopt).has_value());
  // A logo without area is left out, the page is still drawn.
  const auto page = qv::print::framedPage({595, 842}, {10, 10}, Size{0, 5});
  ASSERT_TRUE(page.has_value());
  EXPECT_FALSE(page->logo.has_value());
}

}  // namespace
