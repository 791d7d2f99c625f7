// A local file's bytes as base64 (the print logo), read through the address under which the
// station serves local files to the page.

import { bytesToBase64, localFileUrl } from '../rules/image_rules.js';

export async function readLocalFile(path, fetchImpl = (...a) => fetch(...a)) {
  const res = await fetchImpl(localFileUrl(path));
  if (!res.ok) throw new Error(`Dosya okunamadı: ${path}`);
  return bytesToBase64(new Uint8Array(await res.arrayBuffer()));
}
