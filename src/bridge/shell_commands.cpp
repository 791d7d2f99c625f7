/*
 * Registers three page commands that hand a file URI or an external address to the opener passed
 * in, and answer through the Reply. Each handler forwards to a command function, which checks the
 * request members it uses, calls the opener and then sends one reply. Paths go through
 * fileUriForPath first, while openExternal passes its text on unchanged once isAbsoluteUri accepts
 * it. The sample folder handler captures `services` by reference, so that object must outlive it.
 */
#include "bridge/shell_commands.h"

#include "bridge/sample_hot_folder.h"
#include "common/gobject_ptr.h"
#include "common/json_access.h"

#include <glib.h>

#include <filesystem>

namespace qv::bridge {
namespace {

using nlohmann::json;

void createSampleHotFolderCommand(const Services& services, const UriOpener& open, const Reply& reply) {
  const SampleHotFolder sample = createSampleHotFolder(userDesktopFolder(), services.resourceRoot);
  open(fileUriForPath(sample.path));
  reply.send({{"ok", true}, {"path", sample.path}, {"copied", sample.copied}});
}

void openFolderCommand(const UriOpener& open, const json& request, const Reply& reply) {
  const auto path = common::textMember(request, "path");
  if (!path || path->empty()) {
    reply.send({{"ok", false}});
    return;
  }
  open(fileUriForPath(*path));
  reply.send({{"ok", true}});
}

void openExternalCommand(const UriOpener& open, const json& request, const Reply& reply) {
  const auto url = common::textMember(request, "url");
  if (!url || !isAbsoluteUri(*url)) {
    reply.send({{"ok", false}});
    return;
  }
  open(*url);
  reply.send({{"ok", true}});
}

}  // namespace

std::string fileUriForPath(const std::string& path) {
  std::string absolute = path;
  if (!g_path_is_absolute(absolute.c_str())) {
    std::error_code ignored;
    absolute = (std::filesystem::current_path(ignored) / path).string();
  }
  common::GCharPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

bool isAbsoluteUri(std::string_view text) {
  const std::string copy(text);
  // g_uri_parse reads a C string, so without this check only the part before a NUL would be
  // judged.
  if (copy.find('\0') != std::string::npos) return false;
  GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  g_uri_unref(uri);
  return true;
}

void registerShellCommands(Dispatcher& dispatcher, const Services& services, UriOpener open) {
  // The three handlers share one opener, and the shared_ptr keeps it alive after this function
  // returns.
  auto opener = std::make_shared<UriOpener>(std::move(open));
  dispatcher.setHandler("createSampleHotFolder", [&services, opener](const json&, const Reply& reply) {
    createSampleHotFolderCommand(services, *opener, reply);
  });
  dispatcher.setHandler(
      "openFolder", [opener](const json& request, const Reply& reply) { openFolderCommand(*opener, request, reply); });
  dispatcher.setHandler("openExternal", [opener](const json& request, const Reply& reply) {
    openExternalCommand(*opener, request, reply);
  });
}

}  // namespace qv::bridge
