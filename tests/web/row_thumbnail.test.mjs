// Where a queue row's thumbnail comes from, with the page's worker and the station replaced by
// recorders (the real ones are covered by preparer.test.mjs, heic_photos.test.mjs and the gui tests).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeRowThumbnail, rowHasThumbnailSource } from '../../web/js/row_thumbnail.js';

const JPEG = { qid: 'q1', name: 'DSC_0001.JPG', path: '/hot/DSC_0001.JPG' };
const HEIC = { qid: 'q2', name: 'IMG_0002.HEIC', path: '/hot/IMG_0002.HEIC' };

const cases = [
  { what: 'a JPEG from its preview', item: { ...JPEG, previewFile: '/b/q1_prev.jpg' }, page: 'page', want: { from: 'page', again: false, pageAsked: ['/b/q1_prev.jpg', '/hot/DSC_0001.JPG'], stationAsked: false } },
  { what: 'a JPEG the page cannot read now: asked again later, never of the station', item: JPEG, page: null, want: { from: null, again: true, pageAsked: ['/hot/DSC_0001.JPG'], stationAsked: false } },
  { what: 'a HEIC photo from its preview while there is one', item: { ...HEIC, previewFile: '/b/q2_prev.jpg' }, page: 'page', want: { from: 'page', again: false, pageAsked: ['/b/q2_prev.jpg'], stationAsked: false } },
  { what: 'a HEIC photo whose preview is gone: from the station', item: { ...HEIC, previewFile: '/b/q2_prev.jpg' }, page: null, station: 'station', want: { from: 'station', again: false, pageAsked: ['/b/q2_prev.jpg'], stationAsked: true } },
  { what: 'a published HEIC photo (no preview): from the station, the page never decodes the original', item: HEIC, station: 'station', want: { from: 'station', again: false, pageAsked: null, stationAsked: true } },
  { what: 'a HEIC photo the station refuses: not asked again', item: HEIC, station: null, want: { from: null, again: false, pageAsked: null, stationAsked: true } },
  { what: 'a HEIC row off screen: the station is not asked, the row may ask later', item: HEIC, wanted: false, station: 'station', want: { from: null, again: true, pageAsked: null, stationAsked: false } },
];

for (const c of cases) {
  test(`row thumbnail: ${c.what}`, async () => {
    let pageAsked = null;
    let stationAsked = false;
    const r = await makeRowThumbnail(c.item, {
      pageThumbnail: async (sources) => { pageAsked = sources; return c.page ?? null; },
      stationThumbnail: async () => { stationAsked = true; return c.station ?? null; },
      wanted: () => c.wanted ?? true,
    });
    assert.deepEqual({ from: r.blob, again: r.again, pageAsked, stationAsked }, c.want);
  });
}

test('row thumbnail: a row with neither a preview nor a readable original has no source; a HEIC row may always ask the station', () => {
  assert.equal(rowHasThumbnailSource(JPEG), true);
  assert.equal(rowHasThumbnailSource(HEIC), true);
  assert.equal(rowHasThumbnailSource({ qid: 'q3', name: 'x.JPG', path: '' }), false);
});
