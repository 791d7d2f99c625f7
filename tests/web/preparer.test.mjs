import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPreparer } from '../../web/js/preparer.js';

const tick = () => new Promise((r) => setImmediate(r));

// File reads and image jobs that the test finishes by hand, recording what ran when.
function controlled() {
  const log = [];
  const fetches = [];
  const jobs = [];
  let reading = 0;
  let maxReading = 0;
  const fetchImpl = (url) => {
    const path = new URL(url).searchParams.get('path');
    log.push(`read ${path}`);
    reading += 1;
    maxReading = Math.max(maxReading, reading);
    return new Promise((resolve) => fetches.push({
      path,
      done: (found = true) => {
        reading -= 1;
        resolve({ ok: found, arrayBuffer: async () => new TextEncoder().encode(path).buffer });
      },
    }));
  };
  const runJob = (op, buffer, opts) => {
    const path = new TextDecoder().decode(buffer);
    log.push(`${op} ${path}`);
    return new Promise((resolve) => jobs.push({ path, opts, done: () => resolve({ ok: true, previewB64: path, timings: { decode: 1 } }) }));
  };
  return { log, fetches, jobs, fetchImpl, runJob, maxReading: () => maxReading };
}

test('the next photo is read while the one before is prepared, one read at a time', async () => {
  const c = controlled();
  const preparer = createPreparer({ fetchImpl: c.fetchImpl, runJob: c.runJob });
  const first = preparer.prepare({ path: '/hot/a.jpg' }, { requireComplete: true });
  const second = preparer.prepare({ path: '/hot/b.jpg' }, {});
  await tick();
  assert.deepEqual(c.log, ['read /hot/a.jpg'], 'the second read waits for the first');
  c.fetches[0].done();
  await tick();
  assert.deepEqual(c.log, ['read /hot/a.jpg', 'prepare /hot/a.jpg', 'read /hot/b.jpg'],
    'b is read while a is prepared');
  assert.deepEqual(c.jobs[0].opts, { requireComplete: true });
  c.fetches[1].done();
  await tick();
  assert.equal(c.jobs.length, 1, 'one image job at a time');
  c.jobs[0].done();
  const a = await first;
  assert.equal(a.previewB64, '/hot/a.jpg');
  assert.equal(a.bytes, '/hot/a.jpg'.length);
  assert.equal(typeof a.timings.load, 'number');
  assert.ok(a.timings.total >= a.timings.load);
  await tick();
  assert.equal(c.jobs.length, 2);
  c.jobs[1].done();
  assert.equal((await second).previewB64, '/hot/b.jpg');
  assert.equal(c.maxReading(), 1);
});

test('a photo whose file cannot be read fails alone; the next one is still prepared', async () => {
  const c = controlled();
  const preparer = createPreparer({ fetchImpl: c.fetchImpl, runJob: c.runJob });
  const gone = preparer.prepare({ path: '/hot/gone.jpg' }, {});
  const next = preparer.prepare({ path: '/hot/next.jpg' }, {});
  await tick();
  c.fetches[0].done(false);
  assert.deepEqual(await gone, { ok: false, error: 'Fotoğraf dosyası bulunamadı: /hot/gone.jpg' });
  await tick();
  c.fetches[1].done();
  await tick();
  c.jobs[0].done();
  assert.equal((await next).ok, true);
  assert.deepEqual(c.log, ['read /hot/gone.jpg', 'read /hot/next.jpg', 'prepare /hot/next.jpg']);
});

test('a read that throws fails its own photo only', async () => {
  const c = controlled();
  let calls = 0;
  const fetchImpl = (url) => {
    calls += 1;
    return calls === 1 ? Promise.reject(new Error('yüklenemedi')) : c.fetchImpl(url);
  };
  const preparer = createPreparer({ fetchImpl, runJob: c.runJob });
  const broken = preparer.prepare({ path: '/hot/x.jpg' }, {});
  const next = preparer.prepare({ path: '/hot/y.jpg' }, {});
  await assert.rejects(broken, /yüklenemedi/);
  await tick();
  c.fetches[0].done();
  await tick();
  c.jobs[0].done();
  assert.equal((await next).previewB64, '/hot/y.jpg');
});

test('a thumbnail comes from the first of its files that can still be read', async () => {
  // The stored preview is deleted once the photo is published: the row's thumbnail then comes from
  // the original instead of staying empty.
  const cases = [
    { name: 'preview stored', files: ['/blobs/q1_prev.jpg', '/hot/a.jpg'], present: ['/blobs/q1_prev.jpg', '/hot/a.jpg'],
      reads: ['/blobs/q1_prev.jpg'], thumb: '/blobs/q1_prev.jpg' },
    { name: 'preview gone after publishing', files: ['/blobs/q1_prev.jpg', '/hot/a.jpg'], present: ['/hot/a.jpg'],
      reads: ['/blobs/q1_prev.jpg', '/hot/a.jpg'], thumb: '/hot/a.jpg' },
    { name: 'no preview recorded', files: ['', '/hot/a.jpg'], present: ['/hot/a.jpg'], reads: ['/hot/a.jpg'], thumb: '/hot/a.jpg' },
    { name: 'both gone', files: ['/blobs/q1_prev.jpg', '/hot/a.jpg'], present: [], reads: ['/blobs/q1_prev.jpg', '/hot/a.jpg'],
      thumb: null },
    { name: 'one path as before', files: '/hot/a.jpg', present: ['/hot/a.jpg'], reads: ['/hot/a.jpg'], thumb: '/hot/a.jpg' },
  ];
  for (const c of cases) {
    const reads = [];
    const fetchImpl = async (url) => {
      const path = new URL(url).searchParams.get('path');
      reads.push(path);
      return { ok: c.present.includes(path), arrayBuffer: async () => new TextEncoder().encode(path).buffer };
    };
    const runJob = async (op, buffer) => ({ ok: op === 'thumb', thumb: new TextDecoder().decode(buffer) });
    const preparer = createPreparer({ fetchImpl, runJob });
    assert.equal(await preparer.thumbnail(c.files), c.thumb, c.name);
    assert.deepEqual(reads, c.reads, c.name);
  }
  const preparer = createPreparer({ fetchImpl: () => assert.fail('read for a row no longer on screen'), runJob: async () => ({}) });
  assert.equal(await preparer.thumbnail(['/blobs/q1_prev.jpg', '/hot/a.jpg'], () => false), null);
});

test('a large preview at the size shown is made from the file by the image job, and only while wanted', async () => {
  const reads = [];
  const jobs = [];
  let finishSlowRead;
  const slowRead = new Promise((resolve) => { finishSlowRead = resolve; });
  const fetchImpl = async (url) => {
    const path = new URL(url).searchParams.get('path');
    reads.push(path);
    if (path === '/blobs/q3_prev.jpg') await slowRead;
    return { ok: path !== '/blobs/gone_prev.jpg', arrayBuffer: async () => new TextEncoder().encode(path).buffer };
  };
  const runJob = async (op, buffer, opts) => {
    jobs.push(op);
    return { ok: op === 'view', view: { from: new TextDecoder().decode(buffer), ...opts } };
  };
  const preparer = createPreparer({ fetchImpl, runJob });
  const box = { width: 1300, height: 236 };
  assert.deepEqual(await preparer.view('/blobs/q1_prev.jpg', box), { from: '/blobs/q1_prev.jpg', width: 1300, height: 236 });
  assert.equal(await preparer.view('/blobs/gone_prev.jpg', box), null, 'a file that cannot be read');
  assert.equal(await preparer.view('', box), null, 'no preview file');
  assert.equal(await preparer.view('/blobs/q2_prev.jpg', box, () => false), null, 'no longer near the current photo');
  // Wanted when asked, no longer once its file has been read: no image job for it.
  let wanted = true;
  const late = preparer.view('/blobs/q3_prev.jpg', box, () => wanted);
  await tick();
  wanted = false;
  finishSlowRead();
  assert.equal(await late, null);
  assert.deepEqual(reads, ['/blobs/q1_prev.jpg', '/blobs/gone_prev.jpg', '/blobs/q3_prev.jpg']);
  assert.deepEqual(jobs, ['view']);
});

test('what a print gets: the stored slide, else the original as it is or made into a slide by the page', async () => {
  const cases = [
    { what: 'slide stored', item: { name: 'a.jpg', path: '/hot/a.jpg', slideFile: '/blobs/a.slide' }, source: 'slide', sent: '/blobs/a.slide', jobs: [] },
    { what: 'slide gone after publishing: made again', item: { name: 'a.jpg', path: '/hot/a.jpg', slideFile: '' }, source: 'slide', sent: 'slide of /hot/a.jpg', jobs: ['slide'] },
    { what: 'the original asked for', item: { name: 'a.jpg', path: '/hot/a.jpg', slideFile: '/blobs/a.slide' }, source: 'original', sent: '/hot/a.jpg', jobs: [] },
    { what: 'HEIC with its slide stored', item: { name: 'IMG_1.HEIC', path: '/hot/IMG_1.HEIC', slideFile: '/blobs/1.slide' }, source: 'slide', sent: '/blobs/1.slide', jobs: [] },
    // The page cannot decode it: the station gets the original and decodes it itself.
    { what: 'HEIC whose slide is gone', item: { name: 'IMG_1.HEIC', path: '/hot/IMG_1.HEIC', slideFile: '' }, source: 'slide', sent: '/hot/IMG_1.HEIC', jobs: [] },
    { what: 'HEIF whose slide was never read', item: { name: 'b.heif', path: '/hot/b.heif', slideFile: '/blobs/gone' }, source: 'slide', sent: '/hot/b.heif', jobs: [] },
  ];
  for (const c of cases) {
    const jobs = [];
    const preparer = createPreparer({
      fetchImpl: async (url) => {
        const path = new URL(url).searchParams.get('path');
        return { ok: path !== '/blobs/gone', arrayBuffer: async () => new TextEncoder().encode(path).buffer };
      },
      runJob: async (op, buffer) => {
        jobs.push(op);
        return { ok: true, b64: Buffer.from(`${op} of ${new TextDecoder().decode(buffer)}`).toString('base64') };
      },
    });
    const b64 = await preparer.printImage(c.item, c.source);
    assert.equal(Buffer.from(b64, 'base64').toString(), c.sent, c.what);
    assert.deepEqual(jobs, c.jobs, c.what);
  }
});
