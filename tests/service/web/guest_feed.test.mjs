import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPolledGet, Feed, listUrl } from '../../../service/guest/feed.js';

const photo = (id) => ({ id, preview: `/p/${id}`, slide: `/s/${id}` });
const ids = (feed) => feed.photos.map((p) => p.id);

test('list addresses ask the page endpoint for one direction at a time', () => {
  const table = [
    [['/api.php', 'dugun', {}], '/api.php?action=event_photos&event_slug=dugun&limit=30'],
    [['/x/u.php', 'a-b', { before: 41, limit: 10 }], '/x/u.php?action=event_photos&event_slug=a-b&limit=10&before=41'],
    [['/api.php', 'e', { after: 7 }], '/api.php?action=event_photos&event_slug=e&limit=30&after=7'],
    [['/api.php', 'e', { after: 0, before: 9 }], '/api.php?action=event_photos&event_slug=e&limit=30&after=0'],
    [['/api.php', 'a&b=c', {}], '/api.php?action=event_photos&event_slug=a%26b%3Dc&limit=30'],
    // The guest link's token goes on with every list request; none, none added.
    [['/api.php', 'e', { after: 7, token: 'Vb9-_x' }], '/api.php?action=event_photos&event_slug=e&limit=30&after=7&token=Vb9-_x'],
    [['/api.php', 'e', { token: '' }], '/api.php?action=event_photos&event_slug=e&limit=30'],
  ];
  for (const [args, want] of table) assert.equal(listUrl(...args), want);
});

test('pages from both ends make one list newest first, without doubles or gaps', () => {
  const feed = new Feed();
  assert.deepEqual(feed.addOlder({ photos: [photo(9), photo(8), photo(7)], more: true }).map((p) => p.id), [9, 8, 7]);
  assert.equal(feed.oldestId, 7);
  assert.equal(feed.olderLeft, true);
  // New photos arrive oldest first; one of them was already seen.
  assert.deepEqual(feed.addNewer({ photos: [photo(9), photo(11), photo(12)], more: false }).map((p) => p.id), [12, 11]);
  feed.addOlder({ photos: [photo(7), photo(5), photo(2)], more: false });
  assert.deepEqual(ids(feed), [12, 11, 9, 8, 7, 5, 2]);
  assert.equal(feed.newestId, 12);
  assert.equal(feed.olderLeft, false);
  assert.equal(feed.indexOf(5), 5);
});

test('entries that are not photos are left out', () => {
  const feed = new Feed();
  const junk = [null, {}, { id: '3', preview: 'p', slide: 's' }, { id: 0, preview: 'p', slide: 's' },
    { id: 4, preview: 'p' }, { id: 1.5, preview: 'p', slide: 's' }];
  feed.addOlder({ photos: [...junk, photo(6)], more: false });
  assert.deepEqual(ids(feed), [6]);
  assert.equal(feed.newestId, 6);
  const empty = new Feed();
  assert.equal(empty.newestId, undefined);
  assert.equal(empty.oldestId, undefined);
});

test('a feed let go of its older photos takes them again as older ones', () => {
  const feed = new Feed();
  feed.addOlder({ photos: [photo(9), photo(8), photo(7)], more: false });
  feed.keepNewest(5);
  assert.equal(feed.olderLeft, false);
  feed.keepNewest(2);
  assert.deepEqual(ids(feed), [9, 8]);
  assert.equal(feed.olderLeft, true);
  assert.deepEqual(feed.addOlder({ photos: [photo(7)], more: false }).map((p) => p.id), [7]);
});

test('the live poll asks with the tag of its last answer and keeps that answer for a 304', async () => {
  const asked = [];
  const answers = [
    { status: 200, etag: '"a"', body: { ok: true, photos: [photo(1)], more: false } },
    { status: 304, etag: '"a"' },
    { status: 200, etag: null, body: { ok: true, photos: [], more: false } },
    { status: 200, etag: '"b"', body: { ok: false, error: 'Geçersiz istek' } },
  ];
  const get = createPolledGet(async (url, options) => {
    asked.push([url, options?.headers?.['If-None-Match'] ?? null]);
    const a = answers.shift();
    return { status: a.status, headers: { get: () => a.etag }, json: async () => a.body };
  });
  assert.deepEqual((await get('/l?after=0')).photos.map((p) => p.id), [1]);
  assert.deepEqual((await get('/l?after=0')).photos.map((p) => p.id), [1]);
  assert.deepEqual((await get('/l?after=1')).photos, []);  // another address: asked without the tag
  await assert.rejects(get('/l?after=1'), /Geçersiz istek/);
  assert.deepEqual(asked, [['/l?after=0', null], ['/l?after=0', '"a"'], ['/l?after=1', null], ['/l?after=1', null]]);
});
