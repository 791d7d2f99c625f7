/*
 * Answers the guests' GET requests and the face search. A path with the guest folder in it names a
 * file; otherwise the query's action picks a page, the photo list or an image, after the guest is
 * admitted. The list and the search hand out image addresses that carry the photo's version and
 * the request's token, and those come back as image requests, served from the shared image memory
 * or from disk. Pages, files, images and the list carry an ETag, so a client that already holds
 * the answer gets a 304 without a body.
 */
#include "guest_routes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "access_routes.h"
#include "answer_memory.h"
#include "event_index.h"
#include "request_target.h"
#include "service_routes.h"
#include "thumbnails.h"

namespace qv::service {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kGuestFolder = "/guest/";
constexpr std::string_view kFaceFolder = "face/";
constexpr std::string_view kStationFolder = "station/";
// Where the venue screen's page takes the event's title.
constexpr std::string_view kTitleMark = "{{event_title}}";
constexpr std::size_t kDefaultPage = 30;
constexpr std::size_t kLargestPage = 100;
// The photo list's answers kept per thread (ListAnswers).
constexpr std::size_t kListAnswersBudget = 4 << 20;
// 128 numbers as JSON text, generously: "-0.123456789012345678," is 22 characters.
constexpr std::size_t kLargestDescriptorBody = 16 * 1024;

constexpr const char* kBadSlugPage =
    "<!DOCTYPE html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Etkinlik bulunamadı</title></head>"
    "<body><h1>Etkinlik bulunamadı</h1><p>Geçersiz etkinlik kodu. Adresi kontrol edin.</p></body></html>\n";

// Each inner brace is a pair that starts with a string, so the library builds an object:
// {"ok":false,"error":"..."}.
Json failure(std::string error) { return Json{{"ok", false}, {"error", std::move(error)}}; }

void sendJson(httplib::Response& res, const Json& body, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // The replace handler turns bytes that are not valid UTF-8 into U+FFFD; with the default one
  // dump() would throw.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

std::optional<std::string> readFile(const fs::path& path) {
  std::error_code error;
  // The error_code overload reports a missing or unreachable path without throwing, and a
  // directory is turned away before it is opened as a stream.
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // An empty file inserts nothing and sets the stream's failbit, but str() still gives an empty
  // string: the file counts as read, not as missing.
  bytes << in.rdbuf();
  return bytes.str();
}

bool isSafeSegment(std::string_view segment) {
  // Refusing a leading dot rules out "." and ".." as well as hidden names. An empty segment, as
  // between the slashes of "a//b", is refused too.
  if (segment.empty() || segment.front() == '.') return false;
  for (char c : segment) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Answers with `body` unless the client already holds this version ("If-None-Match").
void sendVersioned(const httplib::Request& req, httplib::Response& res, std::string body, const char* type,
                   const std::string& etag, const char* cacheControl) {
  // Set before the comparison because a 304 must carry the tag and the caching rule as well.
  res.set_header("ETag", etag);
  res.set_header("Cache-Control", cacheControl);
  res.set_header("X-Content-Type-Options", "nosniff");
  if (req.get_header_value("If-None-Match") == etag) {
    res.status = 304;
    return;
  }
  res.status = 200;
  res.set_content(std::move(body), type);
}

// Mixes each byte in by xor and multiplication, wrapping at 64 bits, and appends the length; the
// quotes are part of an ETag's syntax. Nothing random goes in, so the same bytes keep their tag
// across restarts. Empty input gives "1469598103934665603-0".
std::string contentTag(const std::string& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  // Read as unsigned: a signed char above 0x7f would sign-extend and change the hash's upper bits
  // too.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return "\"" + std::to_string(hash) + "-" + std::to_string(bytes.size()) + "\"";
}

// A list position: a photo id, or 0 for "before every photo".
std::optional<std::int64_t> parsePosition(const std::string& text) {
  if (text == "0") return 0;
  return parsePhotoId(text);
}

std::optional<std::size_t> pageSize(const httplib::Request& req) {
  // A missing limit means the default, while one that parsePhotoId refuses makes the request fail
  // instead of falling back.
  if (!req.has_param("limit")) return kDefaultPage;
  auto limit = parsePhotoId(req.get_param_value("limit"));
  if (!limit) return std::nullopt;
  // limit=500 is cut to 100 without an error, so a caller must not take a page shorter than its
  // limit for the last one; the answer's "more" tells that.
  return std::min<std::size_t>(static_cast<std::size_t>(*limit), kLargestPage);
}

// An event's guest token is part of every image address (and checked with it): the addresses stay
// the same for as long as the photo and the token do, so they remain cacheable for good.
std::string imageUrl(const std::string& endpoint, const std::string& slug, const std::string& token,
                     const IndexedPhoto& photo, const char* size, bool download = false) {
  // The parts are joined without percent-encoding, so callers must pass values that need none. An
  // empty token adds no parameter at all.
  return endpoint + "?action=event_image&event_slug=" + slug + "&photo_id=" + std::to_string(photo.id) +
         "&size=" + size + "&v=" + photo.version + (download ? "&download=1" : "") +
         (token.empty() ? "" : "&token=" + token);
}

// Only an admitted request gets here: its token goes on into the addresses. (An event never created
// takes any token; only one a guest token could be is passed on.)
Json describePhoto(const httplib::Request& req, const std::string& slug, const IndexedPhoto& photo) {
  std::string token = req.get_param_value("token");
  // One character outside the set drops the whole token rather than just that character. The cast
  // matters: isalnum is undefined for negative char values.
  if (!std::all_of(token.begin(), token.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }))
    token.clear();
  Json thumbnails = Json::array();
  for (const ThumbnailSize& size : kThumbnailSizes) {
    // "size" is the long edge as a number, while the address carries the size's name. The
    // temporary string lives until the full expression ends, so its c_str() stays valid throughout
    // imageUrl.
    thumbnails.push_back(
        {{"size", size.longEdge}, {"url", imageUrl(req.path, slug, token, photo, std::string(size.name).c_str())}});
  }
  return Json{{"id", photo.id},
              {"preview", imageUrl(req.path, slug, token, photo, "preview")},
              {"slide", imageUrl(req.path, slug, token, photo, "slide")},
              {"download", imageUrl(req.path, slug, token, photo, "slide", true)},
              {"thumbnails", std::move(thumbnails)}};
}

// Works character by character in one pass, so the "&" of an entity it has just written is not
// escaped again: "<b> & c" becomes "&lt;b&gt; &amp; c". With both quote marks covered, the result
// also fits inside an attribute value.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The page `file` of the event the request names; nullopt (and the answer sent) when there is none.
std::optional<std::string> eventPageFile(const httplib::Request& req, httplib::Response& res, ServiceContext& context,
                                         const char* file) {
  if (!isValidEventSlug(req.get_param_value("event_slug"))) {
    res.status = 404;
    res.set_content(kBadSlugPage, "text/html; charset=utf-8");
    return std::nullopt;
  }
  auto page = readFile(context.guestFiles().pageDir / file);
  // The 500 is already filled in when the empty page is returned below; callers take an empty
  // result as "answered" and only return.
  if (!page) {
    res.status = 500;
    res.set_content("Etkinlik sayfasının dosyaları bulunamadı.", "text/plain; charset=utf-8");
  }
  return page;
}

void answerEventPage(const httplib::Request& req, httplib::Response& res, ServiceContext& context) {
  auto page = eventPageFile(req, res, context, "event.html");
  if (!page) return;
  // Computed in a statement of its own: as an argument beside the moved page, it could be
  // evaluated after the move and hash an emptied string.
  const std::string tag = contentTag(*page);
  sendVersioned(req, res, std::move(*page), "text/html; charset=utf-8", tag, "no-cache");
}

// The venue screen: the event's photos one at a time, for a TV's browser. The page carries the
// event's title ("event add --title"; empty for an event without one) in its head.
void answerScreenPage(const httplib::Request& req, httplib::Response& res, ServiceContext& context) {
  auto page = eventPageFile(req, res, context, "screen.html");
  if (!page) return;
  auto event = context.keys().find(req.get_param_value("event_slug"));
  // Only the first mark is filled in, and a page without one goes out as it is.
  if (auto at = page->find(kTitleMark); at != std::string::npos) {
    page->replace(at, kTitleMark.size(), htmlEscaped(event ? event->title : std::string()));
  }
  // Taken after the title is filled in, so a changed title changes the tag and an open screen gets
  // the new page when it asks again.
  const std::string tag = contentTag(*page);
  sendVersioned(req, res, std::move(*page), "text/html; charset=utf-8", tag, "no-cache");
}

void answerPhotoList(const httplib::Request& req, httplib::Response& res, ServiceContext& context) {
  const std::string slug = req.get_param_value("event_slug");
  if (!isValidEventSlug(slug)) return sendJson(res, failure("Geçersiz etkinlik kodu"), 400);
  auto limit = pageSize(req);
  if (!limit) return sendJson(res, failure("Geçersiz sayfa boyu"), 400);
  std::optional<std::int64_t> after, before;
  // When both are given, "after" wins and "before" is not even parsed.
  if (req.has_param("after")) {
    after = parsePosition(req.get_param_value("after"));
    if (!after) return sendJson(res, failure("Geçersiz fotoğraf numarası"), 400);
  } else if (req.has_param("before")) {
    before = parsePosition(req.get_param_value("before"));
    if (!before) return sendJson(res, failure("Geçersiz fotoğraf numarası"), 400);
  }
  // The same target on an unchanged index has the same answer (its addresses come from the target's
  // path and token): written once per change of the index, whoever polls.
  thread_local ListAnswers written(kListAnswersBudget);
  // Read before the index is queried. If the index changes in between, the newer list is only
  // filed under the older generation; read afterwards, an old list could be filed under the new
  // generation and go on being served.
  const std::uint64_t generation = context.index().generation();
  // The pointer leads into this thread's own store, so no other thread can replace the answer
  // before it is copied out below. The key is the target as sent: the same parameters in another
  // order make another entry.
  const ListAnswers::Answer* answer = written.find(req.target, generation);
  if (!answer) {
    // The optionals are tested for presence, not value, so after=0 still selects newerThan.
    PhotoPage page = after    ? context.index().newerThan(slug, *after, *limit)
                     : before ? context.index().olderThan(slug, *before, *limit)
                              : context.index().newest(slug, *limit);
    // Starts as an array so that an event without photos gives [] and not null.
    Json photos = Json::array();
    for (const IndexedPhoto& photo : page.photos) photos.push_back(describePhoto(req, slug, photo));
    std::string body = Json{{"ok", true},
                            {"photos", std::move(photos)},
                            {"more", page.more},
                            {"face_versions", context.index().faceVersions(slug)}}
                           .dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string tag = contentTag(body);
    answer = &written.keep(req.target, generation, {std::move(body), std::move(tag)});
  }
  // A page kept open asks with the tag of its last answer: an unchanged list costs no body.
  res.set_header("Cache-Control", "no-store");
  res.set_header("ETag", answer->tag);
  // Compared here because sendVersioned takes its body by value and would copy the kept text even
  // for a 304; this way only a 200 copies it.
  if (req.get_header_value("If-None-Match") == answer->tag) {
    res.status = 304;
    return;
  }
  res.status = 200;
  res.set_content(answer->body, kJsonType);
}

// What an image request names: a thumbnail size, "preview" or "slide" of a photo the index holds.
struct ImageAsked {
  std::string slug;
  std::int64_t id = 0;
  std::string size;
  // When set, answerImage has the thumbnail made on demand instead of reading a file named after
  // the size.
  const ThumbnailSize* thumbnail = nullptr;
  std::optional<std::string> version;  // none when the index does not hold the photo
};

// Two kinds of failure stay apart: nullopt means a malformed request (answered 400), while a
// result without a version means a well-formed request for a photo the index does not hold
// (answered 404).
std::optional<ImageAsked> imageAsked(const httplib::Request& req, ServiceContext& context) {
  // Filled by position, so the values must follow the order of the struct's fields.
  ImageAsked asked{req.get_param_value("event_slug"), 0, req.get_param_value("size"), nullptr, std::nullopt};
  auto id = parsePhotoId(req.get_param_value("photo_id"));
  asked.thumbnail = thumbnailSizeNamed(asked.size);
  if (!isValidEventSlug(asked.slug) || !id || (asked.size != "preview" && asked.size != "slide" && !asked.thumbnail))
    return std::nullopt;
  asked.id = *id;
  asked.version = context.index().version(asked.slug, asked.id);
  return asked;
}

// The version is part of the key, so bytes kept for an earlier version are not found once the
// photo changes: slug "party", photo 12, version "3", size "slide" gives "party/12/3/slide".
// answerImage and isImageInMemory must both build their keys here to agree.
std::string imageMemoryKey(const ImageAsked& asked) {
  return asked.slug + "/" + std::to_string(asked.id) + "/" + asked.version.value_or("") + "/" + asked.size;
}

void answerImage(const httplib::Request& req, httplib::Response& res, ServiceContext& context) {
  auto asked = imageAsked(req, context);
  if (!asked) return sendJson(res, failure("Geçersiz istek"), 400);
  const auto& version = asked->version;
  // Shared ownership: the bytes last until this answer is done, even if the image memory lets go
  // of them meanwhile.
  ImageMemory::Bytes bytes;
  if (version) {
    const std::string key = imageMemoryKey(*asked);
    bytes = context.images().find(key);
    if (!bytes) {
      std::string file = asked->size + ".jpg";
      // A preview that cannot be made smaller is shown as it is.
      if (asked->thumbnail)
        file = context.thumbnails().ensure(asked->slug, asked->id, *version) ? thumbnailFileName(*asked->thumbnail)
                                                                             : "preview.jpg";
      // An unreadable file leaves the bytes null and is not remembered, so the next request tries
      // the disk again. What was read is kept under the size asked for: after a fallback, the
      // preview's bytes sit under the thumbnail's key.
      if (auto read = readFile(context.store().photoDir(asked->slug, asked->id) / file)) {
        bytes = std::make_shared<const std::string>(std::move(*read));
        context.images().keep(key, bytes);
      }
    }
  }
  // Bytes are set only where a version exists, so past this line the version can be dereferenced.
  if (!bytes) return sendJson(res, failure("Fotoğraf bulunamadı: " + std::to_string(asked->id)), 404);
  // An address that names the current version never changes its bytes; any other asks again each time.
  const bool current = req.get_param_value("v") == *version;
  if (req.get_param_value("download") == "1") {
    res.set_header("Content-Disposition",
                   "attachment; filename=\"" + asked->slug + "-" + std::to_string(asked->id) + ".jpg\"");
  }
  // The file names end in .jpg whatever the bytes are, so the type comes from the content. With
  // nosniff set, the browser will not correct a wrong one.
  const char* type = imageContentType(*bytes);
  // The version and size identify the bytes, so the tag needs no hash over the image. The bytes
  // are copied, not moved, because the image memory may share the same string with other requests.
  sendVersioned(req, res, *bytes, type, "\"" + *version + "-" + asked->size + "\"",
                current ? "public, max-age=31536000, immutable" : "no-cache");
}

void answerGuestFile(const httplib::Request& req, httplib::Response& res, ServiceContext& context,
                     std::string_view name) {
  auto path = guestFilePath(context.guestFiles(), name);
  auto bytes = path ? readFile(*path) : std::nullopt;
  if (!bytes) {
    res.status = 404;
    res.set_content("Bulunamadı", "text/plain; charset=utf-8");
    return;
  }
  // The face library's files are large and change only with its version; the page's own are revalidated.
  const bool library = name.starts_with(kFaceFolder);
  std::string tag = contentTag(*bytes);
  sendVersioned(req, res, std::move(*bytes), guestContentType(*path), tag,
                library ? "public, max-age=86400" : "no-cache");
}

}  // namespace

// The first folder prefix picks the root and the rest is checked segment by segment:
// "face/models/a.json" becomes faceLibDir/models/a.json. Whether the file exists is left to
// readFile.
std::optional<fs::path> guestFilePath(const GuestFiles& files, std::string_view name) {
  fs::path root = files.pageDir;
  if (name.starts_with(kFaceFolder)) {
    root = files.faceLibDir;
    name.remove_prefix(kFaceFolder.size());
  } else if (name.starts_with(kStationFolder)) {
    root = files.stationDir;
    name.remove_prefix(kStationFolder.size());
  }
  // An empty root would leave a relative path, resolved against the process's working directory.
  if (root.empty() || name.empty()) return std::nullopt;
  fs::path path = root;
  while (!name.empty()) {
    auto slash = name.find('/');
    std::string_view segment = name.substr(0, slash);
    if (!isSafeSegment(segment)) return std::nullopt;
    path /= std::string(segment);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
    // A trailing slash, as in "css/", is refused; without this the loop would end and return the
    // directory's path.
    if (name.empty()) return std::nullopt;
  }
  return path;
}

const char* guestContentType(const fs::path& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Only the last extension counts, so "app.min.js" is a script, and the comparison is
  // case-sensitive: ".JS" falls through to the generic type.
  const std::string extension = path.extension().string();
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) return type;
  }
  return "application/octet-stream";
}

const char* imageContentType(std::string_view bytes) {
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // A WebP file starts with "RIFF", four bytes of length, then "WEBP" at offset 8. The size test
  // comes first because substr throws when the offset lies past the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return "application/octet-stream";
}

bool isImageInMemory(const httplib::Request& req, ServiceContext& context) {
  if (req.get_param_value("action") != "event_image") return false;
  auto asked = imageAsked(req, context);
  // Only a snapshot: the image may be dropped before the request is answered, and answerImage then
  // reads the file as usual.
  return asked && asked->version && context.images().holds(imageMemoryKey(*asked));
}

bool answerGuestGet(const httplib::Request& req, httplib::Response& res, ServiceContext& context) {
  std::string_view path = req.path;
  // Looked for anywhere in the path, so the service can sit below any prefix: "/x/guest/face/a.js"
  // yields "face/a.js".
  if (auto at = path.find(kGuestFolder); at != std::string_view::npos) {
    answerGuestFile(req, res, context, path.substr(at + kGuestFolder.size()));
    return true;
  }
  auto target = parseRequestTarget(path);
  if (!target) return false;
  const std::string action = req.get_param_value("action");
  // A new guest action belongs both here and in the chain below; added to the chain alone, it
  // would be answered without admitGuest being asked. Other actions return false without being
  // checked, leaving them to the caller.
  const bool guestAction =
      action == "event_page" || action == "event_photos" || action == "event_image" || action == "event_screen";
  // True although the guest was turned away: the request is dealt with, and the caller must not
  // try other routes.
  if (guestAction && !admitGuest(req, res, context)) return true;
  if (action == "event_page") {
    answerEventPage(req, res, context);
  } else if (action == "event_screen") {
    answerScreenPage(req, res, context);
  } else if (action == "event_photos") {
    answerPhotoList(req, res, context);
  } else if (action == "event_image") {
    answerImage(req, res, context);
  } else {
    return false;
  }
  return true;
}

Json findFaces(const httplib::Request& req, const httplib::ContentReader& read, httplib::Response& res,
               ServiceContext& context) {
  std::string body;
  bool tooLarge = false;
  read([&](const char* data, std::size_t length) {
    // Tested before appending, so the body never grows past 16384 bytes: with 16000 held, a piece
    // of 500 is refused whole. Returning false ends the reading.
    if (body.size() + length > kLargestDescriptorBody) {
      tooLarge = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (tooLarge) {
    // The rest of the body is never read: this connection cannot carry another request.
    res.set_header("Connection", "close");
    return failure("İstek çok büyük");
  }
  const std::string slug = req.get_param_value("event_slug");
  if (!isValidEventSlug(slug)) return failure("Geçersiz etkinlik kodu");
  // The descriptor's format version: `v`, 1 when absent (as every search was before version 2).
  int faceVersion = kFirstFaceVersion;
  if (req.has_param("v")) {
    const std::string v = req.get_param_value("v");
    // Exactly one character, "1" or "2": "02", "3" and an empty value are refused.
    if (v.size() != 1 || v[0] < '0' + kFirstFaceVersion || v[0] > '0' + kLastFaceVersion)
      return failure("Geçersiz yüz verisi sürümü");
    faceVersion = v[0] - '0';
  }
  auto descriptor = parseDescriptor(body);
  if (!descriptor) return failure("Geçersiz yüz verisi: 128 sayılık bir liste gerekli");

  Json photos = Json::array();
  // Both the version and its own distance limit go into the match, as distances are only
  // comparable within one version.
  for (const auto& match : context.index().match(slug, faceVersion, *descriptor, samePersonDistance(faceVersion))) {
    // A second look at the index after the match: a photo it no longer holds is left out rather
    // than given an address without a version.
    auto version = context.index().version(slug, match.photoId);
    if (version) photos.push_back(describePhoto(req, slug, IndexedPhoto{match.photoId, *version}));
  }
  // Finding nobody is still a success, with an empty list.
  return Json{{"ok", true}, {"photos", std::move(photos)}};
}

}  // namespace qv::service
