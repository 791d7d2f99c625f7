/*
 * Sends getDiskSpace requests through a real dispatcher and compares the figures with those df
 * prints for the same folder, then checks the error texts for unusable paths. call() fills in the
 * envelope and polls the capturing channel, so an answer may arrive after dispatch has returned.
 */
#include "bridge/dispatcher.h"
#include "capturing_channel.h"
#include "desktop/disk_space_command.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace qv::testing {
namespace {

using nlohmann::json;

// What df says about the file system holding `path`: {available, size} in bytes.
std::pair<std::uintmax_t, std::uintmax_t> dfFigures(const std::string& path) {
  // -B1 makes df print bytes, and tail drops the heading line. The column order given here is the
  // order in which the figures are read below.
  const std::string command = "df -B1 --output=avail,size '" + path + "' | tail -n 1";
  FILE* pipe = ::popen(command.c_str(), "r");
  char line[256] = {};
  if (pipe) {
    if (!std::fgets(line, sizeof line, pipe)) line[0] = '\0';
    ::pclose(pipe);
  }
  // If df could not be run or printed nothing, the line is empty and both figures end up 0; the
  // caller's check that the size is above 0 catches that.
  std::istringstream in(line);
  std::uintmax_t avail = 0, size = 0;
  in >> avail >> size;
  return {avail, size};
}

json call(bridge::Dispatcher& dispatcher, CapturingChannel& channel, const json& request) {
  // A channel is reused for several requests, so a new answer is recognised by the count growing
  // past this value. The wait ends after at most 500 sleeps of 10 ms, about five seconds, and then
  // returns null.
  const std::size_t before = channel.scripts().size();
  json message = request;
  message["reqId"] = "d";
  message["cmd"] = "getDiskSpace";
  dispatcher.dispatch(message);
  for (int i = 0; i < 500 && channel.scripts().size() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto scripts = channel.scripts();
  return scripts.size() == before ? json(nullptr) : CapturingChannel::parseReply(scripts.back()).second;
}

TEST(DiskSpace, AgreesWithDf) {
  TempFolder temp;
  auto channel = std::make_shared<CapturingChannel>();
  bridge::Dispatcher dispatcher(channel);
  desktop::registerDiskSpaceCommand(dispatcher);
  const json reply = call(dispatcher, *channel, {{"path", temp.str()}});
  ASSERT_EQ(reply["ok"], true) << reply;
  const auto [avail, size] = dfFigures(temp.str());
  ASSERT_GT(size, 0u);
  EXPECT_EQ(reply["totalBytes"].get<std::uintmax_t>(), size);
  // Others write to the same disk meanwhile: the free space agrees within 256 MB.
  const auto free = reply["freeBytes"].get<std::uintmax_t>();
  EXPECT_LE(free, size);
  // The values are unsigned, so the smaller is taken from the larger; the other way round would
  // wrap to a huge number.
  EXPECT_LT(free > avail ? free - avail : avail - free, 256u * 1024 * 1024);
}

TEST(DiskSpace, Refusals) {
  TempFolder temp;
  auto channel = std::make_shared<CapturingChannel>();
  bridge::Dispatcher dispatcher(channel);
  desktop::registerDiskSpaceCommand(dispatcher);
  // A missing, non-string, empty or relative path counts as no path at all. An absolute path that
  // does not exist gets the other error, which names it.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "Eksik parametre: path"},
      {{{"path", 5}}, "Eksik parametre: path"},
      {{{"path", ""}}, "Eksik parametre: path"},
      {{{"path", "relative/folder"}}, "Eksik parametre: path"},
      {{{"path", temp.str() + "/gone/away"}}, "Disk bilgisi okunamadı: " + temp.str() + "/gone/away"},
  };
  for (const auto& [request, error] : cases) {
    EXPECT_EQ(call(dispatcher, *channel, request), json({{"ok", false}, {"error", error}})) << request;
  }
}

}  // namespace
}  // namespace qv::testing
