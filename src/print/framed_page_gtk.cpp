/*
 * Draws the layout computed by framedPage with cairo and Pango: photo, then logo, then the two
 * text lines. It paints no background, so the caller fills the page white first. Every helper
 * restores the cairo state it changes, so each starts from page coordinates.
 */
#include "print/framed_page_gtk.h"

#include "print/framed_page.h"

#include <pango/pangocairo.h>

#include <string>

namespace qv::print {
namespace {

void drawImage(cairo_t* cr, cairo_surface_t* surface, Size size, const Rect& box) {
  cairo_save(cr);
  // Moving comes before scaling, or the box's offset would be scaled too. From here one unit is
  // one image pixel: a 3000 pixel wide photo in a 360 wide box is scaled by 0.12.
  cairo_translate(cr, box.x, box.y);
  cairo_scale(cr, box.width / size.width, box.height / size.height);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

// One line centred in `box` at `baselineY`, shrunk to the box's width when it is longer.
void drawLine(cairo_t* cr, const std::string& text, double size, bool bold, const Rect& box, double centreY) {
  if (text.empty()) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // An absolute size is in the context's own units, so the font resolution does not change it.
  // Pango counts in 1/PANGO_SCALE of a unit, hence the factor here and the divisions below.
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  int w = 0;
  int h = 0;
  pango_layout_get_size(layout, &w, &h);
  double width = double(w) / PANGO_SCALE;
  const double height = double(h) / PANGO_SCALE;
  double scale = 1;
  if (width > box.width) scale = box.width / width;
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0.13, 0.13, 0.13);
  // The offsets use the scaled width and height, because the scale is applied after this move.
  cairo_translate(cr, box.x + (box.width - width * scale) / 2, centreY - height * scale / 2);
  cairo_scale(cr, scale, scale);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  pango_font_description_free(font);
  g_object_unref(layout);
}

}  // namespace

void drawFramedPage(cairo_t* cr, Size paper, cairo_surface_t* photo, Size photoSize, cairo_surface_t* logo,
                    Size logoSize, const FramedLayout& words) {
  // The logo pointer decides whether there is a logo; logoSize is ignored when it is null.
  const auto page = framedPage(paper, photoSize, logo ? std::optional<Size>(logoSize) : std::nullopt);
  if (!page) return;
  drawImage(cr, photo, photoSize, page->photo);
  if (logo && page->logo) drawImage(cr, logo, logoSize, *page->logo);
  const Rect& t = page->text;
  // The fractions are the lines' centres within the band: for a height of 48, the title sits at
  // 15.36 and the date at 36.48.
  drawLine(cr, words.title, page->titleSize, true, t, t.y + t.height * 0.32);
  drawLine(cr, words.date, page->dateSize, false, t, t.y + t.height * 0.76);
}

}  // namespace qv::print
