#pragma once

#include "bridge/dispatcher.h"
#include "print/printer_state.h"

#include <optional>
#include <string>

namespace qv::print {

// Asks the CUPS server about one queue ("" for the default queue) and, with `jobName`, whether
// any of its jobs, finished ones included, has exactly that name. Without a CUPS server the queue
// does not exist.
PrinterStatus queryCupsPrinter(const std::string& printerName, const std::optional<std::string>& jobName);

// "printerState": answered from a worker, CUPS may take a moment to list a long job history.
void registerPrinterStateCommand(bridge::Dispatcher& dispatcher);

}  // namespace qv::print
