#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qv::upload {

inline constexpr std::string_view kJpegContentType = "image/jpeg";

// "Boundary-" and a fresh random UUID in upper-case canonical form: 45 ASCII characters.
std::string newBoundary();
inline constexpr std::size_t kBoundaryLength = 45;

// Byte sizes of the pieces of a body whose boundary has kBoundaryLength characters.
std::size_t fieldPartSize(std::size_t nameLength, std::size_t valueLength);
std::size_t filePartSize(std::size_t nameLength, std::size_t fileNameLength, std::size_t dataLength,
                         std::size_t contentTypeLength = kJpegContentType.size());
inline constexpr std::size_t kClosingDelimiterSize = 51;

// A multipart/form-data body, assembled in one contiguous buffer in the order of the calls.
// Names, values and file names are copied verbatim (no quoting or escaping); file bytes unchanged.
// The buffer is plain malloc memory so that it can be grown without zero-filling and handed to
// the HTTP layer without a copy (release()).
class MultipartBody {
 public:
  MultipartBody();  // with a fresh boundary
  explicit MultipartBody(std::string boundary);
  ~MultipartBody();
  MultipartBody(MultipartBody&& other) noexcept;
  MultipartBody& operator=(MultipartBody&& other) noexcept;
  MultipartBody(const MultipartBody&) = delete;
  MultipartBody& operator=(const MultipartBody&) = delete;

  const std::string& boundary() const { return boundary_; }
  // The request's "Content-Type" value: "multipart/form-data; boundary=" and the boundary.
  std::string contentTypeHeader() const;

  void reserve(std::size_t totalBytes);

  void appendField(std::string_view name, std::string_view value);
  void appendFile(std::string_view name, std::string_view fileName, std::string_view data,
                  std::string_view contentType = kJpegContentType);
  void appendClosingDelimiter();

  // A file part in three steps, for data written in place (read straight from a file):
  // the part's header, then the data through appendUninitialised()/truncate(), then its end.
  void beginFilePart(std::string_view name, std::string_view fileName, std::string_view contentType);
  std::span<char> appendUninitialised(std::size_t length);
  void truncate(std::size_t size);
  void endFilePart();

  std::string_view bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

  // Gives up the buffer: the caller owns `data` and frees it with std::free. The body is empty after.
  struct Released {
    char* data;
    std::size_t size;
  };
  Released release();

 private:
  void append(std::string_view piece);
  void ensureCapacity(std::size_t totalBytes);

  std::string boundary_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace qv::upload
