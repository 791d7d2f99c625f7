// "Ayarlar" on the station's own page in the real web view: its sections, each setting shown in its
// field from config.json, a change in every section saved back, and a wrong entry kept out.

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

json readConfig(const fs::path& path) { return json::parse(readBytes(path), nullptr, false); }

// Loads the page over a config.json holding `config`, waits for the station to have read it, and opens
// "Ayarlar".
void openSettings(GuiHarness& h, const json& config) {
  fs::create_directories(h.storageRoot());
  std::ofstream(h.storageRoot() / "config.json") << config.dump();
  h.evalJs("window.__before = true");
  webkit_web_view_load_uri(h.webView(), "qvapp://local/app.html");
  ASSERT_TRUE(h.pumpUntil(
      [&] {
        return h.evalJs("!window.__before && window.__qvStation && window.__qvStation.settings().hotFolder === " +
                        json(config["hotFolder"]).dump()) == true;
      },
      30000));
  h.evalJs("document.getElementById('btn-settings').click(); true");
  ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("document.getElementById('settings').hidden") == false; }));
}

// Each field's value as the form shows it: text, check box or the checked radio of a group.
json formValues(GuiHarness& h) {
  return h.evalJs(
      "(() => { const out = {}; for (const el of document.getElementById('settings-form').elements) {"
      " if (!el.name) continue;"
      " if (el.type === 'radio') { if (el.checked) out[el.name] = el.value; }"
      " else out[el.name] = el.type === 'checkbox' ? el.checked : el.value; } return out; })()");
}

// Sets one field as a user would leave it: a check box, the radio of a group, or a text.
void setField(GuiHarness& h, const std::string& name, const json& value) {
  const bool radio =
      name == "printSource" || name == "autoPrintWhen" || name == "printLayout" || name == "sendOriginalAs";
  const std::string el = "document.querySelector('#settings-form [name=" + name + "]" +
                         (radio ? "[value=" + value.get<std::string>() + "]" : "") + "')";
  if (value.is_boolean()) {
    h.evalJs(el + ".checked = " + value.dump() + "; true");
  } else if (radio) {
    h.evalJs(el + ".checked = true; true");
  } else {
    h.evalJs(el + ".value = " + json(value.is_string() ? value.get<std::string>() : value.dump()).dump() + "; true");
  }
}

const json kStored = {{"version", 3},
                      {"apiUrl", "http://127.0.0.1:9/api.php"},
                      {"eventSlug", "ayse-ve-mehmet"},
                      {"serviceKey", "Qx7-istasyon_K3y"},
                      {"eventUrl", ""},
                      {"hotFolder", "/tmp/qv-settings-hot"},
                      {"heicPhotos", true},
                      {"rawPhotos", false},
                      {"sendOriginalAs", "raw"},
                      {"approvalMode", true},
                      {"uploadOriginals", false},
                      {"parallelUploads", 4},
                      {"printSource", "original"},
                      {"silentPrint", true},
                      {"autoPrint", true},
                      {"autoPrintWhen", "approved"},
                      {"printLayout", "framed"},
                      {"eventName", "Ayşe & Mehmet"},
                      {"eventDate", "4 Ocak"},
                      {"printLogo", ""},
                      {"sendFaces", false},
                      {"screenMonitor", "HDMI-1"},
                      {"screenPaceSeconds", 3.5},
                      {"screenRecent", 50},
                      {"screenCorner", false}};

TEST(SettingsDialog, SectionsShowEveryStoredSettingInItsField) {
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  openSettings(h, kStored);
  EXPECT_EQ(h.evalJs("[...document.querySelectorAll('#settings-form fieldset.settings-section > legend')]"
                     ".map((l) => l.textContent)"),
            json::array({"Servis", "Klasör", "Yayın", "Baskı", "Yüzler", "Ekran"}));
  // Which section holds which field.
  EXPECT_EQ(h.evalJs("['apiUrl', 'hotFolder', 'heicPhotos', 'rawPhotos', 'approvalMode', 'sendOriginalAs', 'autostart',"
                     " 'printer', 'printLogo', 'sendFaces', 'screenMonitor', 'screenCorner'].map((n) =>"
                     " document.querySelector(`#settings-form [name=${n}]`).closest('fieldset').dataset.section)"),
            json::array({"servis", "klasor", "klasor", "klasor", "yayin", "yayin", "yayin", "baski", "baski", "yuzler",
                         "ekran", "ekran"}));
  const json shown = formValues(h);
  for (const auto& [key, value] : kStored.items()) {
    if (key == "version") continue;
    const json expected = value.is_number() ? json(value.dump()) : value;
    EXPECT_EQ(shown.value(key, json()), expected) << key;
  }
  EXPECT_EQ(shown["printer"], "");
  EXPECT_EQ(h.evalJs("document.activeElement.name"), "apiUrl");
  // "Servis anahtarı" holds the key masked: a password field, and its text nowhere on the page.
  EXPECT_EQ(h.evalJs("document.querySelector('#settings-form [name=serviceKey]').type"), "password");
  EXPECT_EQ(h.evalJs("document.body.innerText.includes('Qx7-istasyon_K3y')"), false);
}

TEST(SettingsDialog, ChangesInEverySectionAreSavedAndAWrongEntryIsKeptOut) {
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  openSettings(h, kStored);
  const json changes = {{"eventSlug", "zeynep-2027"}, {"heicPhotos", false},  {"parallelUploads", 9},
                        {"uploadOriginals", true},    {"printLayout", "fit"}, {"eventName", "Zeynep"},
                        {"sendFaces", true},          {"rawPhotos", true},    {"sendOriginalAs", "jpeg"},
                        {"screenRecent", 30},         {"screenCorner", true}};
  for (const auto& [key, value] : changes.items()) setField(h, key, value);
  const std::string submit = "document.getElementById('settings-form').requestSubmit(); true";

  // Out of range: the form says so beside the field and nothing is stored.
  h.evalJs(submit);
  ASSERT_TRUE(h.pumpUntil([&] {
    return h.evalJs("document.querySelector('#settings-form .error[data-for=parallelUploads]').textContent") ==
           "Aynı anda yükleme sayısı 1 ile 6 arasında bir tam sayı olmalı.";
  }));
  EXPECT_EQ(h.evalJs("document.getElementById('settings').hidden"), false);
  EXPECT_EQ(h.evalJs("document.activeElement.name"), "parallelUploads");
  EXPECT_EQ(readConfig(h.storageRoot() / "config.json")["eventSlug"], "ayse-ve-mehmet");

  setField(h, "parallelUploads", 3);
  h.evalJs(submit);
  ASSERT_TRUE(h.pumpUntil([&] { return h.evalJs("document.getElementById('settings').hidden") == true; }));
  ASSERT_TRUE(h.pumpUntil([&] {
    return h.evalJs("document.getElementById('toast').textContent")
        .get<std::string>()
        .starts_with("Ayarlar kaydedildi.");
  }));
  const json saved = readConfig(h.storageRoot() / "config.json");
  json expected = kStored;
  expected.update(changes);
  expected["parallelUploads"] = 3;
  for (const auto& [key, value] : expected.items()) {
    if (key != "version") EXPECT_EQ(saved.value(key, json()), value) << key;
  }
}

}  // namespace
}  // namespace qv::testing
