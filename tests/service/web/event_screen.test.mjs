import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createShow, eventName, fitSize, guestPageUrl, screenOptions } from '../../../service/guest/show.js';

const photo = (id) => ({ id, slide: `/s/${id}` });
const photos = (...ids) => ids.map(photo);
const run = (step, times) => Array.from({ length: times }, () => step()?.id ?? null);

test('the show starts at the newest photo and cycles newest first', () => {
  const show = createShow();
  assert.equal(show.next(), null);
  show.addOlder(photos(9, 7, 4));
  show.addOlder(photos(4, 2));  // a later page may repeat the last photo
  assert.deepEqual(run(() => show.next(), 6), [9, 7, 4, 2, 9, 7]);
  assert.deepEqual(run(() => show.previous(), 3), [9, 2, 4]);
});

test('photos that arrive come next, newest first, then the cycle goes on from the top', () => {
  const show = createShow();
  show.addOlder(photos(5, 4, 3, 2));
  assert.deepEqual(run(() => show.next(), 3), [5, 4, 3]);
  assert.equal(show.arrive(photos(7, 6)), true);
  assert.equal(show.arrive(photos(7)), false);  // already held: nothing new
  assert.deepEqual(run(() => show.next(), 5), [7, 6, 5, 4, 3]);
  assert.equal(show.previous().id, 4);
});

test('the show keeps only the newest photos it is told to, and forgets what it let go', () => {
  const show = createShow({ recent: 3 });
  show.addOlder(photos(5, 4, 3, 2, 1));
  assert.deepEqual(show.ids(), [5, 4, 3]);
  show.next();
  show.arrive(photos(8, 7, 6));
  show.arrive(photos(9));
  assert.deepEqual(show.ids(), [9, 8, 7]);
  // 6 was let go before it was shown; the arrivals still held come in order.
  assert.deepEqual(run(() => show.next(), 4), [9, 8, 7, 9]);
});

test('a slide that failed is skipped until its retry time', () => {
  const show = createShow({ retryMs: 1000 });
  show.addOlder(photos(4, 3, 2, 1));
  assert.equal(show.next(0).id, 4);
  show.fail(photo(3), 0);
  assert.deepEqual(run(() => show.next(500), 3), [2, 1, 4]);
  assert.equal(show.next(1000).id, 3);  // time to try again
  show.fail(photo(4), 2000);
  show.fail(photo(2), 2000);
  show.fail(photo(1), 2000);
  assert.equal(show.next(2100).id, 3);  // all failed but the one on the wall: it stays
  show.fail(photo(3), 2000);
  assert.equal(show.next(2100), null);
});

test('when the slide on the wall leaves the list, the show goes on from its place', () => {
  const show = createShow({ recent: 3 });
  show.addOlder(photos(5, 4, 3));
  run(() => show.next(), 3);  // 3, the oldest, is on the wall
  show.arrive(photos(6));     // and leaves the list
  assert.deepEqual(show.ids(), [6, 5, 4]);
  assert.deepEqual(run(() => show.next(), 3), [6, 5, 4]);
});

test('a slide is fitted inside the screen, its proportions kept, never past its own pixels', () => {
  const table = [
    // natural, screen, pixel ratio, shown
    [[2560, 1707], [1920, 1080], 1, [1620, 1080]],
    [[2560, 1440], [1920, 1080], 1, [1920, 1080]],
    [[1707, 2560], [1920, 1080], 1, [720, 1080]],
    [[1200, 800], [1920, 1080], 1, [1200, 800]],     // smaller: its own size
    [[2560, 1707], [1920, 1080], 2, [1280, 853.5]],  // a 4K screen: 2560 device pixels, no more
    [[2560, 1707], [3840, 2160], 1, [2560, 1707]],
    [[1200, 800], [600, 900], 1, [600, 400]],
  ];
  for (const [[w, h], [sw, sh], ratio, [ew, eh]] of table) {
    const got = fitSize({ width: w, height: h }, { width: sw, height: sh }, ratio);
    assert.ok(Math.abs(got.width - ew) < 0.5 && Math.abs(got.height - eh) < 0.5, `${w}x${h} on ${sw}x${sh}@${ratio}: ${JSON.stringify(got)}`);
  }
  assert.equal(fitSize({ width: 0, height: 0 }, { width: 1920, height: 1080 }), null);
});

test('the pace and the corner come from the screen address', () => {
  const table = [
    ['?action=event_screen&event_slug=d', 7000, true],
    ['?pace=12', 12000, true],
    ['?pace=2.5&corner=0', 2500, false],
    ['?pace=1', 1000, true],
    ['?pace=0.5', 7000, true],  // faster than the fade allows
    ['?pace=3601', 7000, true],
    ['?pace=abc&corner=1', 7000, true],
    ['?pace=-3', 7000, true],
    ['?pace=', 7000, true],
    ['?pace=1e3', 7000, true],
  ];
  for (const [search, paceMs, corner] of table) {
    assert.deepEqual(screenOptions(search), { paceMs, corner }, search);
  }
});

test('the corner names the event and points at its guests page with the screen token', () => {
  assert.equal(guestPageUrl('https://ornek.com', '/api/upload.php', 'ayse-ve-mehmet', 'Vb9-_x'),
    'https://ornek.com/api/upload.php?action=event_page&event_slug=ayse-ve-mehmet&token=Vb9-_x');
  assert.equal(guestPageUrl('http://127.0.0.1:47800', '/api.php', 'dugun'),
    'http://127.0.0.1:47800/api.php?action=event_page&event_slug=dugun');
  assert.equal(eventName('Ayşe ve Mehmet', 'ayse-ve-mehmet-2026'), 'Ayşe ve Mehmet');
  assert.equal(eventName('', 'ayse-ve_mehmet--2026'), 'ayse ve mehmet 2026');
});
