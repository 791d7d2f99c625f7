// Where a queue row's thumbnail comes from, with the station replaced by a recorder (the real one is
// covered by heic_photos.test.mjs and the gui tests).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeRowThumbnail, rowHasThumbnailSource } from '../../../web/js/rules/row_thumbnail.js';

const PREV = '/b/q1_prev.jpg';
const JPEG = { qid: 'q1', name: 'DSC_0001.JPG', path: '/hot/DSC_0001.JPG' };
const HEIC = { qid: 'q2', name: 'IMG_0002.HEIC', path: '/hot/IMG_0002.HEIC' };

// `made`: path -> name of the thumbnail the station makes from it (absent: refused).
const cases = [
  { what: 'from the preview while there is one', item: { ...JPEG, previewFile: PREV }, made: { [PREV]: 'station' },
    want: { blob: 'station', again: false, stationAsked: [PREV] } },
  { what: 'the preview gone: from the photo', item: { ...JPEG, previewFile: PREV }, made: { [JPEG.path]: 'station' },
    want: { blob: 'station', again: false, stationAsked: [PREV, JPEG.path] } },
  { what: 'a published HEIC photo after a restart', item: HEIC, made: { [HEIC.path]: 'station' },
    want: { blob: 'station', again: false, stationAsked: [HEIC.path] } },
  { what: 'every file refused: not asked again', item: { ...JPEG, previewFile: PREV }, made: {},
    want: { blob: null, again: false, stationAsked: [PREV, JPEG.path] } },
  { what: 'a row off screen: nothing asked, asked again later', item: JPEG, made: { [JPEG.path]: 'station' }, wanted: false,
    want: { blob: null, again: true, stationAsked: [] } },
];

for (const c of cases) {
  test(`row thumbnail: ${c.what}`, async () => {
    const stationAsked = [];
    const r = await makeRowThumbnail(c.item, {
      thumbnail: async (path) => {
        stationAsked.push(path);
        return c.made?.[path] ?? null;
      },
      wanted: () => c.wanted ?? true,
    });
    assert.deepEqual({ blob: r.blob, again: r.again, stationAsked }, c.want);
  });
}

test('row thumbnail: a row with neither a preview nor a photo file has no source', () => {
  assert.equal(rowHasThumbnailSource(JPEG), true);
  assert.equal(rowHasThumbnailSource({ ...HEIC, path: '', previewFile: PREV }), true);
  assert.equal(rowHasThumbnailSource({ qid: 'q3', name: 'x.JPG', path: '' }), false);
});
