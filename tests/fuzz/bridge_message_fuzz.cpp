// A bridge message as the page could post it: the envelope, every command's parameter checks, and
// the reply script that goes back. The first byte picks the way in: JSON text, or members.
#include "bridge/dispatcher.h"
#include "bridge/script_message.h"
#include "common/json_access.h"
#include "hotfolder/queue_blob_store.h"
#include "print/print_request.h"
#include "upload/upload_parameters.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class CountingChannel : public qv::bridge::ScriptChannel {
 public:
  void post(std::string script) override {
    // A reply script is exactly the hook's call with two JSON values, the request id and the
    // payload: nothing from the message can end the call early or add a statement.
    static constexpr std::string_view kPrefix = "window.__qvNativeReply && window.__qvNativeReply(";
    if (script.compare(0, kPrefix.size(), kPrefix) != 0 || !script.ends_with(");")) abort();
    const std::string arguments = "[" + script.substr(kPrefix.size(), script.size() - kPrefix.size() - 2) + "]";
    const auto parsed = nlohmann::json::parse(arguments, nullptr, false);
    if (parsed.is_discarded() || parsed.size() != 2 || !parsed[0].is_string() || !parsed[1].is_object()) abort();
    ++posted;
  }
  int posted = 0;
};

void wireChecks(qv::bridge::Dispatcher& dispatcher) {
  using nlohmann::json;
  using qv::bridge::Reply;
  for (const auto name : qv::bridge::kCommandOrder) {
    dispatcher.setHandler(name, [name](const json& request, const Reply& reply) {
      json answer = {{"ok", true}, {"cmd", std::string(name)}};
      if (name == "uploadStage1") {
        if (const auto p = qv::upload::readPreviewUploadParameters(request)) {
          answer["url"] = qv::upload::uploadUrl(p->apiUrl, "upload_photo").value_or("");
        }
      } else if (name == "uploadOriginalHighRes") {
        if (const auto p = qv::upload::readOriginalUploadParameters(request)) {
          answer["url"] = qv::upload::uploadUrl(p->apiUrl, "upload_original").value_or("");
        }
      } else if (name == "printPhoto") {
        if (const auto p = qv::print::readPrintRequest(request)) answer["bytes"] = p->imageBytes.size();
      } else if (name == "saveQueueBlobs") {
        const auto qid = qv::common::textMember(request, "qid");
        answer["safe"] = qid && qv::hotfolder::isSafeQid(*qid);
      }
      for (const char* key : {"path", "name", "url", "data"}) {
        if (const auto text = qv::common::textMember(request, key)) answer[key] = *text;
      }
      reply.send(answer);
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto channel = std::make_shared<CountingChannel>();
  qv::bridge::Dispatcher dispatcher(channel);
  wireChecks(dispatcher);
  if (in.ConsumeBool()) {
    dispatcher.dispatchText(in.ConsumeRemainingBytesAsString());
  } else {
    std::vector<qv::bridge::MessageMember> members;
    while (in.remaining_bytes() > 0 && members.size() < 16) {
      qv::bridge::MessageMember member;
      member.name = in.ConsumeRandomLengthString(32);
      member.isText = in.ConsumeBool();
      member.text = in.ConsumeRandomLengthString(4096);
      members.push_back(std::move(member));
    }
    if (const auto message = qv::bridge::messageFromMembers(std::move(members))) dispatcher.dispatch(*message);
  }
  if (channel->posted > 1) abort();  // one reply at most per message
  return 0;
}
