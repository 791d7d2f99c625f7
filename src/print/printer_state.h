#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace qv::print {

// The parameters of "printerState": `printerName` (text, required; "" names the default printer)
// and `jobName` (text, optional: asks whether the print system has a job of that name).
struct PrinterStateRequest {
  std::string printerName;
  std::optional<std::string> jobName;
};
std::optional<PrinterStateRequest> readPrinterStateRequest(const nlohmann::json& request);

// What the print system says about one printer.
struct PrinterStatus {
  bool exists = false;
  int ippState = 0;  // 3 idle, 4 processing, 5 stopped (IPP printer-state); 0 unknown
  bool accepting = false;
  std::string reasons;  // printer-state-reasons, "none" dropped
  std::optional<bool> jobFound;
};

// "idle", "printing" or "stopped"; "" when the state is unknown.
std::string printerStateName(int ippState);

// The reply payload of "printerState".
nlohmann::json printerStateReply(const PrinterStatus& status);

}  // namespace qv::print
