import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createScreenShow, SCREEN_COMMANDS } from '../../../web/js/station/screen_show.js';
import { normalizeSettings } from '../../../web/js/rules/settings.js';

// The stage on its own, over a bridge that records every request and answers as the station would.
function stage({ settings = {}, answers = {}, commands = SCREEN_COMMANDS } = {}) {
  const calls = [];
  const journal = [];
  let screenListener = null;
  let clock = 1000;
  const bridge = {
    call(cmd, params = {}) {
      calls.push({ cmd, ...params });
      if (cmd === 'appendStateJournal') journal.push(...params.lines);
      if (cmd === 'readStateJournal') return Promise.resolve({ ok: true, lines: [...journal] });
      return Promise.resolve(answers[cmd]?.(params) ?? { ok: true });
    },
    onScreenEvent(fn) { screenListener = fn; },
  };
  const ctx = {
    bridge, now: () => (clock += 1000), settings: normalizeSettings(settings),
    system: { appSupportPath: '/root' }, capabilities: { has: (cmd) => commands.includes(cmd) },
    saved: 0, save() { ctx.saved += 1; return Promise.resolve(); }, emit() {},
  };
  const screen = createScreenShow(ctx);
  const feeds = () => calls.filter((c) => c.cmd === 'screenShowFeed').map((c) => c.feed);
  const lastSlides = () => feeds().at(-1)?.slides.map((s) => s.id);
  return { ctx, screen, calls, journal, feeds, lastSlides, event: (e) => screenListener(e) };
}

const photo = (qid, more = {}) => ({ qid, name: `${qid}.jpg`, path: `/hot/${qid}.jpg`, slideFile: `/root/queue_blobs/${qid}_slide.jpg`, ...more });
const settle = () => new Promise((r) => setTimeout(r, 0));

test('a slide is kept as its upload starts, and the photo joins the show once published, newest first', async () => {
  const s = stage();
  s.screen.keepSlide(photo('a'));
  assert.deepEqual(s.calls.at(-1), { cmd: 'keepScreenSlide', id: 'a', slideFile: '/root/queue_blobs/a_slide.jpg' });
  await s.screen.published(photo('a'));
  await s.screen.published(photo('b', { approvedAt: 5 }));
  assert.deepEqual(s.lastSlides(), ['b', 'a']);
  assert.equal(s.feeds().at(-1).slides[0].file, '/root/screen_slides/b.jpg');
  assert.equal(s.feeds().at(-1).paceMs, 7000);
  assert.deepEqual(s.journal.map((l) => [l.k, l.v.approved]), [['a', false], ['b', true]]);
});

test('taken off: off the feed at once, its slide dropped, never back, not after a restart either', async () => {
  const s = stage();
  await s.screen.published(photo('a'));
  await s.screen.published(photo('b'));
  await s.screen.remove('a');
  assert.deepEqual(s.lastSlides(), ['b']);
  assert.ok(s.calls.some((c) => c.cmd === 'dropScreenSlide' && c.id === 'a'));
  await s.screen.published(photo('a'));
  s.screen.keepSlide(photo('a'));
  assert.deepEqual(s.lastSlides(), ['b']);
  assert.equal(s.calls.filter((c) => c.cmd === 'keepScreenSlide').length, 0);
  // A new page on the same journal.
  const again = stage();
  again.journal.push(...s.journal);
  await again.screen.restore();
  assert.equal(again.screen.onShow('a'), false);
  assert.equal(again.screen.onShow('b'), true);
});

test('a slide the show could not load is made again from its original, once', async () => {
  const s = stage({
    answers: { preparePhoto: (p) => ({ ok: true, slideFile: `/root/queue_blobs/${p.qid}_slide.jpg` }) },
  });
  await s.screen.published(photo('a'));
  s.event({ kind: 'failed', id: 'a' });
  s.event({ kind: 'failed', id: 'a' });
  await settle();
  await settle();
  const made = s.calls.filter((c) => c.cmd === 'preparePhoto');
  assert.deepEqual(made, [{ cmd: 'preparePhoto', path: '/hot/a.jpg', qid: 'screen-a' }]);
  assert.deepEqual(s.calls.filter((c) => c.cmd === 'keepScreenSlide').at(-1),
    { cmd: 'keepScreenSlide', id: 'a', slideFile: '/root/queue_blobs/screen-a_slide.jpg', release: true });
  const versions = s.feeds().map((f) => f.slides[0].v);
  assert.notEqual(versions.at(-1), versions[0]); // the show loads the new file
});

test('the show is fed without waiting for the guest link; the corner follows when it is known', async () => {
  const s = stage();
  let answer;
  s.screen.setCorner(() => new Promise((r) => { answer = r; }));
  await s.screen.published(photo('a'));
  assert.deepEqual(s.lastSlides(), ['a']);
  assert.equal(s.feeds().at(-1).guestUrl, '');
  answer({ eventName: 'Düğün', guestUrl: 'https://x.example/e' });
  await settle();
  await settle();
  assert.equal(s.feeds().at(-1).guestUrl, 'https://x.example/e');
  assert.equal(s.feeds().at(-1).eventName, 'Düğün');
});

test('opened and closed: remembered in the settings; closed on the screen itself, remembered closed', async () => {
  const s = stage({ settings: { screenMonitor: 'HDMI-1' } });
  const r = await s.screen.setOpen(true);
  assert.equal(r.ok, true);
  assert.deepEqual(s.calls.find((c) => c.cmd === 'openScreenShow'), { cmd: 'openScreenShow', monitor: 'HDMI-1' });
  assert.equal(s.ctx.settings.screenShowOpen, true);
  s.event({ kind: 'closed' });
  assert.equal(s.screen.isOpen(), false);
  assert.equal(s.ctx.settings.screenShowOpen, false);
  // A station that was left with the show open opens it at start.
  const next = stage({ settings: { screenShowOpen: true } });
  await next.screen.restore();
  assert.equal(next.screen.isOpen(), true);
});

test('a station without the show commands: nothing is asked', async () => {
  const s = stage({ commands: [] });
  s.screen.keepSlide(photo('a'));
  await s.screen.published(photo('a'));
  await s.screen.restore();
  assert.equal((await s.screen.setOpen(true)).ok, false);
  assert.deepEqual(s.calls, []);
});
