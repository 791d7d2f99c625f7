#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace qv::service {

// The endpoint a guest link names when "event add" is not told the service's public address.
inline constexpr const char* kDefaultEndpoint = "http://127.0.0.1:47800/api.php";

// The guests' address of an event: the event page with the event's guest token.
std::string guestLink(const std::string& endpoint, const std::string& slug, const std::string& guestToken);

// "upload-service --data DIR event ...": add, list, key, remove (usage in kEventUsage). Prints to `out`,
// errors to `err`; returns the exit status (0 done, 1 failed, 2 wrong arguments).
int runEventCommand(const std::filesystem::path& data, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err);

inline constexpr const char* kEventUsage =
    "       upload-service --data DIR event add SLUG [--title TEXT] [--url ENDPOINT]\n"
    "       upload-service --data DIR event list [--url ENDPOINT]\n"
    "       upload-service --data DIR event key SLUG\n"
    "       upload-service --data DIR event remove SLUG\n";

}  // namespace qv::service
