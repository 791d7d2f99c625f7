// The station loads its page again when the web engine under it died (a crash, the memory
// limit) and marks the address with "engineRestart=1"; the page then says so.

export const ENGINE_RESTART_NOTICE =
  'Sayfa motoru beklenmedik biçimde durdu; istasyon sayfayı yeniden yükledi ve işler kayıtlı yerden sürüyor.';

// The notice to show for the page's query string (`location.search`), or null.
export function engineRestartNotice(search) {
  return new URLSearchParams(search ?? '').get('engineRestart') === '1' ? ENGINE_RESTART_NOTICE : null;
}
