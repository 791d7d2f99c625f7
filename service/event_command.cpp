/*
 * Turns the words after "event" into one change or listing of the event records and prints the
 * result. parse() sorts the words into an Arguments, the slug is checked before the disk is
 * touched, and an EventKeys over .events.json in the data folder does the work. Refusals come back
 * from it as empty results and failures as exceptions; both end as a message on `err` and a
 * non-zero status.
 */
#include "event_command.h"

#include <exception>
#include <string_view>

#include "event_keys.h"
#include "request_target.h"

namespace qv::service {
namespace {

std::string eventsFile(const std::filesystem::path& data) { return (data / ".events.json").string(); }

struct Arguments {
  std::string verb;
  std::string slug;
  std::string title;
  std::string endpoint = kDefaultEndpoint;
};

// Options come in flag and value pairs after the verb and, except for "list", the slug. {"add",
// "gala", "--title", "Gala"} starts at i = 2 and takes one pair; without the last word, i + 1
// reaches the size and the line is refused. A flag the verb does not take is refused too, so "key"
// and "remove" accept none.
bool parse(const std::vector<std::string>& args, Arguments& parsed) {
  if (args.empty()) return false;
  parsed.verb = args[0];
  std::size_t i = 1;
  if (parsed.verb != "list") {
    if (args.size() < 2) return false;
    parsed.slug = args[1];
    i = 2;
  }
  for (; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return false;
    const std::string_view flag = args[i];
    if (flag == "--title" && parsed.verb == "add") {
      parsed.title = args[i + 1];
    } else if (flag == "--url" && (parsed.verb == "add" || parsed.verb == "list")) {
      parsed.endpoint = args[i + 1];
    } else {
      return false;
    }
  }
  return parsed.verb == "add" || parsed.verb == "list" || parsed.verb == "key" || parsed.verb == "remove";
}

}  // namespace

// Checked slugs and tokens are made of [A-Za-z0-9._-]: nothing in them needs escaping in a query.
std::string guestLink(const std::string& endpoint, const std::string& slug, const std::string& guestToken) {
  return endpoint + "?action=event_page&event_slug=" + slug + "&token=" + guestToken;
}

int runEventCommand(const std::filesystem::path& data, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err) {
  Arguments parsed;
  if (!parse(args, parsed)) {
    err << "usage:\n" << kEventUsage;
    return 2;
  }
  // The slug goes into the link unescaped and names a folder under `data`, so it has to pass
  // before either use.
  if (parsed.verb != "list" && !isValidEventSlug(parsed.slug)) {
    err << "upload-service: not an event code (A-Z a-z 0-9 . _ -, not starting with a dot, at most 128): "
        << parsed.slug << "\n";
    return 2;
  }
  try {
    std::filesystem::create_directories(data);
    EventKeys keys(eventsFile(data));
    keys.load();
    if (parsed.verb == "add" || parsed.verb == "key") {
      // An empty result means opposite things here: add() found the slug taken, renewStationKey()
      // did not find it.
      auto created = parsed.verb == "add" ? keys.add(parsed.slug, parsed.title) : keys.renewStationKey(parsed.slug);
      if (!created) {
        err << "upload-service: " << (parsed.verb == "add" ? "event already created: " : "no such event: ")
            << parsed.slug << "\n";
        return 1;
      }
      out << "event: " << parsed.slug << "\n"
          << "station key: " << created->stationKey << "\n";
      if (parsed.verb == "add")
        out << "guest link: " << guestLink(parsed.endpoint, parsed.slug, created->record.guestToken) << "\n";
      out << "The station key is shown only now: enter it in the station's \"Servis anahtarı\".\n";
      return 0;
    }
    if (parsed.verb == "remove") {
      if (!keys.remove(parsed.slug)) {
        err << "upload-service: no such event: " << parsed.slug << "\n";
        return 1;
      }
      out << "event removed: " << parsed.slug << " (its photos stay in " << (data / parsed.slug).string() << ")\n";
      return 0;
    }
    for (const EventRecord& event : keys.list()) {
      out << event.slug << "\t" << event.title << "\t" << event.createdAt << "\t"
          << guestLink(parsed.endpoint, event.slug, event.guestToken) << "\n";
    }
    // An empty list prints nothing and still counts as success.
    return 0;
  } catch (const std::exception& e) {
    err << "upload-service: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace qv::service
