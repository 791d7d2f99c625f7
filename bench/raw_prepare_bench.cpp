// Preparing a 24 MP RAW (a DNG written by the tests' generator) against libraw's own command-line
// tool on the same file, in the same run:
//  - with a full-size embedded JPEG preview: the station's RAW step (slide, preview, thumbnail stored)
//    against `simple_dcraw -e` extracting that preview plus one `vipsthumbnail` run making the slide;
//  - without one (developed): the station's RAW step against `dcraw_emu -h` (half size).
// The two sides run alternately, a few rounds each; the medians and their ratio are printed.
#include "prepare/photo_rules.h"
#include "raw/raw_photo_vips.h"
#include "support/dng_fixture.h"

#include <glib.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Fixtures {
  fs::path folder;
  std::string withPreview;
  std::string withoutPreview;
};

const Fixtures& fixtures() {
  static const Fixtures made = [] {
    Fixtures f;
    gchar* dir = g_dir_make_tmp("qv-raw-bench-XXXXXX", nullptr);
    f.folder = dir;
    g_free(dir);
    fs::create_directory(f.folder / "queue_blobs");
    if (VIPS_INIT("raw-bench") != 0) std::abort();
    // A 6000x4000 preview with detail, as a camera stores it (quality 92).
    VipsImage* noise = nullptr;
    vips_gaussnoise(&noise, 6000, 4000, "mean", 128.0, "sigma", 40.0, nullptr);
    VipsImage* bands[3] = {noise, noise, noise};
    VipsImage* rgb = nullptr;
    vips_bandjoin(bands, &rgb, 3, nullptr);
    VipsImage* cast = nullptr;
    vips_cast_uchar(rgb, &cast, nullptr);
    void* buffer = nullptr;
    size_t length = 0;
    vips_jpegsave_buffer(cast, &buffer, &length, "Q", 92, nullptr);
    qv::testing::DngFixture full;
    full.width = 6000;
    full.height = 4000;
    full.previewWidth = 6000;
    full.previewHeight = 4000;
    full.previewJpeg.assign(static_cast<const char*>(buffer), length);
    g_free(buffer);
    g_object_unref(cast);
    g_object_unref(rgb);
    g_object_unref(noise);
    f.withPreview = (f.folder / "IMG_0001.dng").string();
    qv::testing::DngFixture bare = full;
    bare.previewJpeg.clear();
    f.withoutPreview = (f.folder / "IMG_0002.dng").string();
    if (!qv::testing::writeDng(f.withPreview, full) || !qv::testing::writeDng(f.withoutPreview, bare)) std::abort();
    return f;
  }();
  return made;
}

double msOf(const std::function<bool()>& step) {
  const auto begin = std::chrono::steady_clock::now();
  if (!step()) {
    std::fprintf(stderr, "a step failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Runs the two steps in turn `rounds` times (alternating, so that both see the same load) and prints
// the medians and their ratio.
void compare(const char* what, int rounds, const std::function<bool()>& station, const char* baselineName,
             const std::function<bool()>& baseline) {
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(msOf(station));
    theirs.push_back(msOf(baseline));
  }
  std::printf("%-34s p50 %8.1f ms   %-40s p50 %8.1f ms   ratio %.2fx\n", what, median(ours), baselineName,
              median(theirs), median(ours) / median(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const auto& f = fixtures();
  const fs::path blobs = f.folder / "queue_blobs";
  const std::string thumb = f.withPreview + ".thumb.jpg";
  // One round first for each, not counted: files in the page cache, libraries loaded.
  qv::raw::prepareRawPhoto(blobs, {f.withPreview, "w"});
  shell("simple_dcraw -e '" + f.withPreview + "' >/dev/null 2>&1");
  compare(
      "RAW step, embedded preview", rounds,
      [&] { return qv::raw::prepareRawPhoto(blobs, {f.withPreview, "q1"}).value("ok", false); },
      "simple_dcraw -e + vipsthumbnail -s 2560",
      [&] {
        return shell("simple_dcraw -e '" + f.withPreview + "' >/dev/null 2>&1 && vipsthumbnail '" + thumb +
                     "' -s 2560 -o '" + (f.folder / "slide.jpg").string() + "[Q=86,strip]'");
      });
  compare(
      "RAW step, developed", std::max(3, rounds / 2),
      [&] { return qv::raw::prepareRawPhoto(blobs, {f.withoutPreview, "q2"}).value("ok", false); }, "dcraw_emu -h",
      [&] { return shell("dcraw_emu -h '" + f.withoutPreview + "' >/dev/null 2>&1"); });
  std::filesystem::remove_all(f.folder);
  return 0;
}
