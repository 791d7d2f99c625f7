// Where a queue row's thumbnail comes from, with the page's worker and the station replaced by
// recorders (the real ones are covered by preparer.test.mjs, heic_photos.test.mjs and the gui tests).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeRowThumbnail, rowHasThumbnailSource } from '../../web/js/row_thumbnail.js';

const PREV = '/b/q1_prev.jpg';
const JPEG = { qid: 'q1', name: 'DSC_0001.JPG', path: '/hot/DSC_0001.JPG' };
const HEIC = { qid: 'q2', name: 'IMG_0002.HEIC', path: '/hot/IMG_0002.HEIC' };

// `station`: 'makes' (answers from `made`, path -> name of the result), 'older' (does not know the
// command), 'learns' (found not to know it at its first request).
const cases = [
  { what: 'from the preview while there is one', item: { ...JPEG, previewFile: PREV }, station: 'makes', made: { [PREV]: 'station' },
    want: { blob: 'station', again: false, stationAsked: [PREV], pageAsked: null } },
  { what: 'the preview gone: from the photo', item: { ...JPEG, previewFile: PREV }, station: 'makes', made: { [JPEG.path]: 'station' },
    want: { blob: 'station', again: false, stationAsked: [PREV, JPEG.path], pageAsked: null } },
  { what: 'a published HEIC photo after a restart', item: HEIC, station: 'makes', made: { [HEIC.path]: 'station' },
    want: { blob: 'station', again: false, stationAsked: [HEIC.path], pageAsked: null } },
  { what: 'every file refused: not asked again, the page does not try', item: { ...JPEG, previewFile: PREV }, station: 'makes', made: {},
    want: { blob: null, again: false, stationAsked: [PREV, JPEG.path], pageAsked: null } },
  { what: 'a row off screen: nothing asked, asked again later', item: JPEG, station: 'makes', made: { [JPEG.path]: 'station' }, wanted: false,
    want: { blob: null, again: true, stationAsked: [], pageAsked: null } },
  { what: 'an older station: the page from the preview, then the photo', item: { ...JPEG, previewFile: PREV }, station: 'older', page: 'page',
    want: { blob: 'page', again: false, stationAsked: [], pageAsked: [PREV, JPEG.path] } },
  { what: 'an older station and a file the page cannot read now: asked again later', item: JPEG, station: 'older', page: null,
    want: { blob: null, again: true, stationAsked: [], pageAsked: [JPEG.path] } },
  { what: 'an older station and a HEIC photo without preview: the page never decodes it', item: HEIC, station: 'older',
    want: { blob: null, again: false, stationAsked: [], pageAsked: null } },
  { what: 'a station found not to know the command: the page instead', item: { ...JPEG, previewFile: PREV }, station: 'learns', page: 'page',
    want: { blob: 'page', again: false, stationAsked: [PREV], pageAsked: [PREV, JPEG.path] } },
];

for (const c of cases) {
  test(`row thumbnail: ${c.what}`, async () => {
    let knows = c.station !== 'older';
    const stationAsked = [];
    let pageAsked = null;
    const r = await makeRowThumbnail(c.item, {
      station: {
        makesThumbnails: () => knows,
        thumbnail: async (path) => {
          stationAsked.push(path);
          if (c.station === 'learns') knows = false;
          return knows ? c.made?.[path] ?? null : null;
        },
      },
      pageThumbnail: async (paths) => { pageAsked = paths; return c.page ?? null; },
      wanted: () => c.wanted ?? true,
    });
    assert.deepEqual({ blob: r.blob, again: r.again, stationAsked, pageAsked }, c.want);
  });
}

test('row thumbnail: a row with neither a preview nor a photo file has no source', () => {
  assert.equal(rowHasThumbnailSource(JPEG), true);
  assert.equal(rowHasThumbnailSource({ ...HEIC, path: '', previewFile: PREV }), true);
  assert.equal(rowHasThumbnailSource({ qid: 'q3', name: 'x.JPG', path: '' }), false);
});
