#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::service {

// The head of one part of a multipart/form-data body.
struct PartHead {
  std::string name;         // Content-Disposition's name
  std::string filename;     // its filename, empty for a text field
  std::string contentType;  // the part's Content-Type, empty when it has none
};

// The boundary a multipart/form-data Content-Type names ("multipart/form-data; boundary=X"), quotes
// removed. Empty when it names none, or one longer than the 70 characters the format allows.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// Reads a multipart/form-data body as it arrives, in pieces of any size: each part's head is handed on
// when it is complete, its content in pieces as it comes, never more than the boundary's length held
// back. A part's content ends at the next "\r\n--boundary"; the body ends at "--boundary--".
class MultipartParser {
 public:
  using OnHead = std::function<bool(const PartHead&)>;
  using OnData = std::function<bool(const char* data, std::size_t length)>;

  MultipartParser(std::string boundary, OnHead onHead, OnData onData);

  // False when the body is malformed (a part head over 16 KB, no form-data disposition, bytes where a
  // boundary must be) or a callback refused; nothing more is read then.
  bool feed(const char* data, std::size_t length);
  // True once the closing boundary was read.
  bool complete() const { return state_ == State::Done; }

 private:
  enum class State { Preamble, AfterBoundary, Head, Content, Done, Failed };

  bool step();
  bool parseHead(std::string_view head);
  bool fail();

  const std::string delimiter_;  // "\r\n--boundary"
  OnHead onHead_;
  OnData onData_;
  State state_ = State::Preamble;
  std::string buffer_;  // bytes not yet taken
};

}  // namespace qv::service
