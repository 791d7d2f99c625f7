/*
 * Answers the service's HTTP requests: answerRequest splits them by method, handlePost runs
 * uploads and face searches, and GET and HEAD go to the health, guest link and guest answers. An
 * upload is received into a staging folder, then its form is checked, then refuseUpload may turn
 * it down, and only after that does the store take it over. A test mode read from the path can
 * replace, delay or alter the answer. A form that fails its checks is reported by "ok": false in
 * the JSON and does not change the HTTP status. The stop flag in ServiceContext is guarded by its
 * mutex and ends a delay early.
 */
#include "service_routes.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "access_routes.h"
#include "connection_sockets.h"
#include "request_target.h"
#include "thumbnails.h"

namespace qv::service {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The limit holds for each text field by itself, not for the form as a whole.
constexpr std::size_t kLargestTextField = 8 * 1024 * 1024;
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kHtmlPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Bakım</title></head>"
    "<body><h1>Site bakımda</h1><p>Lütfen daha sonra tekrar deneyin.</p></body></html>\n";

struct ReceivedFile {
  std::string filename;
  std::string contentType;
  fs::path path;
  std::uint64_t size = 0;
};

struct ReceivedForm {
  // Text fields in the order they arrived; a repeated name keeps its first value.
  std::vector<std::pair<std::string, std::string>> fields;
  std::map<std::string, ReceivedFile> files;

  // Null means the field never arrived; a field sent empty gives a pointer to an empty string. The
  // pointer refers into `fields`, so it must not be kept while parts are still being added.
  const std::string* field(const std::string& name) const {
    for (const auto& [key, value] : fields) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

Json failure(std::string error) { return Json{{"ok", false}, {"error", std::move(error)}}; }

void sendJson(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  // The replace handler puts U+FFFD in place of invalid UTF-8. With the default handler dump()
  // would throw on such bytes, which can come in from request fields.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

// cpp-httplib hands a multipart body only to the multipart form of the reader.
bool readBody(const httplib::Request& req, const httplib::ContentReader& read,
              const httplib::ContentReceiver& receive) {
  if (req.is_multipart_form_data()) {
    return read([](const httplib::MultipartFormData&) { return true; }, receive);
  }
  return read(receive);
}

// Reads the body and throws it away, so that its bytes are not left on the connection ahead of the
// next request.
bool drain(const httplib::Request& req, const httplib::ContentReader& read) {
  return readBody(req, read, [](const char*, std::size_t) { return true; });
}

std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  // Only the part below one second is kept: 1700000000123 ms gives 123, printed as ".123Z" behind
  // the seconds that strftime wrote.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

// Streams a multipart body: text fields into memory, the parts named in `fileTargets` into files of the
// staging folder as they arrive. Returns an error text, or an empty one when the whole body was read.
std::string receiveForm(const httplib::Request& req, const httplib::ContentReader& read, const fs::path& staging,
                        const std::map<std::string, std::string>& fileTargets, ReceivedForm& form) {
  if (!req.is_multipart_form_data()) {
    drain(req, read);
    return "İstek multipart/form-data değil";
  }
  std::string error;
  std::unique_ptr<FileSink> sink;
  ReceivedFile* file = nullptr;
  std::string* text = nullptr;
  // The reader has no callback for the end of a part, so this runs when the next part begins and
  // once more after the read. It closes the open file, records its size, and clears both pointers,
  // so that later bytes cannot land in the previous part. An earlier error is kept over one from
  // closing.
  auto finishPart = [&] {
    if (sink) {
      file->size = sink->size();
      if (!sink->close() && error.empty()) error = "Dosya yazılamadı: " + file->path.filename().string();
      sink.reset();
    }
    file = nullptr;
    text = nullptr;
  };
  bool complete = read(
      [&](const httplib::MultipartFormData& part) {
        finishPart();
        auto target = fileTargets.find(part.name);
        if (target != fileTargets.end()) {
          // With neither `sink` nor `text` set, the receiver below accepts the skipped part's
          // bytes and drops them. The same happens to a repeated text field.
          if (form.files.count(part.name) != 0) return true;  // a repeated file part is skipped
          ReceivedFile& received = form.files[part.name];
          received.filename = part.filename;
          received.contentType = part.content_type;
          // The file name on disk comes from `fileTargets`; the name the client sent is only
          // recorded.
          received.path = staging / target->second;
          try {
            sink = std::make_unique<FileSink>(received.path);
          } catch (const std::exception& e) {
            error = std::string("Dosya yazılamadı: ") + e.what();
            return false;
          }
          // Entries of a std::map stay where they are when others are added, so this pointer holds
          // until the part is finished.
          file = &received;
        } else if (form.field(part.name) == nullptr) {
          form.fields.emplace_back(part.name, std::string());
          // Adding to the vector may move its strings, so this pointer is good only until the next
          // field is added. finishPart() clears it before that can happen.
          text = &form.fields.back().second;
        }
        return true;
      },
      [&](const char* data, std::size_t length) {
        if (sink) {
          if (sink->write(data, length)) return true;
          error = "Dosya yazılamadı: " + file->path.filename().string();
          return false;
        }
        if (text) {
          // Checked before appending, so a field never grows beyond the limit: at exactly 8 MiB it
          // is still accepted, and one more byte stops the read.
          if (text->size() + length > kLargestTextField) {
            error = "Alan çok büyük";
            return false;
          }
          text->append(data, length);
        }
        return true;
      });
  // The last part has no successor to finish it. This must come before the error check, because
  // closing the file can itself set `error`.
  finishPart();
  // A callback that returns false also makes the read incomplete, so the specific text is looked
  // at before the general one.
  if (!error.empty()) return error;
  if (!complete) return "İstek gövdesi okunamadı";
  return {};
}

// The checks both actions share, in this order: every field and file present, the header names the same
// station as the field, and the event slug is safe as a folder name.
std::string checkForm(const httplib::Request& req, const ReceivedForm& form, std::initializer_list<const char*> fields,
                      std::initializer_list<const char*> files) {
  for (const char* name : fields) {
    if (form.field(name) == nullptr) return std::string("Eksik alan: ") + name;
  }
  for (const char* name : files) {
    if (form.files.count(name) == 0) return std::string("Eksik dosya: ") + name;
  }
  // The field is dereferenced without a null check, here and for the slug below. That relies on
  // every caller listing "machine_id" and "event_slug" in `fields`, as both do.
  if (!req.has_header("X-QV-Machine") || req.get_header_value("X-QV-Machine") != *form.field("machine_id")) {
    return "Makine kimliği uyuşmuyor";
  }
  if (!isValidEventSlug(*form.field("event_slug"))) return "Geçersiz etkinlik kodu";
  return {};
}

Json describeForm(const httplib::Request& req, const ReceivedForm& form, const char* action) {
  Json fields = Json::object();
  for (const auto& [name, value] : form.fields) fields[name] = value;
  Json files = Json::object();
  for (const auto& [name, file] : form.files) {
    files[name] = {{"filename", file.filename}, {"content_type", file.contentType}, {"size", file.size}};
  }
  return Json{{"action", action},
              {"received_at", utcNow()},
              {"machine_header", req.get_header_value("X-QV-Machine")},
              {"fields", std::move(fields)},
              {"files", std::move(files)}};
}

std::string dumpForDisk(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// Returns the JSON answer and leaves `status` as the caller set it, unless refuseUpload() supplies
// its own. The slug is validated by checkForm() before it is used for anything else.
Json receivePhoto(const httplib::Request& req, const httplib::ContentReader& read, ServiceContext& context,
                  int& status) {
  StagingDir staging = context.store().newStaging();
  ReceivedForm form;
  std::string error =
      receiveForm(req, read, staging.path(), {{"preview", "preview.jpg"}, {"slide", "slide.jpg"}}, form);
  if (error.empty()) {
    error = checkForm(req, form,
                      {"event_slug", "source_type", "preview_only", "machine_id", "local_filename", "faces_json"},
                      {"preview", "slide"});
  }
  if (!error.empty()) return failure(error);

  const std::string& slug = *form.field("event_slug");
  if (auto refusal = refuseUpload(req, slug, context)) {
    status = refusal->status;
    return refusal->answer;
  }
  // Made before the photo is stored, so that guests never see it without them. A preview libvips cannot
  // read is stored all the same; its thumbnail addresses then answer the preview.
  writeThumbnails(staging.path() / "preview.jpg", staging.path());

  const PhotoKey key{*form.field("machine_id"), slug, *form.field("local_filename")};
  // The id reaches this code first as the callback's argument, so fields.json, which must contain
  // it, is written there into the staging folder. An exception from the callback or the store ends
  // up in handlePost's catch, before the index is touched.
  const CommittedPhoto photo = context.store().commitPhoto(key, staging, [&](std::int64_t id) {
    Json description = describeForm(req, form, "upload_photo");
    description["photo_id"] = id;
    writeFileAtomically(staging.path() / "fields.json", dumpForDisk(description));
  });
  // A photo sent again keeps its id: its images and faces are replaced in the index too.
  context.index().put(slug, photo.id, imageVersion(context.store().photoDir(slug, photo.id)),
                      facesFromFacesJson(*form.field("faces_json")));
  std::cout << "photo " << photo.id << (photo.replaced ? " replaced" : " stored") << " for event " << slug << std::endl;
  // The same number is sent under both names.
  return Json{{"ok", true}, {"photo_id", photo.id}, {"id", photo.id}};
}

// Works like receivePhoto(), but the photo must already exist: its id comes from the form, and
// nothing is put into the index.
Json receiveOriginal(const httplib::Request& req, const httplib::ContentReader& read, ServiceContext& context,
                     int& status) {
  StagingDir staging = context.store().newStaging();
  ReceivedForm form;
  std::string error = receiveForm(req, read, staging.path(), {{"original", "original.part"}}, form);
  if (error.empty()) error = checkForm(req, form, {"event_slug", "photo_id", "machine_id"}, {"original"});
  if (!error.empty()) return failure(error);

  const std::string& slug = *form.field("event_slug");
  if (auto refusal = refuseUpload(req, slug, context)) {
    status = refusal->status;
    return refusal->answer;
  }
  auto id = parsePhotoId(*form.field("photo_id"));
  if (!id) return failure("Geçersiz fotoğraf numarası");
  // checkForm() has made sure that this entry exists, so at() does not throw here.
  const ReceivedFile& original = form.files.at("original");
  Json description = describeForm(req, form, "upload_highres_original");
  description["photo_id"] = *id;
  // The received file is handed over under its staging name "original.part"; the client's file
  // name contributes only its cleaned extension.
  if (!context.store().commitOriginal(slug, *id, original.path, sanitizedExtension(original.filename),
                                      dumpForDisk(description))) {
    return failure("Fotoğraf bulunamadı: " + std::to_string(*id));
  }
  std::cout << "original of photo " << *id << " stored for event " << slug << " (" << original.size << " bytes)"
            << std::endl;
  return Json{{"ok", true}, {"photo_id", *id}};
}

// Reads about half of the body (of a multipart body: half counted in part contents), then cuts the connection without
// an answer.
void dropHalfway(const httplib::Request& req, const httplib::ContentReader& read) {
  std::uint64_t expected = req.get_header_value<std::uint64_t>("Content-Length");
  std::uint64_t received = 0;
  readBody(req, read, [&](const char*, std::size_t length) {
    received += length;
    // Returning false stops the reader. With a Content-Length of 1000 it goes on at 499 counted
    // bytes and stops at 500 or at the first piece that passes it.
    return received < expected / 2;
  });
  resetConnection(req.local_port, req.remote_port);
}

// The canned answers of the test modes that store nothing. False for the modes that answer normally.
bool answerCanned(Mode mode, httplib::Response& res) {
  switch (mode) {
    case Mode::Html:
      res.set_content(kHtmlPage, "text/html; charset=utf-8");
      return true;
    case Mode::NonJson:
      res.set_content("not json", "text/plain; charset=utf-8");
      return true;
    case Mode::OkString:
      res.set_content(R"({"ok":"true"})", kJsonType);
      return true;
    case Mode::OkFalse:
      sendJson(res, failure("Sunucu reddetti"));
      return true;
    case Mode::Empty:
      res.set_content("", kJsonType);
      return true;
    case Mode::BadUtf8:
      // The bytes 0xFF and 0xFE never occur in valid UTF-8. They are set directly because
      // sendJson() would replace them.
      res.set_content("\xff\xfe", kJsonType);
      return true;
    default:
      // Slow, Status500Ok and ServerBytes end here along with Normal: they run the real action,
      // and handlePost() applies their effect around it.
      return false;
  }
}

// The order matters: a drop or canned mode is settled before the action is looked at, so it
// neither stores anything nor uses up a search from the address limit.
void handlePost(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
                ServiceContext& context) {
  auto target = parseRequestTarget(req.path);
  if (!target) {
    drain(req, read);
    sendJson(res, failure("Bilinmeyen işlem"));
    return;
  }
  if (target->mode == Mode::Drop) {
    dropHalfway(req, read);
    return;
  }
  res.status = 200;
  if (answerCanned(target->mode, res)) {
    drain(req, read);
    return;
  }

  std::string action = req.get_param_value("action");
  // The limit is asked before any of the body is read, so a search over it costs no upload.
  if (action == "find_faces" && !context.searches().take(req.remote_addr, AddressLimit::Clock::now())) {
    // The body is left unread: this connection cannot carry another request.
    res.set_header("Connection", "close");
    res.set_header("Retry-After",
                   std::to_string(context.searches().wait(req.remote_addr, AddressLimit::Clock::now()).count()));
    sendJson(res, failure("Çok fazla arama yapıldı. Biraz bekleyip yeniden deneyin."), 429);
    return;
  }
  Json answer;
  // This is the starting value; a refused upload overwrites it, even in Status500Ok mode.
  int status = target->mode == Mode::Status500Ok ? 500 : 200;
  try {
    if (action == "upload_photo") {
      answer = receivePhoto(req, read, context, status);
    } else if (action == "upload_highres_original") {
      answer = receiveOriginal(req, read, context, status);
    } else if (action == "find_faces") {
      // When admitGuest() says no, the handler adds no JSON of its own: `res` goes out as it
      // stands after that call.
      if (!admitGuest(req, res, context)) {
        drain(req, read);
        return;
      }
      answer = findFaces(req, read, res, context);
    } else {
      drain(req, read);
      answer = failure("Bilinmeyen işlem");
    }
  } catch (const std::exception& e) {
    // The body may be half read: this connection cannot carry another request.
    res.set_header("Connection", "close");
    answer = failure(std::string("Sunucu kayıt hatası: ") + e.what());
  }

  // The wait comes after the action, so a slow upload is already stored while its client still
  // waits.
  if (target->mode == Mode::Slow) context.pause(target->delay);
  // The mode is tested first, and a failed action gets no "uploadedBytes".
  if (target->mode == Mode::ServerBytes && answer["ok"] == true) answer["uploadedBytes"] = 1;
  sendJson(res, answer, status);
}

}  // namespace

void ServiceContext::pause(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate keeps a spurious wakeup from ending the delay, and lets the call return at once
  // when stop() ran before it.
  changed_.wait_for(guard, delay, [this] { return stopping_; });
}

void ServiceContext::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Setting the flag under the lock means that a pause() which has just tested it is already
    // waiting when the notification comes, and so does not miss it.
    stopping_ = true;
  }
  changed_.notify_all();
}

bool ServiceContext::stopping() {
  std::lock_guard<std::mutex> guard(lock_);
  return stopping_;
}

// The health check comes before the other GET answers and does not touch the context. A guest link
// also needs a path that parseRequestTarget() accepts; otherwise the request falls through to the
// guest answers, and what they do not take gets a JSON failure with status 200.
void answerRequest(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
                   ServiceContext& context) {
  if (req.method == "POST") return handlePost(req, res, read, context);
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 404;
    return;
  }
  if (req.path == "/__health") {
    res.status = 200;
    res.set_content("ok", "text/plain; charset=utf-8");
    return;
  }
  if (req.get_param_value("action") == "guest_link" && parseRequestTarget(req.path)) {
    return answerGuestLink(req, res, context);
  }
  if (!answerGuestGet(req, res, context)) sendJson(res, failure("Bilinmeyen işlem"));
}

bool isStationRequest(const httplib::Request& req) {
  // Every POST other than a face search counts, including one with an unknown or absent action.
  return req.method == "POST" && req.get_param_value("action") != "find_faces";
}

bool isAnsweredFromMemory(const httplib::Request& req, ServiceContext& context) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  // The two plain comparisons come first, so the image lookup runs only when neither has settled
  // it.
  return req.path == "/__health" || req.get_param_value("action") == "event_photos" || isImageInMemory(req, context);
}

}  // namespace qv::service
