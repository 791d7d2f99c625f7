// Print layouts for automatic printing. "fit": the photo fitted and centred on the page, as a
// manual print is. "framed": the station draws the photo inside a white border with a band under
// it holding the event's name and date (as text) and the photographer's logo ("printPhoto" with
// `layout` "framed").

// The words under the photo: the event's name (else its code) and date (else the day of printing).
export function caption(settings, date = new Date()) {
  const title = settings.eventName || settings.eventSlug || '';
  const day = settings.eventDate || date.toLocaleDateString('tr-TR', { day: 'numeric', month: 'long', year: 'numeric' });
  return { title, date: day };
}

// The members "printPhoto" gets besides the image. `readLogo(path)` gives the logo file as
// base64; a logo that cannot be read leaves the page without it (the print matters more).
export async function layoutParams(settings, readLogo, date = new Date()) {
  if (settings.printLayout !== 'framed') return {};
  const words = caption(settings, date);
  const params = { layout: 'framed', captionTitle: words.title, captionDate: words.date };
  if (settings.printLogo) {
    const logo = await Promise.resolve().then(() => readLogo(settings.printLogo)).catch(() => '');
    if (logo) params.logoB64 = logo;
  }
  return params;
}
