/*
 * Finds the process's own TCP connections by port through its open descriptors in /proc, and acts
 * on the sockets directly. Resetting and stopping reads both go through the same walk and differ
 * only in the action passed. Descriptors are only borrowed here: nothing closes them, so their
 * owner still has to.
 */
#include "connection_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>

namespace qv::service {
namespace {

// -1 stands for families without a port, such as Unix sockets, and can't equal a real port.
int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

}  // namespace

// A `remotePort` of -1 accepts every peer.
void forEachConnection(int localPort, int remotePort, const std::function<void(int fd)>& act) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    int fd = -1;
    std::string name = entry.path().filename().string();
    std::from_chars(name.data(), name.data() + name.size(), fd);
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    // Fails for plain files and pipes, which are listed in the same folder, so only sockets go on.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) continue;
    if (portOf(local) != localPort) continue;
    // The listening socket has no peer and is skipped here.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
    if (remotePort != -1 && portOf(peer) != remotePort) continue;
    act(fd);
  }
}

void resetConnection(int localPort, int remotePort) {
  forEachConnection(localPort, remotePort, [](int fd) {
    // With linger 0 the library's own close() sends a reset; shutdown() ends the connection now.
    linger immediate{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    ::shutdown(fd, SHUT_RDWR);
  });
}

void stopReadingAll(int localPort) {
  // Only the reading half is shut: a blocked read wakes with end of stream, while an answer can
  // still be written.
  forEachConnection(localPort, -1, [](int fd) { ::shutdown(fd, SHUT_RD); });
}

}  // namespace qv::service
