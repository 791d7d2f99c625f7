#include "print/page_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using qv::print::Orientation;
using qv::print::Rect;
using qv::print::Size;

void expectRect(const std::optional<Rect>& actual, Rect expected) {
  ASSERT_TRUE(actual.has_value());
  EXPECT_NEAR(actual->x, expected.x, 1e-9);
  EXPECT_NEAR(actual->y, expected.y, 1e-9);
  EXPECT_NEAR(actual->width, expected.width, 1e-9);
  EXPECT_NEAR(actual->height, expected.height, 1e-9);
}

TEST(PageGeometry, OrientationFollowsTheImage) {
  struct Case {
    Size image;
    Orientation expected;
  } cases[] = {
      {{3000, 2000}, Orientation::Landscape},
      {{2000, 3000}, Orientation::Portrait},
      {{2000, 2000}, Orientation::Landscape},
      {{2000, 2001}, Orientation::Portrait},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::print::orientationFor(c.image), c.expected) << c.image.width << "x" << c.image.height;
  }
}

TEST(PageGeometry, ViewIsThePaperWithSidesOfAtLeast300Points) {
  struct Case {
    Size paper;
    Size view;
  } cases[] = {
      {{200, 500}, {300, 500}}, {{595.28, 841.89}, {595.28, 841.89}},
      {{842, 100}, {842, 300}}, {{100, 100}, {300, 300}},
      {{300, 300}, {300, 300}},
  };
  for (const auto& c : cases) {
    const Size view = qv::print::printViewSize(c.paper);
    EXPECT_DOUBLE_EQ(view.width, c.view.width);
    EXPECT_DOUBLE_EQ(view.height, c.view.height);
  }
}

TEST(PageGeometry, ImageIsScaledToFitAndCentred) {
  struct Case {
    Size bounds;
    Size image;
    Rect expected;
  } cases[] = {
      {{600, 400}, {300, 100}, {0, 100, 600, 200}},      // scale 2, fills the width
      {{600, 400}, {100, 400}, {250, 0, 100, 400}},      // scale 1, fills the height
      {{600, 400}, {6000, 4000}, {0, 0, 600, 400}},      // same aspect: the whole view
      {{842, 595}, {4000, 4000}, {123.5, 0, 595, 595}},  // square photo on landscape A4
  };
  for (const auto& c : cases) expectRect(qv::print::fittedRect(c.bounds, c.image), c.expected);
}

TEST(PageGeometry, NothingIsDrawnForAnEmptyImage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Size image : {Size{0, 100}, Size{100, 0}, Size{-5, 100}, Size{nan, 100}}) {
    EXPECT_FALSE(qv::print::fittedRect({600, 400}, image).has_value());
    EXPECT_FALSE(qv::print::imageRectOnPage({600, 400}, image).has_value());
  }
}

TEST(PageGeometry, PlacementOnThePage) {
  struct Case {
    Size paper;
    Size image;
    Rect expected;
  } cases[] = {
      // Paper at least 300 points each way: the view is the page.
      {{600, 400}, {300, 100}, {0, 100, 600, 200}},
      {{595, 842}, {2000, 3000}, {(595 - 2000 * 842.0 / 3000) / 2, 0, 2000 * 842.0 / 3000, 842}},
      // A 200 x 500 paper: the 300 x 500 view shrinks by 2/3 and is centred; the photo keeps its
      // place inside the view, so it ends up centred on the paper.
      {{200, 500}, {300, 100}, {0, 500.0 / 2 - 100.0 / 3, 200, 200.0 / 3}},
  };
  for (const auto& c : cases) expectRect(qv::print::imageRectOnPage(c.paper, c.image), c.expected);
}

}  // namespace
