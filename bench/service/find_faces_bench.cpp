// "find_faces" over an event's stored faces, at 6,250, 12,500, 25,000 and 50,000 faces (four per
// photo, one event per size; the guest is in 20 photos of each):
//  - in process: EventIndex::match, the service's own search, against a bare pass over the same
//    descriptors (squared distances and the smallest one, nothing else) measured beside it;
//  - over HTTP: the real upload-service started on a data folder holding the events, a POST of the
//    guest's descriptor against GET /__health on the same kept-alive connection, alternating.
// Prints p50/p95 per size, ns per face (linear: flat as the event grows) and the ratios.
//
//   build/bench/service/find_faces_bench [--queries=200]

#include "bench_support.h"
#include "event_index.h"
#include "upload_bench_support.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

namespace fs = std::filesystem;
using qv::service::Descriptor;
using qv::service::kDescriptorLength;

constexpr int kFacesPerPhoto = 4;
constexpr int kGuestPhotos = 20;
const std::vector<int> kSizes = {6250, 12500, 25000, 50000};

std::string slugOf(int faces) { return "faces-" + std::to_string(faces); }

// Descriptors spread like the face library's: about 0.06 per number, about 0.95 between two people.
Descriptor randomFace(std::mt19937& random) {
  std::normal_distribution<float> number(0.0f, 0.06f);
  Descriptor d;
  for (float& v : d) v = number(random);
  return d;
}

// The same person in another photo: within about 0.25 of `face`.
Descriptor near(const Descriptor& face, std::mt19937& random) {
  std::normal_distribution<float> noise(0.0f, 0.02f);
  Descriptor d = face;
  for (float& v : d) v += noise(random);
  return d;
}

struct Event {
  std::vector<std::vector<Descriptor>> photos;  // photo i has id i + 1
};

Event makeEvent(int faces, const Descriptor& guest, std::mt19937& random) {
  Event event;
  const int photos = faces / kFacesPerPhoto;
  for (int p = 0; p < photos; ++p) {
    std::vector<Descriptor> inPhoto;
    for (int f = 0; f < kFacesPerPhoto; ++f) inPhoto.push_back(randomFace(random));
    if (p % (photos / kGuestPhotos) == 0) inPhoto[p % kFacesPerPhoto] = near(guest, random);
    event.photos.push_back(std::move(inPhoto));
  }
  return event;
}

std::string facesJson(const std::vector<Descriptor>& faces) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : faces) {
    nlohmann::json numbers = nlohmann::json::array();
    for (float v : d) numbers.push_back(std::round(v * 1e5) / 1e5);
    list.push_back({{"v", 1}, {"box", {0.1, 0.1, 0.2, 0.2}}, {"descriptor", numbers}});
  }
  return list.dump();
}

// The service's data folder as it stores photos: DATA/<slug>/<id>/{preview,slide}.jpg and fields.json.
void writeEvent(const fs::path& data, const std::string& slug, const Event& event) {
  for (std::size_t i = 0; i < event.photos.size(); ++i) {
    const fs::path dir = data / slug / std::to_string(i + 1);
    fs::create_directories(dir);
    std::ofstream(dir / "preview.jpg") << "\xff\xd8\xff preview";
    std::ofstream(dir / "slide.jpg") << "\xff\xd8\xff slide";
    nlohmann::json fields = {{"fields", {{"event_slug", slug}, {"faces_json", facesJson(event.photos[i])}}}};
    std::ofstream(dir / "fields.json") << fields.dump();
  }
}

// The baseline: one pass over the descriptors with the same arithmetic, keeping only the smallest.
float barePass(const std::vector<float>& all, const Descriptor& probe) {
  float best = 1e30f;
  for (std::size_t face = 0; face < all.size() / kDescriptorLength; ++face) {
    const float* d = all.data() + face * kDescriptorLength;
    float sums[8] = {};
    for (std::size_t i = 0; i < kDescriptorLength; i += 8) {
      for (std::size_t lane = 0; lane < 8; ++lane) {
        const float x = probe[i + lane] - d[i + lane];
        sums[lane] += x * x;
      }
    }
    best = std::min(best, ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7])));
  }
  return best;
}

double msSince(gint64 start) { return double(qv::bench::nowUs() - start) / 1000.0; }

struct Line {
  double p50 = 0, p95 = 0;
};

Line percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {qv::bench::quantile(ms, 0.5), qv::bench::quantile(ms, 0.95)};
}

}  // namespace

int main(int argc, char** argv) {
  const int queries = qv::bench::intArg(argc, argv, "queries", 200);
  std::mt19937 random(20260614);
  const Descriptor guest = randomFace(random);
  const Descriptor probe = near(guest, random);

  const fs::path work = qv::testing::makeTempDir("qv-bench-XXXXXX");
  const fs::path data = work / "service-data";
  std::vector<Event> events;
  qv::service::EventIndex index;
  for (int size : kSizes) {
    events.push_back(makeEvent(size, guest, random));
    writeEvent(data, slugOf(size), events.back());
  }
  const gint64 loadStart = qv::bench::nowUs();
  index.load(data);
  std::printf("in-process index of %zu events loaded from the data folder in %.0f ms\n", kSizes.size(),
              msSince(loadStart));

  std::printf("\nin process (%d queries per size, alternating with the bare pass)\n", queries);
  std::printf("%8s %10s %10s %10s %10s %9s %9s %7s\n", "faces", "match p50", "match p95", "bare p50", "bare p95",
              "ns/face", "found", "ratio");
  volatile float sink = 0;
  for (std::size_t s = 0; s < kSizes.size(); ++s) {
    const std::string slug = slugOf(kSizes[s]);
    std::vector<float> flat;
    for (const auto& photo : events[s].photos)
      for (const auto& d : photo) flat.insert(flat.end(), d.begin(), d.end());
    std::vector<double> matchMs, bareMs;
    std::size_t found = 0;
    for (int q = 0; q < queries; ++q) {
      gint64 t = qv::bench::nowUs();
      found = index.match(slug, 1, probe, qv::service::kSamePersonDistance).size();
      matchMs.push_back(msSince(t));
      t = qv::bench::nowUs();
      sink = sink + barePass(flat, probe);
      bareMs.push_back(msSince(t));
    }
    const Line m = percentiles(matchMs), b = percentiles(bareMs);
    std::printf("%8d %10.3f %10.3f %10.3f %10.3f %9.1f %9zu %6.2fx\n", kSizes[s], m.p50, m.p95, b.p50, b.p95,
                m.p50 * 1e6 / kSizes[s], found, m.p50 / b.p50);
  }

  const gint64 upStart = qv::bench::nowUs();
  qv::bench::ServiceProcess service(work, 120000);
  httplib::Client client("127.0.0.1", service.port());
  client.set_keep_alive(true);
  // As a browser does: a request's header and body leave at once, not held for the service's acknowledgement.
  client.set_tcp_nodelay(true);
  client.set_read_timeout(std::chrono::seconds(30));
  // The service loads every event before it answers: the first answer marks the end of its start.
  while (!client.Get("/__health")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("\nservice started and answering (all %zu events loaded) after %.0f ms\n", kSizes.size(), msSince(upStart));

  nlohmann::json numbers = nlohmann::json::array();
  for (float v : probe) numbers.push_back(std::round(v * 1e5) / 1e5);
  const std::string body = numbers.dump();
  std::printf("\nover HTTP (%d queries per size; baseline GET /__health on the same connection, alternating)\n",
              queries);
  std::printf("%8s %10s %10s %10s %10s %9s %9s %9s\n", "faces", "find p50", "find p95", "health p50",
              "health p95", "ns/face", "photos", "p95 ratio");
  for (int size : kSizes) {
    const std::string path = "/api.php?action=find_faces&event_slug=" + slugOf(size);
    std::vector<double> findMs, healthMs;
    std::size_t photos = 0;
    for (int q = 0; q < queries + 5; ++q) {
      gint64 t = qv::bench::nowUs();
      auto found = client.Post(path, body, "application/json");
      const double f = msSince(t);
      t = qv::bench::nowUs();
      auto health = client.Get("/__health");
      const double h = msSince(t);
      if (!found || found->status != 200 || !health) {
        std::fprintf(stderr, "request failed\n");
        return 1;
      }
      photos = nlohmann::json::parse(found->body).at("photos").size();
      if (q < 5) continue;  // warm-up
      findMs.push_back(f);
      healthMs.push_back(h);
    }
    const Line f = percentiles(findMs), h = percentiles(healthMs);
    std::printf("%8d %10.3f %10.3f %10.3f %10.3f %9.1f %9zu %8.2fx\n", size, f.p50, f.p95, h.p50, h.p95,
                (f.p50 - h.p50) * 1e6 / size, photos, f.p95 / h.p95);
  }
  std::printf("\ntarget: find p95 <= 20 ms at 50,000 faces; ns/face flat as the event grows\n");
  service.stop();
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return sink == -1 ? 1 : 0;
}
