// What the list says about a photo.

const percent = (p) => (p && p.total > 0 ? ` %${Math.floor((p.sent / p.total) * 100)}` : '');

export function stateText(item, { online = true, paused = false } = {}) {
  switch (item.state) {
    case 'waiting':
      if (item.pairHoldUntil) return 'RAW: JPEG eşi bekleniyor';
      return item.notBefore ? 'Dosya hâlâ yazılıyor, bekleniyor' : 'Hazırlanmayı bekliyor';
    case 'preparing':
      return 'Hazırlanıyor…';
    case 'ready':
      if (paused) return 'Yayın duraklatıldı · bekliyor';
      return online ? 'Yüklenmeyi bekliyor' : 'Çevrimdışı · bağlantı bekleniyor';
    case 'uploading':
      return `Önizleme yükleniyor${percent(item.progress)}`;
    case 'uploaded':
      return online ? 'Yayında · orijinal bekliyor' : 'Yayında · orijinal için bağlantı bekleniyor';
    case 'sendingOriginal':
      return `Orijinal yükleniyor${percent(item.progress)}`;
    case 'done':
      return item.photoId !== null && item.photoId !== undefined ? `Tamamlandı · #${item.photoId}` : 'Tamamlandı';
    case 'failed':
      return `Hata: ${item.error || 'bilinmeyen hata'}`;
    case 'review':
      return 'Onay bekliyor';
    case 'rejected':
      return 'Reddedildi · yüklenmeyecek';
    default:
      return item.state;
  }
}

// How full the row's bar is, 0..1: the preview is the first half, the original the second when
// there is one; a finished photo shows a full bar.
export function progressFraction(item) {
  const part = item.progress && item.progress.total > 0 ? Math.min(1, item.progress.sent / item.progress.total) : 0;
  switch (item.state) {
    case 'uploading':
      return part * 0.5;
    case 'uploaded':
      return 0.5;
    case 'sendingOriginal':
      return 0.5 + part * 0.5;
    case 'done':
      return 1;
    default:
      return 0;
  }
}

// The line under the toolbar: which folder is watched, and whether it is there.
export function watchText(st) {
  if (!st.hotFolder) return 'Hot folder seçilmedi: “Ayarlar”dan bir klasör seçin ya da bir klasörü pencereye sürükleyin.';
  if (st.storage?.hotFolderMissing === st.hotFolder) {
    return `Hot folder bulunamadı: ${st.hotFolder} (kart okuyucu çıkarıldı ya da paylaşım kapandı). `
      + 'Klasör geri geldiğinde izleme kendiliğinden sürecek.';
  }
  return `İzlenen klasör: ${st.hotFolder}${st.scanError ? ` · tarama hatası: ${st.scanError}` : ''}`;
}
