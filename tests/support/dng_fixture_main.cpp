// Writes one DNG fixture (dng_fixture.h) for the end-to-end tests, which cannot link the generator:
//   make-dng-fixture OUT.dng WIDTH HEIGHT ORIENTATION [PREVIEW.jpg PREVIEW_WIDTH PREVIEW_HEIGHT]
// Without a preview the DNG holds only its small RGB thumbnail (a RAW to be developed).
#include "support/dng_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 8) {
    std::fprintf(stderr, "usage: %s OUT WIDTH HEIGHT ORIENTATION [PREVIEW.jpg PREVIEW_WIDTH PREVIEW_HEIGHT]\n",
                 argv[0]);
    return 2;
  }
  qv::testing::DngFixture fixture;
  fixture.width = std::atoi(argv[2]);
  fixture.height = std::atoi(argv[3]);
  fixture.orientation = std::atoi(argv[4]);
  if (argc == 8) {
    std::ifstream in(argv[5], std::ios::binary);
    fixture.previewJpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fixture.previewWidth = std::atoi(argv[6]);
    fixture.previewHeight = std::atoi(argv[7]);
    if (fixture.previewJpeg.empty()) {
      std::fprintf(stderr, "%s: no preview read\n", argv[5]);
      return 1;
    }
  }
  if (!qv::testing::writeDng(argv[1], fixture)) {
    std::fprintf(stderr, "%s: not written\n", argv[1]);
    return 1;
  }
  return 0;
}
