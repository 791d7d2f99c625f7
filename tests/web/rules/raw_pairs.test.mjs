import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  RAW_PAIR_WINDOW_MS, isRawName, loneRawHoldUntil, originalHoldUntil, originalPathOf, pairDecision, pairKeyOf, pairWindowMs,
  publishedNameOf, rawOnlyFolders,
} from '../../../web/js/rules/raw_pairs.js';
import { normalizeSettings, validateSettings } from '../../../web/js/rules/settings.js';
import { decodeConfig, encodeConfig } from '../../../web/js/rules/state_files.js';
import { newItem } from '../../../web/js/rules/queue.js';

const item = (path, extra = {}) => ({
  ...newItem({ path, name: path.split('/').pop(), size: 9000, key: `${path}|k`, source: 'hot' }, 1000), ...extra,
});

test('settings: RAW photos on and the JPEG as original by default; an older config.json reads the same', () => {
  const fresh = normalizeSettings({});
  assert.equal(fresh.rawPhotos, true);
  assert.equal(fresh.sendOriginalAs, 'jpeg');
  const older = decodeConfig({ version: 2, apiUrl: 'https://ornek.com/api/upload.php', eventSlug: 'dugun', heicPhotos: false });
  assert.equal(older.rawPhotos, true, 'absent reads as on');
  assert.equal(older.sendOriginalAs, 'jpeg');
  for (const [stored, read] of [[false, false], [true, true], ['false', true], [0, true]]) {
    assert.equal(decodeConfig({ rawPhotos: stored }).rawPhotos, read, JSON.stringify(stored));
  }
  for (const [stored, read] of [['raw', 'raw'], ['jpeg', 'jpeg'], ['RAW', 'jpeg'], [1, 'jpeg']]) {
    assert.equal(decodeConfig({ sendOriginalAs: stored }).sendOriginalAs, read, JSON.stringify(stored));
  }
  const written = JSON.parse(JSON.stringify(encodeConfig({ ...fresh, rawPhotos: false, sendOriginalAs: 'raw' })));
  assert.equal(written.rawPhotos, false);
  assert.equal(written.sendOriginalAs, 'raw');
  assert.equal('rawPairWindowMs' in written, false, 'the window is written only when it was set');
  assert.equal(validateSettings({ ...written, sendOriginalAs: 'raw' }).value.sendOriginalAs, 'raw');
});

test('the pairing window: a few seconds by default, a diagnostics setting within bounds otherwise', () => {
  assert.equal(RAW_PAIR_WINDOW_MS, 5000);
  assert.equal(pairWindowMs(normalizeSettings({})), 5000);
  for (const [stored, read] of [[800, 800], [0, 0], [60000, 60000], [60001, 5000], [-1, 5000], [1.5, 5000], ['800', 5000]]) {
    assert.equal(pairWindowMs(normalizeSettings({ rawPairWindowMs: stored })), read, JSON.stringify(stored));
  }
});

test('RAW names in any letter case, and the key a RAW shares with its JPEG', () => {
  const names = ['IMG_0001.CR3', 'dsc_1.nef', 'a.DnG', 'x.3FR', 'a.jpg', 'a.heic', 'cr3', 'a.cr3.part'];
  assert.deepEqual(names.map(isRawName), [true, true, true, true, false, false, false, false]);
  const cases = [
    ['/hot/IMG_0001.CR3', '/hot/IMG_0001'],
    ['/hot/IMG_0001.JPG', '/hot/IMG_0001'],
    ['/hot/IMG_0001.jpeg', '/hot/IMG_0001'],
    ['/hot/img_0001.jpg', '/hot/img_0001'], // another base name: another photo
    ['/hot/sub/IMG_0001.NEF', '/hot/sub/IMG_0001'], // another folder: another photo
    ['/hot/a.b.dng', '/hot/a.b'],
    ['/hot/IMG_0001.PNG', ''],
    ['/hot/IMG_0001.heic', ''],
  ];
  for (const [path, key] of cases) assert.equal(pairKeyOf(path), key, path);
});

test('what a new file does, given the photo of its pair key', () => {
  const raw = (state, extra) => item('/hot/IMG_1.CR3', { state, ...extra });
  const jpeg = (state) => item('/hot/IMG_1.JPG', { state });
  const rawEntry = { path: '/hot/IMG_1.CR3', name: 'IMG_1.CR3' };
  const jpegEntry = { path: '/hot/IMG_1.JPG', name: 'IMG_1.JPG' };
  const cases = [
    ['a RAW without a photo', rawEntry, undefined, 'alone'],
    ['a JPEG without a photo', jpegEntry, undefined, 'alone'],
    ['a RAW whose JPEG waits', rawEntry, jpeg('waiting'), 'joinAsRaw'],
    ['a RAW whose JPEG is published', rawEntry, jpeg('done'), 'joinAsRaw'],
    ['a RAW whose JPEG is rejected', rawEntry, jpeg('rejected'), 'joinAsRaw'],
    ['a RAW again at its own path (rewritten)', rawEntry, raw('done'), 'alone'],
    ['a RAW beside another RAW of the base name', { path: '/hot/IMG_1.DNG', name: 'IMG_1.DNG' }, raw('waiting'), 'alone'],
    ['a JPEG whose RAW waits for it', jpegEntry, raw('waiting'), 'takeOver'],
    ['a JPEG whose RAW is being prepared', jpegEntry, raw('preparing'), 'takeOver'],
    ['a JPEG whose RAW is prepared', jpegEntry, raw('ready'), 'takeOver'],
    ['a JPEG whose RAW is published', jpegEntry, raw('done', { photoId: 7 }), 'takeOver'],
    ['a JPEG whose RAW failed', jpegEntry, raw('failed'), 'takeOver'],
    ['a JPEG whose RAW is on its way to the service', jpegEntry, raw('uploading'), 'later'],
    ['a JPEG whose RAW\'s original is on its way', jpegEntry, raw('sendingOriginal'), 'later'],
    ['a JPEG whose RAW was rejected', jpegEntry, raw('rejected'), 'known'],
    ['a JPEG again at its own path (rewritten)', jpegEntry, jpeg('done'), 'alone'],
    ['a JPEG whose photo is a JPEG that took a RAW over', jpegEntry, item('/hot/IMG_1.jpeg', { rawPath: '/hot/IMG_1.CR3' }), 'alone'],
  ];
  for (const [what, entry, partner, decision] of cases) assert.equal(pairDecision(entry, partner), decision, what);
});

test('the name at the service, the original, and how long a RAW or an original waits', () => {
  const settings = normalizeSettings({});
  const asRaw = normalizeSettings({ sendOriginalAs: 'raw' });
  const pair = item('/hot/IMG_1.JPG', { rawPath: '/hot/IMG_1.CR3', rawKey: 'k' });
  assert.equal(publishedNameOf(pair), 'IMG_1.JPG');
  assert.equal(publishedNameOf({ ...pair, localFilename: 'IMG_1.CR3' }), 'IMG_1.CR3');
  assert.equal(originalPathOf(pair, settings), '/hot/IMG_1.JPG');
  assert.equal(originalPathOf(pair, asRaw), '/hot/IMG_1.CR3');
  const lone = item('/hot/IMG_2.NEF');
  assert.equal(originalPathOf(lone, settings), '/hot/IMG_2.NEF', 'a RAW alone is its own original');
  assert.equal(loneRawHoldUntil(lone, settings), 1000 + RAW_PAIR_WINDOW_MS);
  assert.equal(loneRawHoldUntil(lone, normalizeSettings({ rawPairWindowMs: 300 })), 1300);
  for (const [what, it] of [
    ['a JPEG', item('/hot/IMG_3.JPG')],
    ['a RAW picked by hand', { ...lone, source: 'manual' }],
    ['a RAW published already', { ...lone, photoId: 4 }],
    ['a RAW that is no longer waiting', { ...lone, state: 'ready' }],
  ]) assert.equal(loneRawHoldUntil(it, settings), 0, what);
  const jpegAlone = item('/hot/IMG_3.JPG');
  assert.equal(originalHoldUntil(jpegAlone, settings), 0, 'the JPEG is the original: nothing to wait for');
  assert.equal(originalHoldUntil(jpegAlone, asRaw), 1000 + RAW_PAIR_WINDOW_MS);
  assert.equal(originalHoldUntil(pair, asRaw), 0, 'its RAW is there');
  assert.equal(originalHoldUntil(jpegAlone, { ...asRaw, rawPhotos: false }), 0);
});

test('which folders write RAW files alone: the newest photo of a folder that tells decides', () => {
  const settings = normalizeSettings({});
  const W = RAW_PAIR_WINDOW_MS;
  const lone = (name, addedAt, extra) => item(`/hot/${name}`, { addedAt, ...extra });
  const pair = (name, addedAt, folder = '/hot') => item(`${folder}/${name}.JPG`, { addedAt, rawPath: `${folder}/${name}.CR3`, rawKey: 'k' });
  const now = 100000;
  const cases = [
    ['nothing yet: pairs, so the first RAW waits', [], []],
    ['a RAW alone within its window tells nothing yet', [lone('A.CR3', now - W + 1)], []],
    ['a RAW alone once its window is over: RAW only', [lone('A.CR3', now - W)], ['/hot/']],
    ['a RAW published alone, even within its window (read back at start: when it was published)',
      [lone('A.CR3', now - 10, { state: 'done', photoId: 3 })], ['/hot/']],
    ['then a RAW within its window: still RAW only', [lone('A.CR3', 1000), lone('B.CR3', now - 10)], ['/hot/']],
    ['then a JPEG alone: still RAW only', [lone('A.CR3', 1000), item('/hot/B.JPG', { addedAt: now - 10 })], ['/hot/']],
    ['then a JPEG that found its RAW: pairs again', [lone('A.CR3', 1000), pair('B', 2000)], []],
    ['a late JPEG taking its RAW over counts when that RAW was taken', [lone('B.CR3', 3000), pair('A', 1000)], ['/hot/']],
    ['a pair, then a RAW alone past its window: RAW only', [pair('A', 1000), lone('B.CR3', 2000)], ['/hot/']],
    ['a JPEG taken first, its RAW joined: pairs', [lone('A.CR3', 1000), { ...item('/hot/B.JPG', { addedAt: 2000 }), rawPath: '/hot/B.NEF' }], []],
    ['taken at the same moment: the later in the list decides', [pair('A', 1000), lone('B.CR3', 1000)], ['/hot/']],
    ['RAWs picked by hand tell nothing', [lone('A.CR3', 1000, { source: 'manual' })], []],
    ['each folder on its own', [lone('A.CR3', 1000), pair('B', 2000, '/hot/cam2'), lone('cam3/C.NEF', 1000)], ['/hot/', '/hot/cam3/']],
  ];
  for (const [what, items, folders] of cases) assert.deepEqual([...rawOnlyFolders(items, settings, now)].sort(), folders, what);
  assert.deepEqual([...rawOnlyFolders([lone('A.CR3', now - 300)], normalizeSettings({ rawPairWindowMs: 300 }), now)], ['/hot/'],
    'the window of the settings');
  const waiting = lone('B.CR3', now);
  assert.equal(loneRawHoldUntil(waiting, settings, new Set(['/hot/'])), 0, 'a RAW of a RAW-only folder does not wait');
  assert.equal(loneRawHoldUntil(waiting, settings, new Set(['/other/'])), now + W);
  assert.equal(loneRawHoldUntil(item('/hot/sub/B.CR3', { addedAt: now }), settings, new Set(['/hot/'])), now + W, 'a folder is not its parent');
});
