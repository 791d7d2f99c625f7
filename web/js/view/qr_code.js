// The event page's address as a large QR code, for guests to scan from a second screen or a printed
// table card. The code comes from the qrcode-generator library, served from vendor/.

export const QR_LIBRARY = '../../vendor/qrcode-generator/qrcode.js';
const QUIET_MODULES = 4;

// The modules of `text` (true = dark), row by row, made by the library's `qrcode` function: the
// smallest version that holds the text, medium error correction (a printed card survives a stain).
export function qrModules(qrcode, text) {
  const qr = qrcode(0, 'M');
  qr.addData(text, 'Byte');
  qr.make();
  const n = qr.getModuleCount();
  return Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => qr.isDark(r, c)));
}

// Draws the modules black on white with whole pixels per module and the quiet zone around them,
// as large as fits in `maxPixels`.
export function drawQr(canvas, modules, maxPixels) {
  const span = modules.length + 2 * QUIET_MODULES;
  const scale = Math.max(1, Math.floor(maxPixels / span));
  canvas.width = span * scale;
  canvas.height = span * scale;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = '#000000';
  modules.forEach((row, r) => row.forEach((dark, c) => {
    if (dark) ctx.fillRect((c + QUIET_MODULES) * scale, (r + QUIET_MODULES) * scale, scale, scale);
  }));
}

// True when the address can only be opened on this computer (the trial service on loopback): a
// guest's phone scanning it would reach nothing.
export function onlyOnThisComputer(url) {
  const host = new URL(url).hostname.toLowerCase();
  return host === 'localhost' || host.endsWith('.localhost') || host === '[::1]' || /^127(\.\d{1,3}){3}$/.test(host);
}

// Shows the panel with the code and the address under it (and why a loopback address is no use to
// guests). False when the library cannot load.
export async function showEventQr(doc, url, { library = QR_LIBRARY } = {}) {
  let qrcode;
  try {
    ({ qrcode } = await import(new URL(library, import.meta.url).href));
  } catch {
    return false;
  }
  const href = new URL(url).href;
  const panel = doc.getElementById('qr');
  const local = onlyOnThisComputer(href);
  // The code as large as the window allows with the whole panel in view: the title, the address
  // (a guest link takes two lines), the loopback notice and the buttons.
  const room = doc.defaultView.innerHeight - (local ? 400 : 340);
  drawQr(doc.getElementById('qr-canvas'), qrModules(qrcode, href), Math.max(160, Math.min(640, room)));
  doc.getElementById('qr-url').textContent = href;
  doc.getElementById('qr-local').hidden = !local;
  panel.hidden = false;
  doc.getElementById('btn-qr-close').focus();
  return true;
}
