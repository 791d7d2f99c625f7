#include "print/printers_cups.h"

#include <cups/cups.h>

namespace qv::print {

bridge::PrinterList listCupsPrinters() {
  bridge::PrinterList list;
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance) continue;  // instances are options of a queue, not queues
    list.names.emplace_back(dests[i].name);
    if (dests[i].is_default) list.defaultName = dests[i].name;
  }
  cupsFreeDests(count, dests);
  return list;
}

}  // namespace qv::print
