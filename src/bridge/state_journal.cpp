/*
 * Keeps lists of JSON objects as text files that grow by one line per object. Appending turns the
 * objects into text through journalText and writes it in one durable call; reading loads the whole
 * file and lets parseJournal split it again. Clearing swaps in an empty file, which reads back
 * like a missing one.
 */
#include "bridge/state_journal.h"

#include "common/atomic_file.h"
#include "common/json_access.h"

namespace qv::bridge {
namespace {

constexpr std::string_view kJournalSuffix = ".journal";

SaveOutcome outcomeOf(bool written, common::WriteFailure failure) {
  if (written) return SaveOutcome::Written;
  return failure == common::WriteFailure::DiskFull ? SaveOutcome::DiskFull : SaveOutcome::WriteFailed;
}

}  // namespace

bool isJournalName(std::string_view name) {
  // The size check refuses the bare suffix: ".journal" fails, "a.journal" passes.
  return isPlainFileName(name) && name.size() > kJournalSuffix.size() && name.ends_with(kJournalSuffix);
}

std::optional<std::string> journalText(const nlohmann::json& lines) {
  if (!lines.is_array()) return std::nullopt;
  std::string text;
  for (const auto& line : lines) {
    // One bad element refuses the whole list, so a batch is not appended in part.
    if (!line.is_object()) return std::nullopt;
    // Compact JSON holds no raw line break: one written line is one value.
    auto compact = common::toCompactJson(line);
    if (!compact) return std::nullopt;
    text += *compact;
    text += '\n';
  }
  return text;
}

JournalContents parseJournal(std::string_view bytes) {
  JournalContents contents;
  contents.bytes = bytes.size();
  std::size_t start = 0;
  // For the 12 bytes `{"a":1}`, a line break and `{"b"`, the first line ends at 7 and the next
  // starts at 8. No further break is found, so the second ends at 12, fails to parse and is
  // counted: one object, skipped 1, bytes 12.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    auto value = common::parseObjectOrList(line);
    // parseObjectOrList also accepts lists, so a line such as [1] parses but still counts as
    // skipped.
    if (value && value->is_object()) {
      contents.lines.push_back(std::move(*value));
    } else {
      ++contents.skipped;
    }
  }
  return contents;
}

JournalContents readJournal(const std::filesystem::path& root, const std::string& name) {
  std::string bytes;
  if (!common::readWholeFile((root / name).string(), bytes)) return {};
  return parseJournal(bytes);
}

SaveOutcome appendJournal(const std::filesystem::path& root, const std::string& name, const nlohmann::json& lines) {
  const auto text = journalText(lines);
  if (!text) return SaveOutcome::NotWritable;
  // With nothing to add, the file is neither opened nor created.
  if (text->empty()) return SaveOutcome::Written;
  common::WriteFailure failure = common::WriteFailure::None;
  const bool written = common::appendToFileDurably((root / name).string(), *text, &failure);
  return outcomeOf(written, failure);
}

SaveOutcome clearJournal(const std::filesystem::path& root, const std::string& name) {
  common::WriteFailure failure = common::WriteFailure::None;
  const bool written = common::writeFileAtomically((root / name).string(), "", &failure);
  return outcomeOf(written, failure);
}

}  // namespace qv::bridge
