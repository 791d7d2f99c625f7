#include "upload/original_kind.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

struct KindCase {
  std::string path;
  std::string fileName;
  std::string contentType;
};

TEST(OriginalKind, FileNameAndContentTypeFollowTheExtension) {
  const KindCase cases[] = {
      {"/photos/IMG_0001.JPG", "orig.jpg", "image/jpeg"},
      {"/photos/a.jpeg", "orig.jpeg", "image/jpeg"},
      {"/photos/a.PNG", "orig.png", "image/png"},
      {"/photos/a.png", "orig.png", "image/png"},
      {"/photos/a.WebP", "orig.webp", "image/webp"},
      {"/photos/a.heic", "orig.heic", "image/jpeg"},
      {"/photos/HEIC.HEIC", "orig.heic", "image/jpeg"},
      {"/photos/IMG_0001.CR3", "orig.cr3", "image/jpeg"},  // camera RAW files: lower case, the JPEG type
      {"/photos/DSC_0001.NEF", "orig.nef", "image/jpeg"},
      {"/photos/a.dng", "orig.dng", "image/jpeg"},
      {"/photos/noextension", "orig.jpg", "image/jpeg"},
      {"/photos/trailingdot.", "orig.jpg", "image/jpeg"},
      {"/photos.d/noextension", "orig.jpg", "image/jpeg"},  // a dot in a folder name is no extension
      {"/photos/archive.tar.PNG", "orig.png", "image/png"},
      {"/photos/a.png/", "orig.png", "image/png"},  // trailing slash: the last component still counts
      {"relative.webp", "orig.webp", "image/webp"},
      {"", "orig.jpg", "image/jpeg"},
      {"/photos/kapak.ÇİZ", "orig.çiz", "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto kind = qv::upload::originalKindForPath(c.path);
    EXPECT_EQ(kind.fileName, c.fileName);
    EXPECT_EQ(kind.contentType, c.contentType);
  }
}

TEST(OriginalKind, LowerCaseIgnoresATurkishLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = previous ? previous : "C";
  // Not every machine has the Turkish locale; the rule must hold with it and without it.
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_EQ(qv::upload::originalKindForPath("/p/x.HEIC").fileName, "orig.heic");
  EXPECT_EQ(qv::upload::lowerCaseText("WEBP"), "webp");
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
