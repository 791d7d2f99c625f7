/*
 * Translates between the "printerState" message and the plain status structs. It makes no call to
 * the print system, so the mapping stands apart from the query that fills PrinterStatus.
 */
#include "print/printer_state.h"

#include "common/json_access.h"

namespace qv::print {

std::optional<PrinterStateRequest> readPrinterStateRequest(const nlohmann::json& request) {
  const auto printer = common::textMember(request, "printerName");
  if (!printer) return std::nullopt;
  PrinterStateRequest parsed{*printer, common::textMember(request, "jobName")};
  return parsed;
}

std::string printerStateName(int ippState) {
  switch (ippState) {
    case 3:
      return "idle";
    case 4:
      return "printing";
    case 5:
      return "stopped";
    default:
      return "";
  }
}

nlohmann::json printerStateReply(const PrinterStatus& status) {
  // For a printer that does not exist, the state is "" and accepting is false, whatever the other
  // fields hold.
  nlohmann::json reply = {{"ok", true},
                          {"exists", status.exists},
                          {"state", status.exists ? printerStateName(status.ippState) : ""},
                          {"accepting", status.exists && status.accepting},
                          {"reason", status.reasons == "none" ? "" : status.reasons}};
  // The key is left out when no job was asked about, which keeps that case distinct from false.
  if (status.jobFound) reply["jobFound"] = *status.jobFound;
  return reply;
}

}  // namespace qv::print
