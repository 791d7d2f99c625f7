#pragma once

#include <functional>

namespace qv::service {

// cpp-httplib gives a handler no handle on its connection, so connections are found among the process's
// open sockets by their ports. Calls `act` with each connected socket whose local port is `localPort`
// and, unless `remotePort` is -1, whose peer port is `remotePort`.
void forEachConnection(int localPort, int remotePort, const std::function<void(int fd)>& act);

// Resets one connection: no answer reaches the client, which sees a transport error.
void resetConnection(int localPort, int remotePort);

// Ends reading on every connection to `localPort`. Idle keep-alive connections close at once instead of
// holding the stopping server for their whole timeout; answers being written still go out.
void stopReadingAll(int localPort);

}  // namespace qv::service
