#pragma once

#include "bridge/state_files.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::bridge {

// A journal lies beside a state file in the storage root and takes the page's later changes one
// line at a time, so that a long list is not written whole for every change. Its name is a plain
// file name ending in ".journal" (so a journal never overwrites one of the state files).
bool isJournalName(std::string_view name);

// The bytes appended for `lines`: each object as compact JSON and a line break. nullopt when
// `lines` is not a list of objects, or a value cannot be written as JSON.
std::optional<std::string> journalText(const nlohmann::json& lines);

struct JournalContents {
  nlohmann::json lines = nlohmann::json::array();  // the objects, in the order they were appended
  std::size_t skipped = 0;  // lines that are not a JSON object (a write cut short by a crash)
  std::size_t bytes = 0;    // the file's length
};

// One JSON object per line; empty lines are passed over, any other line that is not an object
// (cut off, damaged, too deep) is counted in `skipped` and left out.
JournalContents parseJournal(std::string_view bytes);

// The journal `name` in `root`; a missing or unreadable file reads as empty.
JournalContents readJournal(const std::filesystem::path& root, const std::string& name);

// Appends the lines durably (answered once they are on disk); a failed append leaves the file as it
// was. NotWritable when `lines` is not a list of objects.
SaveOutcome appendJournal(const std::filesystem::path& root, const std::string& name, const nlohmann::json& lines);

// Empties the journal in one step (once the page has written everything in it into its state file).
SaveOutcome clearJournal(const std::filesystem::path& root, const std::string& name);

}  // namespace qv::bridge
