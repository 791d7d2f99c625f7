#pragma once

#include <optional>

namespace qv::print {

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

enum class Orientation { Portrait, Landscape };

// The smallest side of the printed view, in points: a tiny paper size still gets a usable view,
// which the page then shrinks to fit.
inline constexpr double kMinViewSide = 300;

// Landscape when the image is at least as wide as it is high (a square prints landscape).
Orientation orientationFor(Size image);

// The view that holds the photo: the paper size, each side at least kMinViewSide.
Size printViewSize(Size paper);

// `content` scaled by min(bw / cw, bh / ch), keeping its aspect ratio, centred in `bounds`
// (origin at the bounds' origin). nullopt when the content or the bounds have no area.
std::optional<Rect> fittedRect(Size bounds, Size content);

// Where the photo lands on a page of `paper` size with zero margins: the view of printViewSize is
// fitted and centred on the paper (it only shrinks when the paper is smaller than the view), and
// the photo is fitted and centred in the view. nullopt when nothing is drawn (the page stays white).
std::optional<Rect> imageRectOnPage(Size paper, Size image);

}  // namespace qv::print
