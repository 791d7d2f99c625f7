#pragma once

#include "print/page_geometry.h"

#include <optional>

namespace qv::print {

// The framed print layout: the photo fitted into the page inside a white border, a band under it
// with two centred lines of text (the event's name, larger, and its date), and a logo at the
// band's right end when there is one.
struct FramedPage {
  Rect photo;
  Rect band;
  std::optional<Rect> logo;
  Rect text;            // the part of the band the text is centred in (the logo's width kept free on both sides)
  double titleSize = 0;  // font sizes in points
  double dateSize = 0;
};

// nullopt when the paper or the photo has no area. `logo` is the logo image's size, if any.
std::optional<FramedPage> framedPage(Size paper, Size photo, std::optional<Size> logo);

}  // namespace qv::print
