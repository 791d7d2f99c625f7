import { test } from 'node:test';
import assert from 'node:assert/strict';
import { foldScreenJournal, journalLineFor, screenFeed, screenSlides } from '../../../web/js/rules/screen_show.js';
import { normalizeSettings } from '../../../web/js/rules/settings.js';

const entry = (id, at, approved = false) => ({ id, name: `${id}.jpg`, path: `/h/${id}.jpg`, at, approved, v: at });

test('the show gets the newest N, only approved ones in approval mode, none taken off', () => {
  const entries = [entry('a', 1, true), entry('b', 3), entry('c', 2, true), { id: 'd', at: 4, removed: true }];
  const ids = (settings) => screenSlides(entries, normalizeSettings(settings), '/root').map((s) => s.id);
  assert.deepEqual(ids({}), ['b', 'c', 'a']);
  assert.deepEqual(ids({ screenRecent: 2 }), ['b', 'c']);
  assert.deepEqual(ids({ approvalMode: true }), ['c', 'a']);
  assert.deepEqual(screenSlides([entry('a', 5)], normalizeSettings({}), '/root'), [{ id: 'a', file: '/root/screen_slides/a.jpg', v: 5 }]);
});

test('the feed carries the pace in milliseconds, the corner and its texts', () => {
  const feed = screenFeed([], normalizeSettings({ screenPaceSeconds: 0.2, screenCorner: false }), '/r', { eventName: 'Düğün', guestUrl: 'https://x/e' });
  assert.deepEqual(feed, { slides: [], paceMs: 200, corner: false, eventName: 'Düğün', guestUrl: 'https://x/e' });
});

test('the journal folds into the show\'s list; a photo taken off stays off', () => {
  const lines = [entry('a', 1, true), entry('b', 2)].map(journalLineFor);
  lines.push(journalLineFor({ id: 'a', removed: true }));
  lines.push(journalLineFor(entry('a', 9))); // published again later: it stays off
  lines.push({ k: 'c', v: { at: 'soon' } }, { v: {} }, null, 'x'); // damaged lines are left out
  const folded = foldScreenJournal(lines);
  assert.deepEqual([...folded.keys()], ['a', 'b']);
  assert.equal(folded.get('a').removed, true);
  assert.deepEqual(folded.get('b'), entry('b', 2));
  assert.equal(foldScreenJournal(undefined).size, 0);
});
