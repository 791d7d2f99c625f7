import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAutostart, AUTOSTART_FAILED } from '../../../web/js/native/autostart.js';

// A bridge whose answers come from a table: cmd -> payload or function(params) -> payload.
function tableBridge(answers) {
  const calls = [];
  return {
    calls,
    async call(cmd, params = {}) {
      calls.push({ cmd, ...params });
      const a = answers[cmd];
      if (a === undefined) return { ok: false, error: `Bilinmeyen komut: ${cmd}` };
      return typeof a === 'function' ? a(params) : a;
    },
  };
}

test('read: what the station reports, or null when it cannot tell', async () => {
  const cases = [
    { answer: { ok: true, enabled: true }, want: true },
    { answer: { ok: true, enabled: false }, want: false },
    { answer: undefined, want: null }, // an older station: unknown command
    { answer: { ok: true, enabled: 'yes' }, want: null },
  ];
  for (const c of cases) {
    const autostart = createAutostart(tableBridge({ getAutostart: c.answer }));
    assert.equal(await autostart.read(), c.want, JSON.stringify(c.answer));
  }
});

test('set: asks only for a change, and keeps what the station answered', async () => {
  let on = false;
  const bridge = tableBridge({
    getAutostart: () => ({ ok: true, enabled: on }),
    setAutostart: ({ enabled }) => { on = enabled; return { ok: true, enabled: on }; },
  });
  const autostart = createAutostart(bridge);
  await autostart.read();
  assert.deepEqual(await autostart.set(false), { ok: true, enabled: false });
  assert.deepEqual(bridge.calls.map((c) => c.cmd), ['getAutostart']);
  assert.deepEqual(await autostart.set(true), { ok: true, enabled: true });
  assert.deepEqual(bridge.calls.at(-1), { cmd: 'setAutostart', enabled: true });
  assert.equal(on, true);
  assert.deepEqual(await autostart.set(true), { ok: true, enabled: true });
  assert.equal(bridge.calls.length, 2);
});

test('set: a refusal keeps the state the station reports and says why', async () => {
  const cases = [
    { answer: { ok: false, error: 'Oturum açılışı ayarı kaydedilemedi: /x', enabled: false }, error: 'Oturum açılışı ayarı kaydedilemedi: /x', enabled: false },
    { answer: { ok: false }, error: AUTOSTART_FAILED, enabled: null },
    { answer: undefined, error: 'Bilinmeyen komut: setAutostart', enabled: null },
  ];
  for (const c of cases) {
    const autostart = createAutostart(tableBridge({ setAutostart: c.answer }));
    assert.deepEqual(await autostart.set(true), { ok: false, enabled: c.enabled, error: c.error });
  }
});

test('set: only a boolean', async () => {
  const autostart = createAutostart(tableBridge({}));
  await assert.rejects(autostart.set('true'), TypeError);
});
