/*
 * Answers "printerState" from CUPS. The handler parses the request where it is called and refuses
 * a bad one at once. The CUPS queries, which can block, run in a worker that also sends the reply.
 */
#include "print/printer_state_cups.h"

#include "common/worker_pool.h"

#include <cups/cups.h>

#include <cstdlib>
#include <cstring>

namespace qv::print {

PrinterStatus queryCupsPrinter(const std::string& printerName, const std::optional<std::string>& jobName) {
  PrinterStatus status;
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printerName.empty() ? nullptr : printerName.c_str(), nullptr);
  if (!dest) return status;
  status.exists = true;
  // The name is copied because dest is freed before the job query. For an empty printerName it
  // also holds the real name of the default queue.
  const std::string queue = dest->name;
  if (const char* state = cupsGetOption("printer-state", dest->num_options, dest->options)) {
    status.ippState = std::atoi(state);
  }
  // A missing option gives null, which counts as not accepting.
  const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
  status.accepting = accepting && std::strcmp(accepting, "true") == 0;
  if (const char* reasons = cupsGetOption("printer-state-reasons", dest->num_options, dest->options)) {
    status.reasons = reasons;
  }
  cupsFreeDests(1, dest);

  if (jobName) {
    cups_job_t* jobs = nullptr;
    // The 0 asks for the jobs of all users. A failed query returns -1, so the loop does not run
    // and found stays false.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) found = jobs[i].title && *jobName == jobs[i].title;
    cupsFreeJobs(count, jobs);
    status.jobFound = found;
  }
  return status;
}

void registerPrinterStateCommand(bridge::Dispatcher& dispatcher) {
  dispatcher.setHandler("printerState", [](const nlohmann::json& request, const bridge::Reply& reply) {
    auto parsed = readPrinterStateRequest(request);
    if (!parsed) {
      reply.send({{"ok", false}});
      return;
    }
    // The request and the reply are captured by value, since the handler returns before the worker
    // has finished.
    common::runInWorker([parsed = std::move(*parsed), reply] {
      reply.send(printerStateReply(queryCupsPrinter(parsed.printerName, parsed.jobName)));
    });
  });
}

}  // namespace qv::print
