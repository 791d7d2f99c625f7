/*
 * Assembles a multipart/form-data body in one growing malloc buffer and computes beforehand how
 * many bytes a part will take. A caller can add up those sizes, reserve() the sum, append the
 * parts in the order they should appear, finish with appendClosingDelimiter() and take the buffer
 * with release(). Writes make room through ensureCapacity() before size_ moves, so size_ stays
 * within capacity_. The size functions assume a boundary of kBoundaryLength characters, while
 * appendField() and appendFile() correct for another length.
 */
#include "upload/multipart_body.h"

#include <glib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace qv::upload {
namespace {

// A large body is written once from end to end right after it is allocated; on fresh memory most
// of that time goes to faulting in 4 KiB pages. Huge pages (where the kernel offers them on
// request) cut those faults 512-fold. The memory is still freed with free().
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;
// Comes to 16 MiB, so rounding up to a whole 2 MiB page adds less than an eighth to a request that
// takes this path.
constexpr std::size_t kHugePageThreshold = 8 * kHugePageBytes;

char* allocateLarge(std::size_t bytes) {
  // aligned_alloc wants a multiple of the alignment: 17,000,000 bytes become 9 huge pages,
  // 18,874,368 bytes.
  const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  void* memory = std::aligned_alloc(kHugePageBytes, rounded);
#ifdef MADV_HUGEPAGE
  if (memory) madvise(memory, rounded, MADV_HUGEPAGE);  // advice only: no harm when refused
#endif
  return static_cast<char*>(memory);
}

constexpr std::string_view kDispositionStart = "Content-Disposition: form-data; name=\"";
constexpr std::string_view kFieldHeaderEnd = "\"\r\n\r\n";
constexpr std::string_view kFileNameStart = "\"; filename=\"";
constexpr std::string_view kFileNameEnd = "\"\r\n";
constexpr std::string_view kContentTypeStart = "Content-Type: ";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kDashes = "--";

constexpr std::size_t kDelimiterLineSize = kDashes.size() + kBoundaryLength + kLineEnd.size();

}  // namespace

std::string newBoundary() {
  gchar* uuid = g_uuid_string_random();
  std::string boundary = "Boundary-";
  // "Boundary-" is 9 characters and the UUID 36, which gives the 45 of kBoundaryLength; a change
  // here must change that constant and kClosingDelimiterSize too.
  for (const char* c = uuid; *c; ++c) boundary.push_back(g_ascii_toupper(*c));
  g_free(uuid);
  return boundary;
}

std::size_t fieldPartSize(std::size_t nameLength, std::size_t valueLength) {
  // The fixed text is 94 bytes, 49 of them the delimiter line, so a 4-character name with a
  // 10-byte value takes 108. The terms must match the pieces appendField() writes.
  return kDelimiterLineSize + kDispositionStart.size() + nameLength + kFieldHeaderEnd.size() + valueLength +
         kLineEnd.size();
}

std::size_t filePartSize(std::size_t nameLength, std::size_t fileNameLength, std::size_t dataLength,
                         std::size_t contentTypeLength) {
  // Here the fixed text is 123 bytes; the terms must match what beginFilePart() and endFilePart()
  // write around the data.
  return kDelimiterLineSize + kDispositionStart.size() + nameLength + kFileNameStart.size() + fileNameLength +
         kFileNameEnd.size() + kContentTypeStart.size() + contentTypeLength + kHeaderEnd.size() + dataLength +
         kLineEnd.size();
}

MultipartBody::MultipartBody() : MultipartBody(newBoundary()) {}

MultipartBody::MultipartBody(std::string boundary) : boundary_(std::move(boundary)) {}

MultipartBody::~MultipartBody() { std::free(data_); }

MultipartBody::MultipartBody(MultipartBody&& other) noexcept
    : boundary_(std::move(other.boundary_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MultipartBody& MultipartBody::operator=(MultipartBody&& other) noexcept {
  if (this != &other) {
    // The old buffer goes first, which is why self-assignment is excluded above: it would free the
    // very bytes being kept.
    std::free(data_);
    boundary_ = std::move(other.boundary_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

std::string MultipartBody::contentTypeHeader() const { return "multipart/form-data; boundary=" + boundary_; }

void MultipartBody::reserve(std::size_t totalBytes) {
  if (totalBytes > capacity_) {
    // Huge pages are chosen for a first allocation alone. A body that already holds a buffer grows
    // through realloc, which keeps its bytes, so a large body gains from one reserve() before the
    // first append.
    if (!data_ && totalBytes >= kHugePageThreshold) {
      data_ = allocateLarge(totalBytes);
      if (!data_) throw std::bad_alloc();
      capacity_ = totalBytes;
      return;
    }
    char* grown = static_cast<char*>(std::realloc(data_, totalBytes));
    // A failed realloc leaves the old block valid, and data_ still points to it when the exception
    // leaves.
    if (!grown) throw std::bad_alloc();
    data_ = grown;
    capacity_ = totalBytes;
  }
}

void MultipartBody::ensureCapacity(std::size_t totalBytes) {
  // At least doubles, so many small appends cause few copies: with capacity 100, a need of 130
  // gives 200 and a need of 500 gives 500.
  if (totalBytes > capacity_) reserve(std::max(totalBytes, capacity_ * 2));
}

void MultipartBody::append(std::string_view piece) {
  if (piece.empty()) return;
  // Growth may move the buffer, so `piece` must not point into this body's own bytes.
  ensureCapacity(size_ + piece.size());
  std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ += piece.size();
}

void MultipartBody::appendField(std::string_view name, std::string_view value) {
  // One growth for the whole part; the constant's 45 boundary characters are swapped for the real
  // length, since the boundary may come from the caller.
  ensureCapacity(size_ + kDelimiterLineSize - kBoundaryLength + boundary_.size() + kDispositionStart.size() +
                 name.size() + kFieldHeaderEnd.size() + value.size() + kLineEnd.size());
  append(kDashes);
  append(boundary_);
  append(kLineEnd);
  append(kDispositionStart);
  append(name);
  append(kFieldHeaderEnd);
  append(value);
  append(kLineEnd);
}

void MultipartBody::beginFilePart(std::string_view name, std::string_view fileName, std::string_view contentType) {
  append(kDashes);
  append(boundary_);
  append(kLineEnd);
  append(kDispositionStart);
  append(name);
  append(kFileNameStart);
  append(fileName);
  append(kFileNameEnd);
  append(kContentTypeStart);
  append(contentType);
  append(kHeaderEnd);
}

std::span<char> MultipartBody::appendUninitialised(std::size_t length) {
  // The returned span is valid until the next growth or release. Its bytes count as content at
  // once, so the caller fills them all or cuts the rest off with truncate().
  ensureCapacity(size_ + length);
  std::span<char> space(data_ + size_, length);
  size_ += length;
  return space;
}

void MultipartBody::truncate(std::size_t size) {
  // Takes the size of the whole body, not of the last span: with 300 bytes before a 1,000-byte
  // span and 600 bytes read, the call is truncate(900). A larger size is ignored.
  if (size < size_) size_ = size;
}

void MultipartBody::endFilePart() { append(kLineEnd); }

void MultipartBody::appendFile(std::string_view name, std::string_view fileName, std::string_view data,
                               std::string_view contentType) {
  ensureCapacity(size_ + filePartSize(name.size(), fileName.size(), data.size(), contentType.size()) - kBoundaryLength +
                 boundary_.size());
  beginFilePart(name, fileName, contentType);
  append(data);
  endFilePart();
}

void MultipartBody::appendClosingDelimiter() {
  append(kDashes);
  append(boundary_);
  append(kDashes);
  append(kLineEnd);
}

MultipartBody::Released MultipartBody::release() {
  // Nulling data_ keeps the destructor from freeing what the caller now owns; the boundary stays.
  Released released{std::exchange(data_, nullptr), std::exchange(size_, 0)};
  capacity_ = 0;
  return released;
}

}  // namespace qv::upload
