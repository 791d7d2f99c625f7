/*
 * Pure geometry for placing a photo on paper, in points. fittedRect does the scaling and centring,
 * and imageRectOnPage applies it twice, photo into view and view onto paper, then combines both
 * results.
 */
#include "print/page_geometry.h"

#include <algorithm>

namespace qv::print {

Orientation orientationFor(Size image) {
  return image.width >= image.height ? Orientation::Landscape : Orientation::Portrait;
}

// Each side is raised on its own, so the shape can change: 200 x 500 becomes 300 x 500.
Size printViewSize(Size paper) { return {std::max(paper.width, kMinViewSide), std::max(paper.height, kMinViewSide)}; }

std::optional<Rect> fittedRect(Size bounds, Size content) {
  // Written as negations so that NaN sides count as empty too.
  if (!(content.width > 0) || !(content.height > 0) || !(bounds.width > 0) || !(bounds.height > 0)) {
    return std::nullopt;
  }
  // The smaller ratio keeps both sides inside the bounds. It may exceed 1, so small content is
  // enlarged.
  const double scale = std::min(bounds.width / content.width, bounds.height / content.height);
  const double w = content.width * scale;
  const double h = content.height * scale;
  return Rect{(bounds.width - w) * 0.5, (bounds.height - h) * 0.5, w, h};
}

std::optional<Rect> imageRectOnPage(Size paper, Size image) {
  const Size view = printViewSize(paper);
  const auto viewOnPage = fittedRect(paper, view);
  const auto imageInView = fittedRect(view, image);
  if (!viewOnPage || !imageInView) return std::nullopt;
  const double scale = viewOnPage->width / view.width;
  // Paper 150 x 300 gives a 300 x 300 view, placed at (0, 75) with scale 0.5. A 600 x 300 image
  // lies at (0, 75) in the view, so on paper it is at (0, 112.5), 150 x 75.
  return Rect{viewOnPage->x + imageInView->x * scale, viewOnPage->y + imageInView->y * scale,
              imageInView->width * scale, imageInView->height * scale};
}

}  // namespace qv::print
