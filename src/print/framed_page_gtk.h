#pragma once

#include "print/page_geometry.h"
#include "print/print_request.h"

#include <cairo.h>

namespace qv::print {

// Draws the framed layout on a white page of `paper` size: the photo, the logo (when `logo` is
// not null) and the event's name and date as text (real text in PDF output).
void drawFramedPage(cairo_t* cr, Size paper, cairo_surface_t* photo, Size photoSize, cairo_surface_t* logo,
                    Size logoSize, const FramedLayout& words);

}  // namespace qv::print
