/*
 * Builds a TIFF-based RAW file with libtiff, one directory at a time: the thumbnail, then the
 * sensor image, then the optional JPEG preview. The thumbnail's directory announces a number of
 * sub-IFDs, and libtiff links that many of the directories written next into it, so the announced
 * count and the order of the writers must agree. Each writer sets its tags before its pixel data
 * and ends by writing its directory, which leaves the handle ready for the next one.
 */
#include "support/dng_fixture.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace qv::testing {
namespace {

void setCommon(TIFF* tif, int width, int height) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip holds the whole image, which is why the writers put all their data in strip 0.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
}

bool writeThumbnail(TIFF* tif, const DngFixture& f, int subIfds) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  setCommon(tif, f.thumbWidth, f.thumbHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_MAKE, f.make.c_str());
  TIFFSetField(tif, TIFFTAG_MODEL, f.model.c_str());
  TIFFSetField(tif, TIFFTAG_ORIENTATION, f.orientation);
  static const std::uint8_t kVersion[4] = {1, 4, 0, 0};
  // `dng` switches only these two version tags; the model, matrix and neutral tags below are
  // written either way.
  if (f.dng) {
    TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kVersion);
  }
  const std::string unique = f.make + " " + f.model;
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, unique.c_str());
  // sRGB's XYZ (D65) to linear sRGB: the sensor's colours are taken as sRGB's.
  static const float kColorMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                        0.0415f, 0.0557f,  -0.2040f, 1.0570f};
  TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kColorMatrix);
  TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
  // A neutral surface reads as these values on the sensor, so a converter scales by their
  // inverses: red by 1 / 0.5 = 2, green by 1, blue by 1 / 0.7, about 1.43.
  static const float kNeutral[3] = {0.5f, 1.0f, 0.7f};
  TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, kNeutral);
  // The zero offsets are placeholders: libtiff fills them in as the next `subIfds` directories are
  // written.
  std::vector<std::uint64_t> offsets(static_cast<std::size_t>(subIfds), 0);
  TIFFSetField(tif, TIFFTAG_SUBIFD, subIfds, offsets.data());
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(f.thumbWidth) * f.thumbHeight * 3);
  for (int y = 0; y < f.thumbHeight; ++y)
    for (int x = 0; x < f.thumbWidth; ++x) {
      auto* p = &rgb[(static_cast<std::size_t>(y) * f.thumbWidth + x) * 3];
      // Red grows to the right and green downwards, so a turned or mirrored thumbnail can be told
      // apart. With 160 columns, x = 80 gives 80 * 255 / 160 = 127 and the last column gives 253.
      p[0] = static_cast<std::uint8_t>(x * 255 / f.thumbWidth);
      p[1] = static_cast<std::uint8_t>(y * 255 / f.thumbHeight);
      p[2] = 128;
    }
  if (TIFFWriteEncodedStrip(tif, 0, rgb.data(), static_cast<tmsize_t>(rgb.size())) < 0) return false;
  return TIFFWriteDirectory(tif) == 1;
}

bool writeSensor(TIFF* tif, const DngFixture& f) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  setCommon(tif, f.width, f.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  static const std::uint16_t kRepeat[2] = {2, 2};
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, kRepeat);
  static const std::uint8_t kPattern[4] = {0, 1, 1, 2};  // R G / G B
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, kPattern);
  static const std::uint32_t kWhite = 4095;
  TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &kWhite);
  // The strip's recorded length is 4096 although the tags promise width * height * 2 bytes, 480000
  // for the default 600 x 400.
  if (f.declaredOnly) {
    std::vector<char> few(4096, 0);
    if (TIFFWriteRawStrip(tif, 0, few.data(), static_cast<tmsize_t>(few.size())) < 0) return false;
    return TIFFWriteDirectory(tif) == 1;
  }
  // A scene whose left half is reddish and right half bluish, top half brighter than the bottom.
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(f.width) * f.height);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const bool left = x < f.width / 2;
      const int level = y < f.height / 2 ? 3000 : 1200;
      // The parities must follow kPattern: even row and even column is red (0), odd and odd is
      // blue (2), the rest is green (1).
      const int colour = (y % 2 == 0 && x % 2 == 0) ? 0 : (y % 2 == 1 && x % 2 == 1) ? 2 : 1;
      // At the top left red is 3000 * 0.45 = 1350, green 1500 and blue 300; divided by the neutral
      // values that is 2700, 1500 and about 429, hence reddish. The highest sample, 1500, stays
      // below the white level.
      const double gain = colour == 1 ? 0.5 : colour == 0 ? (left ? 0.45 : 0.1) : (left ? 0.1 : 0.5);
      samples[static_cast<std::size_t>(y) * f.width + x] = static_cast<std::uint16_t>(level * gain);
    }
  if (TIFFWriteEncodedStrip(tif, 0, samples.data(), static_cast<tmsize_t>(samples.size() * 2)) < 0) return false;
  return TIFFWriteDirectory(tif) == 1;
}

// The size tags come from the fixture and are not compared with the JPEG, so the caller must give
// the size its bytes really have.
bool writePreview(TIFF* tif, const DngFixture& f) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  setCommon(tif, f.previewWidth, f.previewHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  // The whole JPEG file is the one strip, as DNG previews are stored.
  if (TIFFWriteRawStrip(tif, 0, const_cast<char*>(f.previewJpeg.data()), static_cast<tmsize_t>(f.previewJpeg.size())) <
      0)
    return false;
  return TIFFWriteDirectory(tif) == 1;
}

}  // namespace

// An existing file is overwritten. A failed step skips the ones after it, but the file is still
// closed and is not removed.
bool writeDng(const std::string& path, const DngFixture& fixture) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  const bool withPreview = !fixture.previewJpeg.empty();
  bool written = writeThumbnail(tif, fixture, withPreview ? 2 : 1) && writeSensor(tif, fixture) &&
                 (!withPreview || writePreview(tif, fixture));
  TIFFClose(tif);
  return written;
}

// `truncate` also lengthens: a size beyond the file's end pads it with zero bytes.
bool truncateFile(const std::string& path, long long bytes) { return truncate(path.c_str(), bytes) == 0; }

}  // namespace qv::testing
