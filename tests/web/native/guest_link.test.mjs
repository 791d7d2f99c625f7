// The event's guest link: asked once with the station key, used for the event page and the QR code,
// and today's address whenever the link cannot be had.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createGuestLink } from '../../../web/js/native/guest_link.js';
import { eventPageUrl } from '../../../web/js/rules/settings.js';

function fakeBridge(answers) {
  const calls = [];
  return {
    calls,
    call: async (cmd, params) => {
      calls.push({ cmd, ...params });
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next;
    },
  };
}

const TARGET = { apiUrl: 'http://svc.test/api.php', eventSlug: 'dugun', serviceKey: 'K3y' };
const TOKEN = 'Vb9-_'.repeat(8) + 'abc';

test('guest link: asked once per address, event and key; never without a key or the command', async () => {
  const bridge = fakeBridge([{ ok: true, guestToken: TOKEN }, { ok: true, guestToken: 'other' }]);
  const link = createGuestLink({ bridge, has: (cmd) => cmd === 'fetchGuestLink' });
  assert.equal(await link.tokenFor(TARGET), TOKEN);
  assert.equal(await link.tokenFor(TARGET), TOKEN);
  assert.deepEqual(bridge.calls, [{ cmd: 'fetchGuestLink', ...TARGET }]);
  assert.equal(await link.tokenFor({ ...TARGET, serviceKey: 'new' }), 'other');
  assert.equal(bridge.calls.length, 2);
  assert.equal(await link.tokenFor({ ...TARGET, serviceKey: '' }), '');
  assert.equal(bridge.calls.length, 2);

  const without = createGuestLink({ bridge, has: () => false });
  assert.equal(await without.tokenFor(TARGET), '');
  assert.equal(bridge.calls.length, 2);
});

test('guest link: a refusal or a service without it is today\'s address, an unreachable one is asked again', async () => {
  const cases = [
    { what: 'refused', answers: [{ ok: false, error: 'Misafir bağlantısı alınamadı' }], asks: 1 },
    { what: 'no token', answers: [{ ok: true }], asks: 1 },
    { what: 'a bridge failure', answers: [new Error('gone'), { ok: true, guestToken: TOKEN }], asks: 2, second: TOKEN },
    { what: 'offline, then back', answers: [{ ok: false, offline: true, error: 'x' }, { ok: true, guestToken: TOKEN }], asks: 2, second: TOKEN },
  ];
  for (const c of cases) {
    const bridge = fakeBridge([...c.answers]);
    const link = createGuestLink({ bridge, has: () => true });
    assert.equal(await link.tokenFor(TARGET), '', c.what);
    assert.equal(await link.tokenFor(TARGET), c.second ?? '', c.what);
    assert.equal(bridge.calls.length, c.asks, c.what);
  }
});

test('event page address: the guest token goes last; an address of the photographer\'s own stays as it is', () => {
  const settings = { eventUrl: '', eventSlug: 'ayşe ve mehmet' };
  assert.equal(eventPageUrl(settings, 'http://svc.test/api.php'),
    'http://svc.test/api.php?action=event_page&event_slug=ay%C5%9Fe%20ve%20mehmet');
  assert.equal(eventPageUrl(settings, 'http://svc.test/api.php', TOKEN),
    `http://svc.test/api.php?action=event_page&event_slug=ay%C5%9Fe%20ve%20mehmet&token=${TOKEN}`);
  assert.equal(eventPageUrl({ ...settings, eventUrl: 'https://davet.test/x' }, 'http://svc.test/api.php', TOKEN),
    'https://davet.test/x');
  assert.equal(eventPageUrl({ ...settings, eventSlug: '' }, 'http://svc.test/api.php', TOKEN), '');
});
