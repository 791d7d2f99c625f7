#include "multipart_parser.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace qv::service {
namespace {

constexpr std::size_t kLargestHead = 16 * 1024;
constexpr std::size_t kLongestBoundary = 70;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The parameters of a header value after its first item ("form-data; name=\"a\"; filename=\"b\""),
// each handed to `take` without its quotes. False when the first item is not `first`.
template <typename Take>
bool forEachParameter(std::string_view value, std::string_view first, Take take) {
  auto semicolon = value.find(';');
  if (!equalsIgnoringCase(trimmed(value.substr(0, semicolon)), first)) return false;
  std::size_t at = semicolon == std::string_view::npos ? value.size() : semicolon + 1;
  while (at < value.size()) {
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == ';')) ++at;
    const std::size_t equals = value.find('=', at);
    if (equals == std::string_view::npos) break;
    std::string_view key = trimmed(value.substr(at, equals - at));
    std::string text;
    at = equals + 1;
    while (at < value.size() && value[at] == ' ') ++at;
    if (at < value.size() && value[at] == '"') {
      // Taken as it stands: the closing quote is the one that ends the parameter (a quote inside a file
      // name is sent as it is by some clients), and backslashes stay.
      std::size_t close = at + 1;
      for (;; ++close) {
        close = value.find('"', close);
        if (close == std::string_view::npos) break;
        const std::size_t after = value.find_first_not_of(" \t", close + 1);
        if (after == std::string_view::npos || value[after] == ';') break;
      }
      const std::size_t end = close == std::string_view::npos ? value.size() : close;
      text = value.substr(at + 1, end - at - 1);
      at = end == value.size() ? end : end + 1;
    } else {
      const std::size_t end = std::min(value.find(';', at), value.size());
      text = trimmed(value.substr(at, end - at));
      at = end;
    }
    take(key, std::move(text));
  }
  return true;
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
  std::optional<std::string> boundary;
  const bool form = forEachParameter(contentType, "multipart/form-data", [&](std::string_view key, std::string value) {
    if (equalsIgnoringCase(key, "boundary") && !boundary) boundary = std::move(value);
  });
  if (!form || !boundary || boundary->empty() || boundary->size() > kLongestBoundary) return std::nullopt;
  return boundary;
}

// The first boundary is matched like every later one: as if the body began with a line break.
MultipartParser::MultipartParser(std::string boundary, OnHead onHead, OnData onData)
    : delimiter_("\r\n--" + boundary), onHead_(std::move(onHead)), onData_(std::move(onData)), buffer_("\r\n") {}

bool MultipartParser::feed(const char* data, std::size_t length) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Done) return true;  // what follows the closing boundary is ignored
  buffer_.append(data, length);
  while (step()) {
  }
  return state_ != State::Failed;
}

bool MultipartParser::fail() {
  state_ = State::Failed;
  buffer_.clear();
  return false;
}

// Takes what the buffer allows in the current state. True when it moved on and may take more.
bool MultipartParser::step() {
  switch (state_) {
    case State::Preamble: {
      const auto at = buffer_.find(delimiter_);
      if (at == std::string::npos) {
        if (buffer_.size() >= delimiter_.size()) buffer_.erase(0, buffer_.size() - (delimiter_.size() - 1));
        return false;
      }
      buffer_.erase(0, at + delimiter_.size());
      state_ = State::AfterBoundary;
      return true;
    }
    case State::AfterBoundary:
      if (buffer_.size() < 2) return false;
      if (buffer_.starts_with("--")) {
        state_ = State::Done;
        buffer_.clear();
        return false;
      }
      if (!buffer_.starts_with("\r\n")) return fail();
      buffer_.erase(0, 2);
      state_ = State::Head;
      return true;
    case State::Head: {
      const auto end = buffer_.find("\r\n\r\n");
      if (end == std::string::npos) return buffer_.size() > kLargestHead ? fail() : false;
      if (end > kLargestHead || !parseHead(std::string_view(buffer_).substr(0, end + 2))) return fail();
      buffer_.erase(0, end + 4);
      state_ = State::Content;
      return true;
    }
    case State::Content: {
      const auto at = buffer_.find(delimiter_);
      const std::size_t ready =
          at != std::string::npos ? at : buffer_.size() - std::min(buffer_.size(), delimiter_.size() - 1);
      if (ready > 0 && !onData_(buffer_.data(), ready)) return fail();
      if (at == std::string::npos) {
        buffer_.erase(0, ready);
        return false;
      }
      buffer_.erase(0, at + delimiter_.size());
      state_ = State::AfterBoundary;
      return true;
    }
    case State::Done:
    case State::Failed:
      return false;
  }
  return false;
}

// The head's lines, each ending in "\r\n": Content-Disposition (form-data with a name) is required.
bool MultipartParser::parseHead(std::string_view head) {
  PartHead part;
  bool disposition = false;
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Type")) {
      part.contentType = value;
    } else if (equalsIgnoringCase(name, "Content-Disposition")) {
      disposition = forEachParameter(value, "form-data", [&](std::string_view key, std::string text) {
        if (equalsIgnoringCase(key, "name")) part.name = std::move(text);
        if (equalsIgnoringCase(key, "filename")) part.filename = std::move(text);
      });
    }
  }
  if (!disposition || part.name.empty()) return false;
  return onHead_(part);
}

}  // namespace qv::service
