/*
 * Computes the framed layout as plain numbers, without drawing. Border, band and font sizes all
 * derive from the paper's shorter side, so the layout scales with the paper; the photo is fitted
 * first, because the band, logo and text take their places from it.
 */
#include "print/framed_page.h"

#include <algorithm>

namespace qv::print {

std::optional<FramedPage> framedPage(Size paper, Size photo, std::optional<Size> logo) {
  if (paper.width <= 0 || paper.height <= 0 || photo.width <= 0 || photo.height <= 0) return std::nullopt;
  const double shortSide = std::min(paper.width, paper.height);
  const double border = shortSide * 0.05;
  const double bandHeight = shortSide * 0.12;
  // Three borders in height: above the photo, between photo and band, and below the band. Paper of
  // 400 x 600 gives border 20, band 48 and room 360 x 492.
  const Size room{paper.width - 2 * border, paper.height - 3 * border - bandHeight};
  const auto fitted = fittedRect(room, photo);
  if (!fitted) return std::nullopt;

  FramedPage page;
  // The photo and its band form one block, centred on the page.
  const double blockHeight = fitted->height + border + bandHeight;
  const double top = (paper.height - blockHeight) / 2;
  // fitted->y is not used, since it would centre the photo alone. A 300 x 200 photo in that room
  // becomes 360 x 240, the block is 308 high and top is 146.
  page.photo = {border + fitted->x, top, fitted->width, fitted->height};
  page.band = {page.photo.x, top + fitted->height + border, fitted->width, bandHeight};

  double logoWidth = 0;
  if (logo && logo->width > 0 && logo->height > 0) {
    const double maxWidth = page.band.width * 0.25;
    if (const auto box = fittedRect({maxWidth, bandHeight}, *logo)) {
      logoWidth = box->width;
      page.logo = Rect{page.band.x + page.band.width - box->width, page.band.y + box->y, box->width, box->height};
    }
  }
  const double keep = logoWidth > 0 ? logoWidth + border / 2 : 0;
  // A very narrow photo can leave less than nothing between the two kept sides; the floor of 1
  // keeps the width positive for the text scaling.
  page.text = {page.band.x + keep, page.band.y, std::max(1.0, page.band.width - 2 * keep), bandHeight};
  page.titleSize = bandHeight * 0.34;
  page.dateSize = bandHeight * 0.22;
  return page;
}

}  // namespace qv::print
