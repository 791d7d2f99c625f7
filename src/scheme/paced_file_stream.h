#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace qv::scheme {

// The rate at which the station hands a local file's bytes to its page. WebKit passes a scheme
// answer's body on to the page's process in 8 KB messages, each one its own shared-memory
// message; unpaced, a photo of a few megabytes puts hundreds of them in the processes' queues in
// a burst, and every bridge request and reply waits behind them (a trivial round trip took 50 to
// 160 ms whenever a photo was being read, against 2 ms otherwise). At this rate the queues stay
// short: a 7 MB photo takes about half a second to arrive.
inline constexpr std::uint64_t kLocalFileBytesPerSecond = 16'000'000;

// A stream over an open regular file, which it owns and closes. Reads run on GIO's worker
// threads like any file read; an asynchronous read completes on the caller's main context no
// sooner than the rate allows for the bytes handed out before it (0: no limit).
GInputStream* newPacedFileStream(int fd, std::uint64_t bytesPerSecond);

}  // namespace qv::scheme
