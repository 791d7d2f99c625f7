/*
 * Feeds files through the paced stream and checks bytes, timing, errors and closing. Reader drives
 * the stream from the GLib main context: a finished read appends its bytes and starts the next
 * one, until a read returns zero or fails. The stream takes over the descriptor it is given, so
 * the tests do not close one themselves.
 */
#include "scheme/paced_file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <string>

#include "temp_folder.h"

namespace qv::testing {
namespace {

std::string randomBytes(std::size_t size) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 gen(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

int openFile(const std::filesystem::path& path, const std::string& bytes) {
  writeBytes(path, bytes);
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Reads the stream to its end the way WebKit reads a scheme answer: one 8 KB asynchronous read
// after another on the main context.
struct Reader {
  explicit Reader(GInputStream* s, GCancellable* c = nullptr) : stream(s), cancellable(c) {}

  GInputStream* stream;
  GCancellable* cancellable;
  std::array<char, 8192> buffer{};
  std::string got;
  GError* error = nullptr;
  int reads = 0;
  bool done = false;

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Reader*>(data);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &self->error);
    // Zero is the end of the file, a negative count a failure with error set. Both stop the loop
    // in run().
    if (n <= 0) {
      self->done = true;
      return;
    }
    self->reads += 1;
    // Copied out before next(), which hands the same buffer to the following read.
    self->got.append(self->buffer.data(), static_cast<std::size_t>(n));
    self->next();
  }
  void next() {
    g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable, onRead, this);
  }
  void run() {
    next();
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }
};

// A closed number makes fcntl fail with EBADF; any other failure still counts as open.
bool descriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

struct RateCase {
  std::size_t size;
  std::uint64_t bytesPerSecond;
};

TEST(PacedFileStream, HandsOutTheWholeFileInReadsOfAtMostTheBufferSize) {
  TempFolder dir;
  const std::vector<RateCase> cases = {
      {0, 0}, {1, 0}, {8192, 0}, {100'000, 0}, {100'000, 4'000'000}, {3 * 8192 + 5, 1'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes at " + std::to_string(c.bytesPerSecond));
    const std::string bytes = randomBytes(c.size);
    GInputStream* stream = qv::scheme::newPacedFileStream(openFile(dir.path() / "photo.jpg", bytes), c.bytesPerSecond);
    Reader reader(stream);
    reader.run();
    EXPECT_EQ(reader.error, nullptr);
    EXPECT_EQ(reader.got, bytes);
    // Rounded up: 24581 bytes make (24581 + 8191) / 8192 = 4 reads, three full ones and one of 5
    // bytes. Pacing must not split the reads into smaller ones, and an empty file makes none.
    EXPECT_EQ(reader.reads, static_cast<int>((c.size + 8191) / 8192));
    g_object_unref(stream);
  }
}

TEST(PacedFileStream, DoesNotHandOutBytesFasterThanItsRate) {
  TempFolder dir;
  const std::string bytes = randomBytes(256 * 1024);
  // 256 KB less the first 8 KB is 253952 bytes, which at 1,000,000 bytes per second take at least
  // 253952 microseconds.
  GInputStream* stream = qv::scheme::newPacedFileStream(openFile(dir.path() / "big.jpg", bytes), 1'000'000);
  Reader reader(stream);
  const gint64 start = g_get_monotonic_time();
  reader.run();
  const gint64 elapsed = g_get_monotonic_time() - start;
  EXPECT_EQ(reader.got, bytes);
  // The first 8 KB go at once; the rest cannot arrive sooner than the rate allows.
  EXPECT_GE(elapsed, static_cast<gint64>((bytes.size() - 8192) * G_USEC_PER_SEC / 1'000'000));
  g_object_unref(stream);
}

TEST(PacedFileStream, ReportsAFailedReadAsAnError) {
  TempFolder dir;
  // Opening a folder read-only succeeds; only reading it fails, so the error has to come through
  // the read.
  GInputStream* stream = qv::scheme::newPacedFileStream(::open(dir.str().c_str(), O_RDONLY | O_CLOEXEC), 0);
  Reader reader(stream);
  reader.run();
  ASSERT_NE(reader.error, nullptr);
  EXPECT_TRUE(g_error_matches(reader.error, G_IO_ERROR, G_IO_ERROR_IS_DIRECTORY)) << reader.error->message;
  EXPECT_TRUE(reader.got.empty());
  g_error_free(reader.error);
  g_object_unref(stream);
}

TEST(PacedFileStream, ACancelledReadEndsWithCancelled) {
  TempFolder dir;
  GInputStream* stream = qv::scheme::newPacedFileStream(openFile(dir.path() / "photo.jpg", randomBytes(50'000)), 0);
  GCancellable* cancellable = g_cancellable_new();
  // Cancelled before the first read starts; the callback still runs and ends the loop with the
  // error.
  g_cancellable_cancel(cancellable);
  Reader reader(stream, cancellable);
  reader.run();
  ASSERT_NE(reader.error, nullptr);
  EXPECT_TRUE(g_error_matches(reader.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_error_free(reader.error);
  g_object_unref(cancellable);
  g_object_unref(stream);
}

TEST(PacedFileStream, ClosesItsFileWhenClosedOrDropped) {
  TempFolder dir;
  const int closedFd = openFile(dir.path() / "a.jpg", "abc");
  GInputStream* closed = qv::scheme::newPacedFileStream(closedFd, 0);
  char first = 0;
  EXPECT_EQ(g_input_stream_read(closed, &first, 1, nullptr, nullptr), 1);
  EXPECT_EQ(first, 'a');
  EXPECT_TRUE(g_input_stream_close(closed, nullptr, nullptr));
  // Checked before the next open, which may be given the same descriptor number.
  EXPECT_FALSE(descriptorOpen(closedFd));
  g_object_unref(closed);

  const int droppedFd = openFile(dir.path() / "b.jpg", "abc");
  g_object_unref(qv::scheme::newPacedFileStream(droppedFd, 0));
  EXPECT_FALSE(descriptorOpen(droppedFd));
}

}  // namespace
}  // namespace qv::testing
