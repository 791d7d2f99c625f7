import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_SETTINGS, normalizeSettings, validateSettings, defaultServiceUrl, uploadTarget, eventPageUrl, TRIAL_EVENT_SLUG,
} from '../../../web/js/rules/settings.js';

const good = { apiUrl: 'https://foto.example.com/api/upload.php', eventSlug: 'ayse-mehmet-2026', hotFolder: '/home/f/Canli', parallelUploads: 3 };

const cases = [
  { what: 'a complete form', input: good, errors: [] },
  { what: 'no service address: the trial service may stand in, no event code needed', input: { ...good, apiUrl: '', eventSlug: '' }, errors: [] },
  { what: 'address without scheme', input: { ...good, apiUrl: 'foto.example.com/api' }, errors: ['apiUrl'] },
  { what: 'ftp address', input: { ...good, apiUrl: 'ftp://foto.example.com/api' }, errors: ['apiUrl'] },
  { what: 'address with its own query', input: { ...good, apiUrl: 'https://foto.example.com/api?x=1' }, errors: ['apiUrl'] },
  { what: 'address with a fragment', input: { ...good, apiUrl: 'https://foto.example.com/api#x' }, errors: ['apiUrl'] },
  { what: 'missing event code with a service', input: { ...good, eventSlug: '' }, errors: ['eventSlug'] },
  { what: 'event code with capitals and spaces', input: { ...good, eventSlug: 'Ayşe ve Mehmet' }, errors: ['eventSlug'] },
  { what: 'event code too long', input: { ...good, eventSlug: 'a'.repeat(65) }, errors: ['eventSlug'] },
  { what: 'relative hot folder', input: { ...good, hotFolder: 'Canli' }, errors: ['hotFolder'] },
  { what: 'zero uploads at once', input: { ...good, parallelUploads: 0 }, errors: ['parallelUploads'] },
  { what: 'too many uploads at once', input: { ...good, parallelUploads: 7 }, errors: ['parallelUploads'] },
  { what: 'fractional uploads at once', input: { ...good, parallelUploads: 2.5 }, errors: ['parallelUploads'] },
  { what: 'event page that is no address', input: { ...good, eventUrl: 'etkinlik' }, errors: ['eventUrl'] },
  { what: 'event page with a query is fine', input: { ...good, eventUrl: 'https://x.example/e?id=4' }, errors: [] },
  { what: 'a show pace too short', input: { ...good, screenPaceSeconds: 0.1 }, errors: ['screenPaceSeconds'] },
  { what: 'a show pace that is no number', input: { ...good, screenPaceSeconds: NaN }, errors: ['screenPaceSeconds'] },
  { what: 'a show pace of a fifth of a second is fine', input: { ...good, screenPaceSeconds: 0.2 }, errors: [] },
  { what: 'no photos on the show', input: { ...good, screenRecent: 0 }, errors: ['screenRecent'] },
  { what: 'a fraction of photos on the show', input: { ...good, screenRecent: 2.5 }, errors: ['screenRecent'] },
  { what: 'several problems at once', input: { apiUrl: 'x', eventSlug: '', hotFolder: 'rel', parallelUploads: 9 }, errors: ['apiUrl', 'eventSlug', 'hotFolder', 'parallelUploads'] },
];

for (const c of cases) {
  test(`validateSettings: ${c.what}`, () => {
    const r = validateSettings(c.input);
    assert.deepEqual(Object.keys(r.errors).sort(), [...c.errors].sort());
    assert.equal(r.ok, c.errors.length === 0);
    for (const text of Object.values(r.errors)) assert.match(text, /[a-zçğıöşü]/i); // words, not codes
  });
}

test('validateSettings trims what was typed and keeps the number', () => {
  const r = validateSettings({ ...good, apiUrl: `  ${good.apiUrl} `, eventSlug: ' ayse ', parallelUploads: 4 });
  assert.equal(r.value.apiUrl, good.apiUrl);
  assert.equal(r.value.eventSlug, 'ayse');
  assert.equal(r.value.parallelUploads, 4);
});

test('normalizeSettings fills defaults for missing or mistyped members', () => {
  assert.deepEqual(normalizeSettings(null), DEFAULT_SETTINGS);
  assert.deepEqual(normalizeSettings([1, 2]), DEFAULT_SETTINGS);
  const n = normalizeSettings({ apiUrl: 5, uploadOriginals: 'true', parallelUploads: 99, printSource: 'x', silentPrint: true, extra: 1 });
  assert.equal(n.apiUrl, '');
  assert.equal(n.uploadOriginals, true);
  assert.equal(n.parallelUploads, DEFAULT_SETTINGS.parallelUploads);
  assert.equal(n.printSource, 'slide');
  assert.equal(n.silentPrint, true);
  assert.equal('extra' in n, false);
});

test('normalizeSettings: the venue screen\'s settings, an older config.json reading as the defaults', () => {
  const older = normalizeSettings({ apiUrl: 'https://a.example/u', eventSlug: 'e' });
  assert.deepEqual(
    [older.screenMonitor, older.screenPaceSeconds, older.screenRecent, older.screenCorner, older.screenShowOpen],
    ['', 7, 200, true, false],
  );
  const stored = normalizeSettings({ screenMonitor: 'HDMI-1', screenPaceSeconds: 0.5, screenRecent: 2000, screenCorner: false, screenShowOpen: true });
  assert.deepEqual(
    [stored.screenMonitor, stored.screenPaceSeconds, stored.screenRecent, stored.screenCorner, stored.screenShowOpen],
    ['HDMI-1', 0.5, 2000, false, true],
  );
  const wrong = normalizeSettings({ screenMonitor: 3, screenPaceSeconds: '7', screenRecent: 9000, screenCorner: 'no' });
  assert.deepEqual([wrong.screenMonitor, wrong.screenPaceSeconds, wrong.screenRecent, wrong.screenCorner], ['', 7, 200, true]);
});

test('uploadTarget: the configured service wins over the trial service', () => {
  const win = { __qvDefaultApiUrl: 'http://127.0.0.1:8099/api' };
  assert.deepEqual(uploadTarget({ apiUrl: 'https://a.example/u', eventSlug: 'e' }, win), { apiUrl: 'https://a.example/u', eventSlug: 'e', local: false });
  assert.deepEqual(uploadTarget({ apiUrl: '', eventSlug: '' }, win), { apiUrl: 'http://127.0.0.1:8099/api', eventSlug: TRIAL_EVENT_SLUG, local: true });
  assert.deepEqual(uploadTarget({ apiUrl: '', eventSlug: 'kendi' }, win), { apiUrl: 'http://127.0.0.1:8099/api', eventSlug: 'kendi', local: true });
  assert.deepEqual(uploadTarget({ apiUrl: '', eventSlug: '' }, {}), { apiUrl: '', eventSlug: '', local: false });
});

test('defaultServiceUrl reads only a non-empty text', () => {
  assert.equal(defaultServiceUrl({}), '');
  assert.equal(defaultServiceUrl({ __qvDefaultApiUrl: 42 }), '');
  assert.equal(defaultServiceUrl({ __qvDefaultApiUrl: '  ' }), '');
  assert.equal(defaultServiceUrl({ __qvDefaultApiUrl: ' http://127.0.0.1:1/a ' }), 'http://127.0.0.1:1/a');
});

test('eventPageUrl: configured page, else derived from the service and the code', () => {
  assert.equal(eventPageUrl({ eventUrl: 'https://x/e', eventSlug: 'a' }, 'https://s/api'), 'https://x/e');
  assert.equal(eventPageUrl({ eventUrl: '', eventSlug: 'ayşe & m' }, 'https://s/api'), 'https://s/api?action=event_page&event_slug=ay%C5%9Fe%20%26%20m');
  assert.equal(eventPageUrl({ eventUrl: '', eventSlug: '' }, 'https://s/api'), '');
  assert.equal(eventPageUrl({ eventUrl: '', eventSlug: 'a' }, ''), '');
});
