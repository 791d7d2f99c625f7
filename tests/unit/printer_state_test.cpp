/*
 * Checks how print requests and printer state requests are read, and how a printer's status
 * becomes the reply. Most tests walk a table in which a row gives the input and the value wanted.
 * The optional texts share one rule: a value that cannot be used is replaced by a default or left
 * empty, and the request itself still goes through.
 */
#include "print/print_request.h"
#include "print/printer_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

// An unusable job name is replaced as a whole by the default, never shortened or repaired: one
// byte over the limit is enough, and so is a line break. The limit counts bytes, so a Turkish
// letter such as "ğ" uses two of it.
TEST(PrintRequest, JobNameIsAPlainShortTextOrTheDefault) {
  const std::string longest(qv::print::kMaxJobNameBytes, 'a');
  struct Case {
    const char* name;
    json jobName;
    std::string want;
  } cases[] = {
      {"given", "Quorvel q1-abc", "Quorvel q1-abc"},
      {"not given", nullptr, qv::print::kDefaultJobName},
      {"a number", 12, qv::print::kDefaultJobName},
      {"empty", "", qv::print::kDefaultJobName},
      {"a new line in it", "Quorvel\nx", qv::print::kDefaultJobName},
      {"at the limit", longest, longest},
      {"over the limit", longest + "a", qv::print::kDefaultJobName},
      {"Turkish letters", "Düğün baskısı", "Düğün baskısı"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json request = {{"imageB64", "aGVsbG8="}};
    // A null in the table means that the key is left out, so that row tests an absent name and not
    // a JSON null.
    if (!c.jobName.is_null()) request["jobName"] = c.jobName;
    const auto parsed = qv::print::readPrintRequest(request);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->jobName, c.want);
  }
}

// Caption words are repaired where a job name would be dropped: control characters become spaces
// and long text is cut. A logo that is not valid base64 ends up empty, while a bad imageB64
// refuses the request.
TEST(PrintRequest, FramedLayoutWordsAndLogo) {
  // 199 letters of one byte and a two-byte "ğ" make 201 bytes. Keeping 200 would leave half a
  // letter and so invalid UTF-8, which is why the expected title ends after the 199th.
  const std::string longTitle = std::string(199, 'a') + "ğ";  // the cut would fall inside "ğ"
  struct Case {
    const char* name;
    json extra;
    bool framed;
    std::string title;
    std::string date;
    std::string logo;
  } cases[] = {
      {"no layout", json::object(), false, "", "", ""},
      {"another layout", {{"layout", "fit"}}, false, "", "", ""},
      {"framed", {{"layout", "framed"}, {"captionTitle", "Ayşe & Mehmet"}, {"captionDate", "17 Aralık 2026"},
                  {"logoB64", "aGVsbG8="}}, true, "Ayşe & Mehmet", "17 Aralık 2026", "hello"},
      {"framed, words of other types, bad logo", {{"layout", "framed"}, {"captionTitle", 5}, {"logoB64", "a b"}},
       true, "", "", ""},
      {"control characters become spaces", {{"layout", "framed"}, {"captionTitle", "a\nb\tc"}}, true, "a b c", "", ""},
      {"long words cut at a character", {{"layout", "framed"}, {"captionTitle", longTitle}}, true,
       std::string(199, 'a'), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json request = {{"imageB64", "aGVsbG8="}};
    // Puts the row's keys beside the valid image, so a refusal could only come from the layout
    // fields.
    request.update(c.extra);
    const auto parsed = qv::print::readPrintRequest(request);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->framed.has_value(), c.framed);
    // Rows without a frame have no caption or logo to compare, and the optional may not be read.
    if (!parsed->framed) continue;
    EXPECT_EQ(parsed->framed->title, c.title);
    EXPECT_EQ(parsed->framed->date, c.date);
    EXPECT_EQ(parsed->framed->logoBytes, c.logo);
  }
}

// The printer name must be present and be text, but it may be empty. The job name is optional, and
// a number there counts as not given.
TEST(PrinterState, ParametersAreTypedStrictly) {
  EXPECT_FALSE(qv::print::readPrinterStateRequest(json::object()).has_value());
  EXPECT_FALSE(qv::print::readPrinterStateRequest(json{{"printerName", 3}}).has_value());
  const auto byDefault = qv::print::readPrinterStateRequest(json{{"printerName", ""}});
  ASSERT_TRUE(byDefault.has_value());
  EXPECT_EQ(byDefault->printerName, "");
  EXPECT_FALSE(byDefault->jobName.has_value());
  const auto withJob = qv::print::readPrinterStateRequest(json{{"printerName", "QV_PDF"}, {"jobName", "Quorvel x"}});
  ASSERT_TRUE(withJob.has_value());
  EXPECT_EQ(withJob->jobName.value_or(""), "Quorvel x");
  const auto jobAsNumber = qv::print::readPrinterStateRequest(json{{"printerName", "QV_PDF"}, {"jobName", 4}});
  ASSERT_TRUE(jobAsNumber.has_value());
  EXPECT_FALSE(jobAsNumber->jobName.has_value());
}

// States 3, 4 and 5 are the printer states of IPP, as CUPS reports them. A reason of "none"
// becomes an empty text, and a printer that does not exist has an empty state as well.
TEST(PrinterState, ReplySaysWhatHoldsJobsBack) {
  // The last member of the status is optional and has three outcomes: unset leaves jobFound out of
  // the reply, while false and true are both written. "Not asked" and "asked but not found"
  // therefore stay distinct.
  struct Case {
    const char* name;
    qv::print::PrinterStatus status;
    json want;
  } cases[] = {
      {"missing", {}, {{"ok", true}, {"exists", false}, {"state", ""}, {"accepting", false}, {"reason", ""}}},
      {"idle", {true, 3, true, "none", std::nullopt},
       {{"ok", true}, {"exists", true}, {"state", "idle"}, {"accepting", true}, {"reason", ""}}},
      {"printing", {true, 4, true, "none", std::nullopt},
       {{"ok", true}, {"exists", true}, {"state", "printing"}, {"accepting", true}, {"reason", ""}}},
      {"stopped", {true, 5, false, "paused", false},
       {{"ok", true}, {"exists", true}, {"state", "stopped"}, {"accepting", false}, {"reason", "paused"},
        {"jobFound", false}}},
      {"job found", {true, 3, true, "none", true},
       {{"ok", true}, {"exists", true}, {"state", "idle"}, {"accepting", true}, {"reason", ""}, {"jobFound", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv::print::printerStateReply(c.status), c.want);
  }
}

}  // namespace
