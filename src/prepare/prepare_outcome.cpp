/*
 * Maps each refusal reason to the JSON the page shows, adding the path only where the file itself
 * could not be found, used or read.
 */
#include "prepare/prepare_outcome.h"

#include "prepare/photo_rules.h"

#include <string>

namespace qv::prepare {

nlohmann::json refusalReply(Refusal refusal, std::string_view path) {
  const std::string where(path);
  switch (refusal) {
    case Refusal::Missing:
      return {{"ok", false}, {"error", "Fotoğraf dosyası bulunamadı: " + where}};
    case Refusal::NotAFile:
      return {{"ok", false}, {"error", "Fotoğraf dosyası değil (klasör ya da özel dosya): " + where}};
    case Refusal::Unreadable:
      return {{"ok", false}, {"error", "Fotoğraf dosyası okunamadı: " + where}};
    case Refusal::Incomplete:
      // The one reason with a flag of its own, so the page can tell it from a final failure
      // without comparing texts.
      return {{"ok", false}, {"incomplete", true}, {"error", "Fotoğraf dosyası henüz tamamlanmadı"}};
    case Refusal::NotAnImage:
      return {{"ok", false}, {"error", "Fotoğraf açılamadı (bozuk ya da desteklenmeyen dosya)"}};
    case Refusal::TooLarge:
      // Integer division: 200'000'000 gives 200, and a limit of 1'500'000 would show as 1.
      return {{"ok", false},
              {"error", "Fotoğraf çok büyük (en çok " + std::to_string(kMaxPixels / 1'000'000) + " megapiksel)"}};
  }
  // Reached only by a value outside the enum. Without a default case, compilers can warn when a
  // new reason is not handled.
  return {{"ok", false}, {"error", "Fotoğraf hazırlanamadı"}};
}

}  // namespace qv::prepare
