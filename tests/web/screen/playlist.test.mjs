import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPlaylist } from '../../../web/js/screen/playlist.js';

const slides = (...ids) => ids.map((id) => ({ id, file: `/s/${id}.jpg`, v: 1 }));
const run = (p, n, step = () => p.next()) => Array.from({ length: n }, () => step()?.id ?? null);

test('newest first, then round again', () => {
  const p = createPlaylist();
  assert.equal(p.update(slides('c', 'b', 'a')), false); // the first feed is no arrival
  assert.deepEqual(run(p, 5), ['c', 'b', 'a', 'c', 'b']);
});

test('a photo that arrives while the show runs comes next; the cycle goes on from it', () => {
  const p = createPlaylist();
  p.update(slides('c', 'b', 'a'));
  assert.deepEqual(run(p, 2), ['c', 'b']);
  assert.equal(p.update(slides('d', 'c', 'b', 'a')), true);
  assert.deepEqual(run(p, 3), ['d', 'c', 'b']);
  // Several at once: the newest first, then the others, before the cycle.
  p.update(slides('f', 'e', 'd', 'c', 'b', 'a'));
  assert.equal(p.pendingArrivals(), 2);
  assert.deepEqual(run(p, 3), ['f', 'e', 'd']);
});

test('the arrows step both ways, around the ends', () => {
  const p = createPlaylist();
  p.update(slides('c', 'b', 'a'));
  assert.deepEqual(run(p, 1), ['c']);
  assert.deepEqual(run(p, 2, () => p.previous()), ['a', 'b']);
  assert.deepEqual(run(p, 2), ['a', 'c']);
});

test('a slide taken off the show is not shown again; the cycle goes on from its place', () => {
  const p = createPlaylist();
  p.update(slides('d', 'c', 'b', 'a'));
  assert.deepEqual(run(p, 2), ['d', 'c']);
  p.update(slides('d', 'b', 'a'));
  assert.equal(p.has('c'), false);
  assert.deepEqual(run(p, 3), ['b', 'a', 'd']);
  // An arrival taken off before its turn never comes.
  p.update(slides('e', 'd', 'b', 'a'));
  p.update(slides('d', 'b', 'a'));
  assert.deepEqual(run(p, 1), ['b']);
});

test('a slide that failed is skipped until the feed brings it in another version', () => {
  const p = createPlaylist();
  p.update(slides('c', 'b', 'a'));
  const c = p.next();
  p.fail({ id: 'b', v: 1 });
  assert.deepEqual(run(p, 3), ['a', 'c', 'a']);
  p.update([{ id: 'c', file: '/s/c.jpg', v: 1 }, { id: 'b', file: '/s/b.jpg', v: 2 }, { id: 'a', file: '/s/a.jpg', v: 1 }]);
  assert.deepEqual(run(p, 2), ['c', 'b']);
  assert.equal(c.id, 'c');
  // All failed: nothing to show, no endless loop.
  const q = createPlaylist();
  q.update(slides('x'));
  q.fail({ id: 'x', v: 1 });
  assert.equal(q.next(), null);
  assert.equal(createPlaylist().next(), null);
});
