// How far apart the station's descriptors of the same person and of two people lie, format version
// 1 against version 2, under each change a photo of a person goes through between the
// photographer's camera and a guest's selfie. The people: the 22 faces of face-api's six sample
// photos (web/node_modules), 21 people (counted and told apart by eye: one woman is in two of the
// photos); the changes are made here with libvips from a 960 px copy of each photo. Prints the table
// (bench/README.md keeps it), whose face is farthest from itself under each change and which two
// people come closest, and a "Kendini bul" run over it: each face's close crop as the selfie, against
// an event of every photo made.

#include "faces/face_finder.h"
#include "vips_images.h"

#include <cblas.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qv::faces::FoundFace;

// The thresholds of the service (docs/faces-format.md) and the aims for version 2.
constexpr double kSameBelow[] = {0, 0.45, 0.50};
constexpr double kSameAtMost = 0.40;
constexpr double kOthersAtLeast = 0.50;

fs::path faceApi() { return fs::path(QV_SOURCE_DIR) / "web" / "node_modules" / "@vladmandic" / "face-api"; }

struct Pixels {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

// `image` as 8-bit RGB pixels; takes ownership.
Pixels pixelsOf(VipsImage* image) {
  VipsImage* flat = nullptr;
  if (vips_image_hasalpha(image)) {
    vips_flatten(image, &flat, nullptr);
    g_object_unref(image);
    image = flat;
  }
  VipsImage* bytes = nullptr;
  vips_cast_uchar(image, &bytes, nullptr);
  g_object_unref(image);
  Pixels p{vips_image_get_width(bytes), vips_image_get_height(bytes), {}};
  std::size_t size = 0;
  void* data = vips_image_write_to_memory(bytes, &size);
  p.rgb.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  g_free(data);
  g_object_unref(bytes);
  return p;
}

VipsImage* imageOf(const Pixels& p) {
  return vips_image_new_from_memory_copy(p.rgb.data(), p.rgb.size(), p.width, p.height, 3, VIPS_FORMAT_UCHAR);
}

VipsImage* loadWidth(const fs::path& file, int width) {
  qv::testing::startVipsForTests();
  VipsImage* image = nullptr;
  vips_thumbnail(file.c_str(), &image, width, "height", 100000, nullptr);
  return image;
}

struct Point {
  double x, y;
};

// A photo made from another, and where a point of the other lies in it.
struct Made {
  std::string what;
  Pixels pixels;
  std::function<Point(Point)> map;
};

Made scaled(const Pixels& from, double s, std::string what) {
  VipsImage* out = nullptr;
  vips_resize(imageOf(from), &out, s, nullptr);
  return {std::move(what), pixelsOf(out), [s](Point p) { return Point{p.x * s, p.y * s}; }};
}

Made turned(const Pixels& from, double degrees, std::string what) {
  VipsImage* out = nullptr;
  VipsArrayDouble* grey = vips_array_double_newv(3, 128.0, 128.0, 128.0);
  VipsImage* in = imageOf(from);
  vips_similarity(in, &out, "angle", degrees, "background", grey, nullptr);
  vips_area_unref(VIPS_AREA(grey));
  g_object_unref(in);
  // Turned clockwise about the origin, then moved so that the turned image starts at 0.
  const double r = degrees * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
  double minX = 1e9, minY = 1e9;
  for (const Point q : {Point{0, 0}, Point{double(from.width), 0}, Point{0, double(from.height)},
                        Point{double(from.width), double(from.height)}}) {
    minX = std::min(minX, q.x * c - q.y * s);
    minY = std::min(minY, q.x * s + q.y * c);
  }
  return {std::move(what), pixelsOf(out), [c, s, minX, minY](Point p) {
            return Point{p.x * c - p.y * s - minX, p.x * s + p.y * c - minY};
          }};
}

Made jpeg(const Pixels& from, int quality, std::string what) {
  const std::string bytes =
      qv::testing::encodeImage(imageOf(from), (".jpg[Q=" + std::to_string(quality) + "]").c_str());
  VipsImage* back = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  return {std::move(what), pixelsOf(back), [](Point p) { return p; }};
}

Made brighter(const Pixels& from, double factor, std::string what) {
  VipsImage* out = nullptr;
  VipsImage* in = imageOf(from);
  vips_linear1(in, &out, factor, 0.0, nullptr);
  g_object_unref(in);
  return {std::move(what), pixelsOf(out), [](Point p) { return p; }};
}

// The part of `from` around a face: its box grown `grow` times about its middle, cut to the image.
struct Cut {
  int x, y, width, height;
};
Cut around(const FoundFace& f, double grow, const Pixels& from) {
  const double cx = f.x + f.width / 2, cy = f.y + f.height / 2, half = std::max(f.width, f.height) * grow / 2;
  const int x0 = std::max(0, int(cx - half)), y0 = std::max(0, int(cy - half));
  const int x1 = std::min(from.width, int(cx + half)), y1 = std::min(from.height, int(cy + half));
  return {x0, y0, x1 - x0, y1 - y0};
}

// The face alone, its box grown twice, on another photo's background at another place.
Made pasted(const Pixels& from, const FoundFace& f, const Pixels& background, Point at) {
  const Cut cut = around(f, 2.0, from);
  VipsImage* source = imageOf(from);
  VipsImage* part = nullptr;
  vips_extract_area(source, &part, cut.x, cut.y, cut.width, cut.height, nullptr);
  g_object_unref(source);
  VipsImage* back = imageOf(background);
  VipsImage* out = nullptr;
  vips_insert(back, part, &out, int(at.x), int(at.y), nullptr);
  g_object_unref(back);
  g_object_unref(part);
  return {"another background and place", pixelsOf(out), [cut, at](Point p) {
            return Point{p.x - cut.x + int(at.x), p.y - cut.y + int(at.y)};
          }};
}

// A selfie: the face's box grown 2.2 times, cut out, made 720 px high (the face about half the
// picture's height; closer still, the detector misses some faces, in both versions alike).
Made closeCrop(const Pixels& from, const FoundFace& f) {
  const Cut cut = around(f, 2.2, from);
  VipsImage* source = imageOf(from);
  VipsImage* part = nullptr;
  vips_extract_area(source, &part, cut.x, cut.y, cut.width, cut.height, nullptr);
  g_object_unref(source);
  const double k = 720.0 / cut.height;
  VipsImage* out = nullptr;
  vips_resize(part, &out, k, nullptr);
  g_object_unref(part);
  return {"selfie-like close crop", pixelsOf(out), [cut, k](Point p) {
            return Point{(p.x - cut.x) * k, (p.y - cut.y) * k};
          }};
}

using Faces = std::vector<FoundFace>;

struct Described {
  Faces byVersion[3];  // [1], [2]
};

Described describe(const qv::faces::FaceModels& models, const Pixels& p) {
  const qv::faces::RgbImage image{p.width, p.height, p.rgb.data()};
  Described d;
  for (int v : {1, 2}) d.byVersion[v] = qv::faces::findFaces(models, image, {0.5, 0.015, v});
  return d;
}

double distance(const FoundFace& a, const FoundFace& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.descriptor.size(); ++i)
    sum += (a.descriptor[i] - b.descriptor[i]) * (a.descriptor[i] - b.descriptor[i]);
  return std::sqrt(sum);
}

Point middle(const FoundFace& f) { return {f.x + f.width / 2, f.y + f.height / 2}; }

// How much of face `f` of an original lies inside `made` (0 to 1), by the box around its corners there:
// a neighbour a cut takes in by a quarter of her face or more is in that picture, partly.
double shareInside(const Made& made, const FoundFace& f) {
  double left = 1e18, top = 1e18, right = -1e18, bottom = -1e18;
  for (const Point corner :
       {Point{f.x, f.y}, Point{f.x + f.width, f.y}, Point{f.x, f.y + f.height}, Point{f.x + f.width, f.y + f.height}}) {
    const Point m = made.map(corner);
    left = std::min(left, m.x), right = std::max(right, m.x), top = std::min(top, m.y), bottom = std::max(bottom, m.y);
  }
  const double area = (right - left) * (bottom - top);
  const double inside = std::max(0.0, std::min(right, double(made.pixels.width)) - std::max(left, 0.0)) *
                        std::max(0.0, std::min(bottom, double(made.pixels.height)) - std::max(top, 0.0));
  return area > 0 ? inside / area : 0;
}

// The face of `faces` whose middle is nearest to `p`, if it lies within that face's size.
const FoundFace* faceAt(const Faces& faces, Point p) {
  const FoundFace* best = nullptr;
  double bestDistance = 1e18;
  for (const auto& f : faces) {
    const Point m = middle(f);
    const double d = std::hypot(m.x - p.x, m.y - p.y);
    if (d < bestDistance && d < std::max(f.width, f.height)) best = &f, bestDistance = d;
  }
  return best;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

TEST(FaceVersions, TheSamePersonUnderEveryChangeAgainstTwoPeopleVersionOneBesideTwo) {
  ASSERT_TRUE(fs::exists(faceApi() / "demo")) << "web/node_modules is missing: run scripts/setup";
  openblas_set_num_threads(1);  // as the station runs them: one thread per photo, here four photos at once
  std::string error;
  const auto models = qv::faces::FaceModels::load(faceApi() / "model", error);
  ASSERT_TRUE(models) << error;

  // The originals and their people.
  std::vector<Pixels> originals;
  for (int i = 1; i <= 6; ++i) {
    originals.push_back(pixelsOf(loadWidth(faceApi() / "demo" / ("sample" + std::to_string(i) + ".jpg"), 960)));
  }
  std::vector<Described> originalFaces(originals.size());
  {
    std::vector<std::future<Described>> work;
    for (const auto& o : originals)
      work.push_back(std::async(std::launch::async, describe, std::cref(*models), std::cref(o)));
    for (std::size_t i = 0; i < work.size(); ++i) originalFaces[i] = work[i].get();
  }
  struct Person {
    std::size_t photo;
    FoundFace face[3];  // as described in its original, by version
  };
  std::vector<Person> people;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    for (const auto& f : originalFaces[i].byVersion[2]) {
      const FoundFace* first = faceAt(originalFaces[i].byVersion[1], middle(f));
      ASSERT_NE(first, nullptr);
      people.push_back({i, {{}, *first, f}});
    }
  }
  ASSERT_EQ(people.size(), 22u) << "3, 3, 3, 4, 5 and 4 faces in the six photos";
  // Who each face is. One woman is in two of the photos: the face farthest right in sample 1 and the
  // middle one of the three in sample 3 (by eye: the same hair, brows, eyes and nose, and in both
  // versions nearer each other than any two other faces); every other face is a person of its own.
  std::vector<std::size_t> who(people.size());
  for (std::size_t p = 0; p < people.size(); ++p) who[p] = p;
  const auto byX = [&people](std::size_t photo) {
    std::vector<std::size_t> in;
    for (std::size_t p = 0; p < people.size(); ++p)
      if (people[p].photo == photo) in.push_back(p);
    std::sort(in.begin(), in.end(), [&people](std::size_t a, std::size_t b) {
      return middle(people[a].face[2]).x < middle(people[b].face[2]).x;
    });
    return in;
  };
  ASSERT_EQ(byX(2).size(), 3u);
  const std::size_t inSample1 = byX(0).back(), inSample3 = byX(2)[1];
  who[inSample3] = who[inSample1];
  const auto samePerson = [&who](std::size_t a, std::size_t b) { return who[a] == who[b]; };

  // Every photo made from them.
  const Pixels landscape = pixelsOf(loadWidth(fs::path(QV_SOURCE_DIR) / "web" / "demo" / "demo_sample_2.jpg", 1200));
  struct Photo {
    std::size_t from;  // the original it was made from
    Made made;
    std::vector<std::size_t> people;          // who is in it (a made photo of one person holds that one)
    std::vector<std::size_t> alsoThere = {};  // neighbours a cut around one face takes in too
  };
  std::vector<Photo> photos;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    std::vector<std::size_t> in;
    for (std::size_t p = 0; p < people.size(); ++p)
      if (people[p].photo == i) in.push_back(p);
    for (auto&& made :
         {scaled(originals[i], 0.5, "scale 0.5x"), scaled(originals[i], 1.5, "scale 1.5x"),
          turned(originals[i], 20, "turned 20 degrees"), turned(originals[i], -20, "turned -20 degrees"),
          jpeg(originals[i], 60, "JPEG quality 60"), jpeg(originals[i], 95, "JPEG quality 95"),
          brighter(originals[i], 1.2, "brightness +20 %"), brighter(originals[i], 0.8, "brightness -20 %")})
      photos.push_back({i, made, in});
  }
  for (std::size_t p = 0; p < people.size(); ++p) {
    const Pixels& from = originals[people[p].photo];
    const Point place{40.0 + 97 * (p % 8), 30.0 + 61 * (p % 5)};
    for (auto&& made : {pasted(from, people[p].face[2], landscape, place), closeCrop(from, people[p].face[2])}) {
      std::vector<std::size_t> neighbours;
      for (std::size_t q = 0; q < people.size(); ++q) {
        if (q == p || people[q].photo != people[p].photo) continue;
        if (shareInside(made, people[q].face[2]) >= 0.25) neighbours.push_back(q);
      }
      photos.push_back({people[p].photo, made, {p}, neighbours});
    }
  }
  std::vector<Described> found(photos.size());
  {
    // Four at a time: the networks run from several threads.
    for (std::size_t start = 0; start < photos.size(); start += 4) {
      std::vector<std::future<Described>> work;
      for (std::size_t i = start; i < std::min(photos.size(), start + 4); ++i)
        work.push_back(std::async(std::launch::async, describe, std::cref(*models), std::cref(photos[i].made.pixels)));
      for (std::size_t i = 0; i < work.size(); ++i) found[start + i] = work[i].get();
    }
  }

  // The same person: each person's face in each made photo against the same person's original.
  struct Measured {
    double distance;
    std::size_t person, photo;
  };
  std::map<std::string, std::vector<Measured>> farthestOf;  // version 2's, to say whose the maximum is
  std::map<std::string, std::vector<double>> same[3];
  std::vector<std::string> order;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto& what = photos[i].made.what;
    if (std::find(order.begin(), order.end(), what) == order.end()) order.push_back(what);
    for (const std::size_t p : photos[i].people) {
      const Person& person = people[p];
      const Point at = photos[i].made.map(middle(person.face[2]));
      for (int v : {1, 2}) {
        const FoundFace* face = faceAt(found[i].byVersion[v], at);
        if (!face) {
          missing.push_back(what + ", person " + std::to_string(p) + " of sample " + std::to_string(person.photo + 1) +
                            ", version " + std::to_string(v) + " (" + std::to_string(found[i].byVersion[v].size()) +
                            " faces found)");
          continue;
        }
        same[v][what].push_back(distance(*face, person.face[v]));
        if (v == 2) farthestOf[what].push_back({same[v][what].back(), p, i});
      }
    }
  }
  // Two people: every pair of faces of different people, each as in its original and in every made
  // photo; the woman in two photos against herself apart.
  constexpr std::size_t kOriginal = SIZE_MAX;
  const auto where = [&](std::size_t person, std::size_t photo) {
    return "person " + std::to_string(person) + " (sample " + std::to_string(people[person].photo + 1) + ", " +
           (photo == kOriginal ? std::string("original") : photos[photo].made.what) + ")";
  };
  double othersMin[3] = {0, 1e9, 1e9};
  std::string othersClosest[3];
  std::vector<double> twoPhotos[3];
  for (int v : {1, 2}) {
    struct Seen {
      std::size_t person, photo;
      const FoundFace* face;
    };
    std::vector<Seen> all;
    for (std::size_t p = 0; p < people.size(); ++p) all.push_back({p, kOriginal, &people[p].face[v]});
    for (std::size_t i = 0; i < photos.size(); ++i)
      for (const std::size_t p : photos[i].people)
        if (const FoundFace* f = faceAt(found[i].byVersion[v], photos[i].made.map(middle(people[p].face[2]))))
          all.push_back({p, i, f});
    for (std::size_t a = 0; a < all.size(); ++a)
      for (std::size_t b = a + 1; b < all.size(); ++b) {
        if (all[a].person == all[b].person) continue;
        const double d = distance(*all[a].face, *all[b].face);
        if (samePerson(all[a].person, all[b].person)) {
          twoPhotos[v].push_back(d);
        } else if (d < othersMin[v]) {
          othersMin[v] = d;
          othersClosest[v] = where(all[a].person, all[a].photo) + " and " + where(all[b].person, all[b].photo);
        }
      }
  }

  std::printf("%-30s | %-23s | %-23s | %s\n", "change (22 faces)", "version 1: max  median", "version 2: max  median",
              "version 2's farthest");
  double sameMax[3] = {0, 0, 0};
  for (const auto& what : order) {
    const auto& a = same[1][what];
    const auto& b = same[2][what];
    const double maxA = a.empty() ? NAN : *std::max_element(a.begin(), a.end());
    const double maxB = b.empty() ? NAN : *std::max_element(b.begin(), b.end());
    sameMax[1] = std::max(sameMax[1], maxA), sameMax[2] = std::max(sameMax[2], maxB);
    std::string farthest;
    for (const auto& m : farthestOf[what]) {
      if (m.distance == maxB) farthest = where(m.person, m.photo);
    }
    std::printf("%-30s |      %.3f   %.3f      |      %.3f   %.3f      | %s\n", what.c_str(), maxA, median(a), maxB,
                median(b), farthest.c_str());
  }
  const auto maxOf = [](const std::vector<double>& d) {
    return d.empty() ? NAN : *std::max_element(d.begin(), d.end());
  };
  std::printf("%-30s |      %.3f   %.3f      |      %.3f   %.3f      | persons %zu and %zu\n",
              "one woman, her two photos", maxOf(twoPhotos[1]), median(twoPhotos[1]), maxOf(twoPhotos[2]),
              median(twoPhotos[2]), inSample1, inSample3);
  std::printf("%-30s |      %.3f              |      %.3f\n", "two people: min", othersMin[1], othersMin[2]);
  for (int v : {1, 2}) std::printf("version %d's closest two people: %s\n", v, othersClosest[v].c_str());
  for (const auto& m : missing) std::printf("face not found: %s\n", m.c_str());

  // "Kendini bul": each face's close crop as the selfie, against every other photo made. A photo of
  // the woman's other photo counts as hers too (missed there: counted apart).
  int misses[3] = {0, 0, 0}, strangers[3] = {0, 0, 0}, missedInOther[3] = {0, 0, 0};
  for (std::size_t s = 0; s < photos.size(); ++s) {
    if (photos[s].made.what != "selfie-like close crop") continue;
    const std::size_t person = photos[s].people[0];
    for (int v : {1, 2}) {
      const FoundFace* selfie = faceAt(found[s].byVersion[v], photos[s].made.map(middle(people[person].face[2])));
      if (!selfie) continue;
      for (std::size_t i = 0; i < photos.size(); ++i) {
        if (i == s) continue;
        bool hit = false;
        for (const auto& f : found[i].byVersion[v]) hit = hit || distance(*selfie, f) < kSameBelow[v];
        const auto holds = [&](const std::vector<std::size_t>& list) {
          return std::any_of(list.begin(), list.end(), [&](std::size_t q) { return samePerson(q, person); });
        };
        if (holds(photos[i].alsoThere)) continue;  // partly in the picture: found or not, both are right
        const bool in = holds(photos[i].people);
        const bool otherPhoto = in && people[photos[i].people[0]].photo != people[person].photo;
        if (in && !hit) {
          ++(otherPhoto ? missedInOther : misses)[v];
          std::printf("v%d: person %zu missed in %s of sample %zu%s\n", v, person, photos[i].made.what.c_str(),
                      photos[i].from + 1, otherPhoto ? " (her other photo)" : "");
        }
        if (!in && hit) {
          ++strangers[v];
          std::printf("v%d: person %zu found in %s of sample %zu (not there)\n", v, person, photos[i].made.what.c_str(),
                      photos[i].from + 1);
        }
      }
    }
  }
  std::printf(
      "Kendini bul over %zu photos: version 1 at %.2f %d missed, %d of others; version 2 at %.2f %d missed, "
      "%d of others; the woman in two photos missed in her other photo: version 1 %d, version 2 %d\n",
      photos.size(), kSameBelow[1], misses[1], strangers[1], kSameBelow[2], misses[2], strangers[2], missedInOther[1],
      missedInOther[2]);

  // The aims for version 2: the same person within 0.40 under every change, two people 0.50 apart,
  // the search finding every photo of the person and none of anyone else.
  const auto aim = [](bool met) { return met ? "met" : "not met"; };
  std::printf(
      "aims for version 2: same person at most %.2f: %s (%.3f); two people at least %.2f: %s (%.3f); "
      "Kendini bul at %.2f misses none: %s (%d, and %d in her other photo); finds no one else: %s (%d)\n",
      kSameAtMost, aim(sameMax[2] <= kSameAtMost), sameMax[2], kOthersAtLeast, aim(othersMin[2] >= kOthersAtLeast),
      othersMin[2], kSameBelow[2], aim(misses[2] + missedInOther[2] == 0), misses[2], missedInOther[2],
      aim(strangers[2] == 0), strangers[2]);

  // What version 2 holds to: every change moves the same person less than in version 1, mostly far
  // less, and never beyond 0.40; two people stay 0.50 apart, the woman's two photos nearer each other
  // than that; the search finds every photo of the person and none of anyone else (version 1 misses
  // and mistakes many).
  for (const auto& what : order) {
    EXPECT_LT(median(same[2][what]), median(same[1][what])) << what;
    EXPECT_LE(median(same[2][what]), 0.15) << what;
  }
  EXPECT_LE(sameMax[2], kSameAtMost);
  EXPECT_GE(othersMin[2], kOthersAtLeast);
  EXPECT_GT(othersMin[2], kSameBelow[2]);
  EXPECT_LT(maxOf(twoPhotos[2]), othersMin[2]);
  EXPECT_EQ(misses[2], 0);
  EXPECT_EQ(missedInOther[2], 0);
  EXPECT_EQ(strangers[2], 0);
  EXPECT_GT(misses[1], 0);
  EXPECT_GT(strangers[1], 0);
  EXPECT_LE(missing.size(), 4u) << "faces the detector misses, in both versions alike";
}

// Faces turned far in the picture: upright the detector scores some of them under its minimum and
// version 1 loses them; version 2's second look (faces/second_look.h) finds more of them, each as the
// same person, and nothing where there is no one. (Turned 30 degrees and more, a face the detector
// does find upright can come out far from itself in both versions: sample1 turned 30 degrees either
// way, sample4 turned 45. This table holds photos where that does not happen.)
TEST(FaceVersions, FacesTurnedFarInThePictureAreFoundByVersionTwosSecondLook) {
  ASSERT_TRUE(fs::exists(faceApi() / "demo")) << "web/node_modules is missing: run scripts/setup";
  std::string error;
  const auto models = qv::faces::FaceModels::load(faceApi() / "model", error);
  ASSERT_TRUE(models) << error;
  const struct {
    int sample;
    double degrees;
  } cases[] = {{2, 20}, {2, 30}, {3, 30}, {4, 30}, {3, -45}, {5, -45}, {6, -45}, {5, 60}};
  std::vector<std::future<std::pair<Described, Described>>> work;
  std::vector<Pixels> originals;
  std::vector<Made> made;
  for (const auto& c : cases) {
    originals.push_back(pixelsOf(loadWidth(faceApi() / "demo" / ("sample" + std::to_string(c.sample) + ".jpg"), 960)));
    made.push_back(turned(originals.back(), c.degrees, ""));
  }
  for (std::size_t i = 0; i < made.size(); ++i) {
    work.push_back(std::async(std::launch::async, [&, i] {
      return std::make_pair(describe(*models, originals[i]), describe(*models, made[i].pixels));
    }));
  }
  std::printf("%-22s | %s | %s | %s\n", "photo", "people", "version 1 finds", "version 2 finds, farthest from upright");
  for (std::size_t i = 0; i < made.size(); ++i) {
    const auto [upright, turnedFaces] = work[i].get();
    const auto& people = upright.byVersion[2];
    std::size_t foundFirst = 0, foundSecond = 0;
    double farthest = 0;
    for (const auto& person : people) {
      const Point at = made[i].map(middle(person));
      if (faceAt(turnedFaces.byVersion[1], at)) ++foundFirst;
      const FoundFace* face = faceAt(turnedFaces.byVersion[2], at);
      if (!face) continue;
      ++foundSecond;
      farthest = std::max(farthest, distance(*face, person));
    }
    const std::string what =
        "sample" + std::to_string(cases[i].sample) + " turned " + std::to_string(int(cases[i].degrees));
    std::printf("%-22s | %6zu | %15zu | %zu, %.3f\n", what.c_str(), people.size(), foundFirst, foundSecond, farthest);
    EXPECT_GT(foundSecond, foundFirst) << what;
    EXPECT_EQ(turnedFaces.byVersion[2].size(), foundSecond) << what << ": a face where there is no one";
    EXPECT_LT(farthest, kSameBelow[2]) << what;
  }
}

}  // namespace
