#pragma once

#include "bridge/services.h"

namespace qv::print {

// The CUPS queues in CUPS's order and the default queue's name ("" when there is none).
// Without a CUPS server the list is empty.
bridge::PrinterList listCupsPrinters();

}  // namespace qv::print
