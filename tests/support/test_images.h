#pragma once

// Photos made in memory for the print tests: solid colours, optionally with an EXIF orientation.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <string_view>

namespace qv::testing {

inline std::string encodeBase64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// `format` is a gdk-pixbuf saver ("jpeg", "png"); `rgba` is 0xRRGGBBAA.
inline std::string makeImage(const char* format, int width, int height, guint32 rgba, bool alpha = false) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
  g_object_unref(pixbuf);
  std::string out = saved ? std::string(buffer, size) : std::string();
  g_free(buffer);
  return out;
}

enum class Band { Top, Left };

// A photo of `body` colour with a band of `band` colour along one side (a quarter of the photo),
// so that a printed page shows which way up the photo went.
inline std::string makeBandedImage(const char* format, int width, int height, guint32 body, guint32 band, Band side) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, body);
  GdkPixbuf* strip = side == Band::Top ? gdk_pixbuf_new_subpixbuf(pixbuf, 0, 0, width, height / 4)
                                       : gdk_pixbuf_new_subpixbuf(pixbuf, 0, 0, width / 4, height);
  gdk_pixbuf_fill(strip, band);
  g_object_unref(strip);
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
  g_object_unref(pixbuf);
  std::string out = saved ? std::string(buffer, size) : std::string();
  g_free(buffer);
  return out;
}

// Puts an EXIF block asking viewers to apply `orientation` (1..8; 6 = rotate 90 degrees clockwise)
// into a JPEG, as an APP1 segment right after the start marker.
inline std::string withExifOrientation(const std::string& jpeg, int orientation) {
  const std::string exif = std::string("\xFF\xE1\x00\x22", 4) + std::string("Exif\0\0", 6) +
                           std::string("MM\x00\x2A\x00\x00\x00\x08", 8) +        // big-endian TIFF header
                           std::string("\x00\x01", 2) +                          // one IFD entry
                           std::string("\x01\x12\x00\x03\x00\x00\x00\x01", 8) +  // Orientation, SHORT, 1
                           std::string("\x00", 1) + std::string(1, char(orientation)) + std::string("\x00\x00", 2) +
                           std::string("\x00\x00\x00\x00", 4);  // no next IFD
  return jpeg.substr(0, 2) + exif + jpeg.substr(2);
}

// A solid JPEG of `width` x `height` pixels with an EXIF orientation.
inline std::string makeJpegWithOrientation(int width, int height, guint32 rgba, int orientation) {
  return withExifOrientation(makeImage("jpeg", width, height, rgba), orientation);
}

}  // namespace qv::testing
