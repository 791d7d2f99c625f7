#include "prepare/photo_prepare_vips.h"

#include "common/atomic_file.h"
#include "hotfolder/queue_blob_store.h"
#include "prepare/jpeg_scaled_load_vips.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <utility>

namespace qv::prepare {
namespace {

// Decoding holds a shrunk copy of the photo and libvips' buffers: two at once bound the memory
// whatever the number of photos waiting, and keep both cores busy.
std::counting_semaphore<2> decodeTurns(2);

void startVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("quorvel-station") != 0) vips_error_clear();
    // Only the loaders of photo formats checked by their first bytes are reached; the rest stay shut.
    vips_block_untrusted_set(TRUE);
    // Each photo is seen once: cached operations would only keep its pixels alive.
    vips_cache_set_max(0);
  });
}

struct Image {
  VipsImage* image = nullptr;
  Image() = default;
  explicit Image(VipsImage* owned) : image(owned) {}
  Image(Image&& other) noexcept : image(std::exchange(other.image, nullptr)) {}
  Image& operator=(Image&& other) noexcept {
    if (this != &other) {
      if (image) g_object_unref(image);
      image = std::exchange(other.image, nullptr);
    }
    return *this;
  }
  ~Image() {
    if (image) g_object_unref(image);
  }
  explicit operator bool() const { return image != nullptr; }
};

// libvips reads through its own duplicate of the descriptor, from the start of the file.
struct Source {
  VipsSource* source = nullptr;
  explicit Source(int fd) : source((lseek(fd, 0, SEEK_SET), vips_source_new_from_descriptor(fd))) {}
  ~Source() {
    if (source) g_object_unref(source);
  }
};

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  std::string readAt(std::int64_t offset, std::size_t length) const {
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (offset >= 0 && got < length) {
      const ssize_t n = pread(fd_, bytes.data() + got, length - got, offset + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }
  std::int64_t size() const {
    struct stat info {};
    return fstat(fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
  }

 private:
  int fd_;
};

// Opens the file for reading only when it is a regular file. O_NONBLOCK: opening a FIFO that
// was swapped in after the check must not wait for a writer.
std::variant<int, Refusal> openRegularFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? Refusal::Missing : Refusal::Unreadable;
  if (!S_ISREG(info.st_mode)) return Refusal::NotAFile;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? Refusal::Missing : Refusal::Unreadable;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return Refusal::NotAFile;
  }
  return fd;
}

std::optional<std::string> jpegBytes(VipsImage* image, int quality) {
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(image, &buffer, &length, "Q", quality, "strip", TRUE, nullptr) != 0) return std::nullopt;
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// `image` resized to `size` (downwards; libvips' default kernel).
Image resizedTo(const Image& image, Size size) {
  VipsImage* resized = nullptr;
  const double hscale = static_cast<double>(size.width) / vips_image_get_width(image.image);
  const double vscale = static_cast<double>(size.height) / vips_image_get_height(image.image);
  if (vips_resize(image.image, &resized, hscale, "vscale", vscale, nullptr) != 0) return Image();
  return Image(resized);
}

// An 8-bit RGB or grey photo without a profile of its own.
bool isUntaggedSrgb(VipsImage* header) {
  if (vips_image_get_typeof(header, VIPS_META_ICC_NAME) != 0) return false;
  if (vips_image_get_format(header) != VIPS_FORMAT_UCHAR) return false;
  const VipsInterpretation kind = vips_image_guess_interpretation(header);
  return kind == VIPS_INTERPRETATION_sRGB || kind == VIPS_INTERPRETATION_B_W;
}

// Eight-bit sRGB without alpha, as a JPEG holds it; transparent parts become white.
Image asSrgbForJpeg(Image image) {
  if (vips_image_hasalpha(image.image)) {
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    VipsImage* flat = nullptr;
    const int failed = vips_flatten(image.image, &flat, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (failed) return Image();
    image = Image(flat);
  }
  if (image.image->Type != VIPS_INTERPRETATION_sRGB || image.image->BandFmt != VIPS_FORMAT_UCHAR) {
    VipsImage* srgb = nullptr;
    if (vips_colourspace(image.image, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return Image();
    image = Image(srgb);
    if (image.image->BandFmt != VIPS_FORMAT_UCHAR) {
      VipsImage* eight = nullptr;
      if (vips_cast_uchar(image.image, &eight, nullptr) != 0) return Image();
      image = Image(eight);
    }
  }
  return image;
}

// A JPEG decoded at the DCT scale nearest above the slide's size (`eighths`/8), then resized to
// `slideSize`, its colours converted from its own profile (a broken one counts as sRGB) and
// turned upright. Most of a photo's pixels are never decoded at full size.
std::variant<Image, Refusal> scaledJpegSlide(int fd, int eighths, int orientation, bool plainSrgb, Size slideSize) {
  auto loaded = jpegScaledLoad(fd, eighths);
  if (const auto* refusal = std::get_if<Refusal>(&loaded)) return *refusal;
  Image image(std::get<VipsImage*>(loaded));
  // The slide's size as the file stores it, before it is turned upright (turning is its own inverse).
  const Size stored = uprightSize(slideSize.width, slideSize.height, orientation);
  if (Size{vips_image_get_width(image.image), vips_image_get_height(image.image)} != stored) {
    image = resizedTo(image, stored);
    if (!image) return Refusal::NotAnImage;
  }
  if (!plainSrgb) {
    VipsImage* converted = nullptr;
    if (vips_icc_transform(image.image, &converted, "srgb", "input_profile", "srgb", "embedded", TRUE, nullptr) != 0) {
      return Refusal::NotAnImage;
    }
    image = Image(converted);
  }
  if (orientation != 1) {
    VipsImage* tagged = nullptr;
    if (vips_copy(image.image, &tagged, nullptr) != 0) return Refusal::NotAnImage;
    vips_image_set_int(tagged, VIPS_META_ORIENTATION, orientation);
    image = Image(tagged);
    VipsImage* upright = nullptr;
    if (vips_autorot(image.image, &upright, nullptr) != 0) return Refusal::NotAnImage;
    image = Image(upright);
  }
  return image;
}

// The photo's slide: decoded once (shrunk while loading where the format allows), upright, 8-bit
// sRGB, in memory. `upright` gets the photo's own size upright.
std::variant<Image, Refusal> decodeSlide(const OpenFile& file, PhotoFormat format, std::int64_t sizeBefore,
                                         Size& upright) {
  Size declared;
  int orientation = 1;
  bool plainSrgb = false;
  {
    Source source(file.fd());
    if (!source.source) return Refusal::Unreadable;
    Image header(vips_image_new_from_source(source.source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) return Refusal::NotAnImage;
    declared = {vips_image_get_width(header.image), vips_image_get_height(header.image)};
    orientation = vips_image_get_orientation(header.image);
    plainSrgb = isUntaggedSrgb(header.image);
  }
  if (!withinPixelLimit(declared.width, declared.height)) return Refusal::TooLarge;

  upright = uprightSize(declared.width, declared.height, orientation);
  const Size slideSize = fitLongEdge(upright.width, upright.height, kSlideEdge);

  // A JPEG larger than the slide is decoded straight at a smaller scale where libjpeg allows it
  // (libvips' own loader shrinks by 2, 4 or 8 only, so a 12 MP photo would be decoded whole).
  const int eighths =
      format == PhotoFormat::Jpeg ? jpegScaleEighths(std::max(declared.width, declared.height), kSlideEdge) : 8;
  VipsImage* made = nullptr;
  if (eighths < 8 && jpegScalable(file.fd())) {
    auto scaled = scaledJpegSlide(file.fd(), eighths, orientation, plainSrgb, slideSize);
    if (const auto* refusal = std::get_if<Refusal>(&scaled)) {
      if (*refusal == Refusal::NotAnImage && file.size() != sizeBefore) return Refusal::Incomplete;
      return *refusal;
    }
    made = std::exchange(std::get<Image>(scaled).image, nullptr);
  } else {
    Source source(file.fd());
    if (!source.source) return Refusal::Unreadable;
    // Untagged photos are sRGB; a photo whose own profile cannot be used falls back to sRGB too. An
    // untagged 8-bit RGB or grey photo is already what the outputs hold: an sRGB-to-sRGB transform
    // would cost a fifth of the preparing and change nothing.
    const int failed = plainSrgb
                           ? vips_thumbnail_source(source.source, &made, slideSize.width, "height", slideSize.height,
                                                   "size", VIPS_SIZE_FORCE, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr)
                           : vips_thumbnail_source(source.source, &made, slideSize.width, "height", slideSize.height,
                                                   "size", VIPS_SIZE_FORCE, "import_profile", "srgb", "export_profile",
                                                   "srgb", "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    if (failed) {
      // A file that changed while it was read was still being written.
      return file.size() != sizeBefore ? Refusal::Incomplete : Refusal::NotAnImage;
    }
  }
  Image slide = asSrgbForJpeg(Image(made));
  if (!slide) return Refusal::NotAnImage;
  // The slide is decoded once, into memory; the preview is made from it.
  VipsImage* inMemory = vips_image_copy_memory(slide.image);
  if (!inMemory) return file.size() != sizeBefore ? Refusal::Incomplete : Refusal::NotAnImage;
  return Image(inMemory);
}

std::variant<PreparedPhoto, Refusal> decodeAndScale(const OpenFile& file, PhotoFormat format, std::int64_t sizeBefore,
                                                    const PreviewMade& previewMade) {
  Size upright;
  auto decoded = decodeSlide(file, format, sizeBefore, upright);
  if (const auto* refusal = std::get_if<Refusal>(&decoded)) return *refusal;
  Image slide = std::move(std::get<Image>(decoded));

  PreparedPhoto prepared;
  prepared.photo = upright;
  prepared.slide = {vips_image_get_width(slide.image), vips_image_get_height(slide.image)};
  prepared.preview = fitLongEdge(prepared.slide.width, prepared.slide.height, kPreviewEdge);

  // The two encodes side by side: the slide's on a thread of its own, the preview's (and whatever
  // waits for it: faces) here. The slide is in memory already and only read by both.
  std::optional<std::string> slideJpeg;
  std::thread slideEncoder([&slideJpeg, image = slide.image] {
    slideJpeg = jpegBytes(image, kSlideQuality);
    vips_thread_shutdown();
  });
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{slideEncoder};

  Image preview;
  if (prepared.preview == prepared.slide) {
    preview = Image(static_cast<VipsImage*>(g_object_ref(slide.image)));
  } else {
    auto resized = resizedTo(slide, prepared.preview);
    if (!resized) return Refusal::NotAnImage;
    // In memory: the thumbnail is made from it too.
    preview = Image(vips_image_copy_memory(resized.image));
    if (!preview) return Refusal::NotAnImage;
    prepared.preview = {vips_image_get_width(preview.image), vips_image_get_height(preview.image)};
  }

  auto previewJpeg = jpegBytes(preview.image, kPreviewQuality);
  if (!previewJpeg) return Refusal::NotAnImage;
  prepared.previewJpeg = std::move(*previewJpeg);
  prepared.fileBytes = file.size();
  if (prepared.fileBytes != sizeBefore) return Refusal::Incomplete;
  if (previewMade) previewMade(prepared);
  // The row's thumbnail while the slide is still encoded: nobody waits for it.
  const Size thumbSize = fitLongEdge(prepared.preview.width, prepared.preview.height, kThumbEdge);
  const Image thumb = thumbSize == prepared.preview ? Image(static_cast<VipsImage*>(g_object_ref(preview.image)))
                                                    : resizedTo(preview, thumbSize);
  if (!thumb) return Refusal::NotAnImage;
  auto thumbJpeg = jpegBytes(thumb.image, kThumbQuality);
  if (!thumbJpeg) return Refusal::NotAnImage;
  prepared.thumbJpeg = std::move(*thumbJpeg);
  slideEncoder.join();
  if (!slideJpeg) return Refusal::NotAnImage;
  prepared.slideJpeg = std::move(*slideJpeg);
  if (file.size() != sizeBefore) return Refusal::Incomplete;
  return prepared;
}

// The photo fitted into `edge` x `edge` px straight from its file (never enlarged): shrunk while
// loading, upright, in 8-bit sRGB without alpha.
std::variant<Image, Refusal> decodeFitted(const OpenFile& file, std::int64_t sizeBefore, int edge) {
  bool plainSrgb = false;
  {
    Source source(file.fd());
    if (!source.source) return Refusal::Unreadable;
    Image header(vips_image_new_from_source(source.source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) return Refusal::NotAnImage;
    if (!withinPixelLimit(vips_image_get_width(header.image), vips_image_get_height(header.image)))
      return Refusal::TooLarge;
    plainSrgb = isUntaggedSrgb(header.image);
  }
  Source source(file.fd());
  if (!source.source) return Refusal::Unreadable;
  VipsImage* made = nullptr;
  const int failed = plainSrgb ? vips_thumbnail_source(source.source, &made, edge, "height", edge, "size",
                                                       VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr)
                               : vips_thumbnail_source(source.source, &made, edge, "height", edge, "size",
                                                       VIPS_SIZE_DOWN, "import_profile", "srgb", "export_profile",
                                                       "srgb", "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (failed) return file.size() != sizeBefore ? Refusal::Incomplete : Refusal::NotAnImage;
  Image fitted = asSrgbForJpeg(Image(made));
  if (!fitted) return Refusal::NotAnImage;
  return fitted;
}

// The row's thumbnail straight from the photo: shrunk while loading, upright, in sRGB.
std::variant<Thumbnail, Refusal> decodeThumbnail(const OpenFile& file, std::int64_t sizeBefore) {
  auto decoded = decodeFitted(file, sizeBefore, kThumbEdge);
  if (const auto* refusal = std::get_if<Refusal>(&decoded)) return *refusal;
  const Image& thumb = std::get<Image>(decoded);
  auto jpeg = jpegBytes(thumb.image, kThumbQuality);
  if (!jpeg) return file.size() != sizeBefore ? Refusal::Incomplete : Refusal::NotAnImage;
  if (file.size() != sizeBefore) return Refusal::Incomplete;
  return Thumbnail{std::move(*jpeg), {vips_image_get_width(thumb.image), vips_image_get_height(thumb.image)}};
}

// The photo's pixels fitted into `edge` x `edge` px (decodeFitted), as rows of RGB bytes.
std::variant<RgbPixels, Refusal> decodePixels(const OpenFile& file, std::int64_t sizeBefore, int edge) {
  auto decoded = decodeFitted(file, sizeBefore, edge);
  if (const auto* refusal = std::get_if<Refusal>(&decoded)) return *refusal;
  Image rgb = std::move(std::get<Image>(decoded));
  if (vips_image_get_bands(rgb.image) != 3 && vips_image_get_bands(rgb.image) != 1) return Refusal::NotAnImage;
  if (vips_image_get_bands(rgb.image) == 1) {
    // A grey photo: its one band three times.
    VipsImage* bands[3] = {rgb.image, rgb.image, rgb.image};
    VipsImage* joined = nullptr;
    if (vips_bandjoin(bands, &joined, 3, nullptr) != 0) return Refusal::NotAnImage;
    rgb = Image(joined);
  }
  std::size_t length = 0;
  void* memory = vips_image_write_to_memory(rgb.image, &length);
  if (!memory) return file.size() != sizeBefore ? Refusal::Incomplete : Refusal::NotAnImage;
  RgbPixels pixels{vips_image_get_width(rgb.image), vips_image_get_height(rgb.image),
                   std::string(static_cast<const char*>(memory), length)};
  g_free(memory);
  if (file.size() != sizeBefore) return Refusal::Incomplete;
  return pixels;
}

// What both readers of a photo check before decoding it: its format by its first bytes and that it
// looks written to the end. Sets `format` and `size` (the file's size when it was checked).
std::optional<Refusal> checkPhotoFile(const OpenFile& file, PhotoFormat& format, std::int64_t& size) {
  size = file.size();
  format = formatOfHead(file.readAt(0, 16));
  if (format == PhotoFormat::Unknown) {
    // The start of a photo still being written may not have reached the disk yet.
    return size < 16 ? Refusal::Incomplete : Refusal::NotAnImage;
  }
  if (!looksComplete(format, size,
                     [&file](std::int64_t offset, std::size_t length) { return file.readAt(offset, length); })) {
    return Refusal::Incomplete;
  }
  return std::nullopt;
}

// Opens and checks the photo at `path` as every reader of a photo does, then runs
// `use(file, format, size)` on it.
template <typename Result, typename Use>
std::variant<Result, Refusal> withCheckedPhoto(const std::string& path, const Use& use) {
  auto opened = openRegularFile(path);
  if (const auto* refusal = std::get_if<Refusal>(&opened)) return *refusal;
  const OpenFile file(std::get<int>(opened));
  PhotoFormat format = PhotoFormat::Unknown;
  std::int64_t size = 0;
  if (const auto refusal = checkPhotoFile(file, format, size)) return *refusal;
  return use(file, format, size);
}

// withCheckedPhoto, running `decode(file, format, size)` in one of the two decode turns.
template <typename Result, typename Decode>
std::variant<Result, Refusal> decodeInTurn(const std::string& path, const Decode& decode) {
  return withCheckedPhoto<Result>(path, [&decode](const OpenFile& file, PhotoFormat format, std::int64_t size) {
    startVips();
    decodeTurns.acquire();
    std::variant<Result, Refusal> result = decode(file, format, size);
    decodeTurns.release();
    vips_error_clear();
    // Buffers libvips keeps per thread would otherwise stay with this pool thread.
    vips_thread_shutdown();
    return result;
  });
}

}  // namespace

std::variant<PreparedPhoto, Refusal> preparePhotoFile(const std::string& path, const PreviewMade& previewMade) {
  return decodeInTurn<PreparedPhoto>(path, [&previewMade](const OpenFile& file, PhotoFormat format, std::int64_t size) {
    return decodeAndScale(file, format, size, previewMade);
  });
}

std::variant<Thumbnail, Refusal> photoThumbnailFile(const std::string& path) {
  return decodeInTurn<Thumbnail>(
      path, [](const OpenFile& file, PhotoFormat, std::int64_t size) { return decodeThumbnail(file, size); });
}

std::variant<RgbPixels, Refusal> photoPixelsFile(const std::string& path, int edge) {
  return decodeInTurn<RgbPixels>(
      path, [edge](const OpenFile& file, PhotoFormat, std::int64_t size) { return decodePixels(file, size, edge); });
}

std::variant<PhotoJpeg, Refusal> printSlideFile(const std::string& path) {
  return decodeInTurn<PhotoJpeg>(
      path, [](const OpenFile& file, PhotoFormat format, std::int64_t size) -> std::variant<PhotoJpeg, Refusal> {
        Size upright;
        auto decoded = decodeSlide(file, format, size, upright);
        if (const auto* refusal = std::get_if<Refusal>(&decoded)) return *refusal;
        const Image& slide = std::get<Image>(decoded);
        auto jpeg = jpegBytes(slide.image, kSlideQuality);
        if (!jpeg) return Refusal::NotAnImage;
        if (file.size() != size) return Refusal::Incomplete;
        return PhotoJpeg{std::move(*jpeg), {vips_image_get_width(slide.image), vips_image_get_height(slide.image)}};
      });
}

nlohmann::json photoThumbnail(const std::string& path) {
  auto outcome = photoThumbnailFile(path);
  if (const auto* refusal = std::get_if<Refusal>(&outcome)) return refusalReply(*refusal, path);
  const auto& thumb = std::get<Thumbnail>(outcome);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(thumb.jpeg.data()), thumb.jpeg.size());
  nlohmann::json reply = {
      {"ok", true}, {"thumbB64", std::string(b64)}, {"width", thumb.size.width}, {"height", thumb.size.height}};
  g_free(b64);
  return reply;
}

std::variant<std::string, Refusal> printImageFile(const std::string& path, bool original,
                                                  const std::string& slideFile) {
  if (original) {
    return withCheckedPhoto<std::string>(
        path, [](const OpenFile& file, PhotoFormat, std::int64_t size) -> std::variant<std::string, Refusal> {
          std::string bytes = file.readAt(0, static_cast<std::size_t>(size));
          if (static_cast<std::int64_t>(bytes.size()) != size || file.size() != size) return Refusal::Incomplete;
          return bytes;
        });
  }
  // The stored slide is the station's own file; gone (published), unreadable or empty, it is made again.
  if (std::string stored; !slideFile.empty() && common::readWholeFile(slideFile, stored) && !stored.empty()) {
    return stored;
  }
  auto made = printSlideFile(path);
  if (const auto* refusal = std::get_if<Refusal>(&made)) return *refusal;
  return std::move(std::get<PhotoJpeg>(made).jpeg);
}

std::optional<RgbPixels> decodeHeifPhoto(std::string_view bytes) {
  if (formatOfHead(bytes.substr(0, std::min<std::size_t>(bytes.size(), 16))) != PhotoFormat::Heif) return std::nullopt;
  startVips();
  std::optional<RgbPixels> decoded;
  {
    Image header(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (header) {
      const Size upright = uprightSize(vips_image_get_width(header.image), vips_image_get_height(header.image),
                                       vips_image_get_orientation(header.image));
      VipsImage* made = nullptr;
      // A thumbnail as large as the photo: turned upright and converted to sRGB, never resized.
      if (withinPixelLimit(upright.width, upright.height) &&
          vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &made, upright.width, "height",
                                upright.height, "size", VIPS_SIZE_DOWN, "import_profile", "srgb", "export_profile",
                                "srgb", "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr) == 0) {
        const Image rgb = asSrgbForJpeg(Image(made));
        size_t length = 0;
        void* pixels =
            rgb && vips_image_get_bands(rgb.image) == 3 ? vips_image_write_to_memory(rgb.image, &length) : nullptr;
        if (pixels) {
          decoded = RgbPixels{vips_image_get_width(rgb.image), vips_image_get_height(rgb.image),
                              std::string(static_cast<const char*>(pixels), length)};
          g_free(pixels);
        }
      }
    }
  }
  vips_error_clear();
  vips_thread_shutdown();
  return decoded;
}

nlohmann::json preparePhoto(const std::filesystem::path& blobFolder, const PrepareRequest& request,
                            const PreviewStored& previewStored) {
  std::optional<nlohmann::json> previewFailed;  // the blob store's failure for the preview alone
  std::string storedPreview;
  PreviewMade previewMade;
  if (request.previewFirst) {
    previewMade = [&](const PreparedPhoto& made) {
      nlohmann::json stored = hotfolder::storePreviewBlob(blobFolder, request.qid, made.previewJpeg);
      if (stored["ok"] != true) {
        previewFailed = std::move(stored);
        return;
      }
      storedPreview = stored["previewFile"].get<std::string>();
      if (previewStored) {
        previewStored({{"qid", request.qid},
                       {"previewFile", storedPreview},
                       {"previewWidth", made.preview.width},
                       {"previewHeight", made.preview.height}});
      }
    };
  }
  auto outcome = preparePhotoFile(request.path, previewMade);
  if (previewFailed) return *previewFailed;
  if (const auto* refusal = std::get_if<Refusal>(&outcome)) {
    std::error_code ignored;
    if (!storedPreview.empty()) std::filesystem::remove(storedPreview, ignored);
    return refusalReply(*refusal, request.path);
  }
  const auto& prepared = std::get<PreparedPhoto>(outcome);
  nlohmann::json reply = hotfolder::storeBlobBytes(blobFolder, request.qid, prepared.previewJpeg, prepared.slideJpeg,
                                                   !storedPreview.empty());
  if (reply["ok"] != true) return reply;  // the blob store's own failure ("Disk dolu", ...), nothing left behind
  reply["fileBytes"] = prepared.fileBytes;
  reply["width"] = prepared.photo.width;
  reply["height"] = prepared.photo.height;
  reply["slideWidth"] = prepared.slide.width;
  reply["slideHeight"] = prepared.slide.height;
  reply["previewWidth"] = prepared.preview.width;
  reply["previewHeight"] = prepared.preview.height;
  gchar* thumb = g_base64_encode(reinterpret_cast<const guchar*>(prepared.thumbJpeg.data()), prepared.thumbJpeg.size());
  reply["thumbB64"] = std::string(thumb);
  g_free(thumb);
  return reply;
}

}  // namespace qv::prepare
