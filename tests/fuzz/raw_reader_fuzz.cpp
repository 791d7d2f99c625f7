// What the station reads of a RAW file from outside: libraw's reading of the file (headers, the
// embedded preview, developing), the station's checks around it, and the JPEG segment walk that
// gives the preview its orientation.
#include "raw/raw_files.h"
#include "raw/raw_reader_libraw.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace {

void checkJpegWalk(std::string_view bytes) {
  for (const int orientation : {1, 6, 0, 9}) {
    const auto turned = qv::raw::jpegWithOrientation(bytes, orientation);
    if (!turned) continue;
    // One segment of 36 bytes in, segments of the input left out, never more.
    if (turned->size() > bytes.size() + 36) abort();
    if (turned->substr(0, 2) != "\xFF\xD8") abort();
  }
  (void)qv::raw::isWholeJpeg(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkJpegWalk(bytes);

  const int fd = memfd_create("raw-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Any embedded JPEG preview is taken (the reader's checks around it), else the RAW is developed.
  for (const int minPreviewEdge : {0, 100000}) {
    const auto outcome = qv::raw::readRawPhoto(path, minPreviewEdge);
    if (const auto* photo = std::get_if<qv::raw::RawPhoto>(&outcome)) {
      if (photo->fileBytes != static_cast<std::int64_t>(size)) abort();
      if (photo->previewJpeg.empty()) {
        const auto expected = static_cast<std::size_t>(photo->developed.width) * photo->developed.height * 3;
        if (photo->developedRgb.size() != expected) abort();
      } else if (!qv::raw::isWholeJpeg(photo->previewJpeg)) {
        abort();
      }
    }
    if (minPreviewEdge == 0 && std::holds_alternative<qv::raw::RawPhoto>(outcome) &&
        !std::get<qv::raw::RawPhoto>(outcome).previewJpeg.empty())
      continue;
    break;
  }
  close(fd);
  return 0;
}
