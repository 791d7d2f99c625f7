// The event's guest link: with a station key ("Servis anahtarı") the station asks the event's web
// service once for the event's guest token ("fetchGuestLink"); the event page address and the QR code
// then carry it. A station or a service without it, or a refusal, leaves today's address.

export function createGuestLink({ bridge, has }) {
  const known = new Map(); // "apiUrl\nslug\nkey" -> token ('' when the service gave none)

  // -> the guest token for this target, or '' (no key, no such command, no link from the service).
  // Asked once per address, event and key; a service that could not be reached is asked again later.
  async function tokenFor({ apiUrl, eventSlug, serviceKey }) {
    if (!serviceKey || !apiUrl || !eventSlug || !has('fetchGuestLink')) return '';
    const id = `${apiUrl}\n${eventSlug}\n${serviceKey}`;
    if (known.has(id)) return known.get(id);
    let r;
    try {
      r = await bridge.call('fetchGuestLink', { apiUrl, eventSlug, serviceKey });
    } catch {
      return '';
    }
    const token = r?.ok === true && typeof r.guestToken === 'string' ? r.guestToken : '';
    if (token || !r?.offline) known.set(id, token);
    return token;
  }

  return { tokenFor };
}
