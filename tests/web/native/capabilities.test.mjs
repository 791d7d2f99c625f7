// What the station can do, read once from "getSystemState"'s `commands`, and what the page does
// with a station that lacks a command it needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PAGE_COMMANDS, missingCommandsNotice, readCapabilities } from '../../../web/js/native/capabilities.js';
import { SCAN_INTERVAL_MS } from '../../../web/js/station.js';
import { bootStation, fakeNative } from '../fake_station.mjs';

const CONFIG = { version: 2, apiUrl: 'http://svc.test/api', eventSlug: 'dugun', hotFolder: '/hot', parallelUploads: 2 };

test('capabilities: the names the station reports, nothing else', () => {
  const cases = [
    { state: { commands: [...PAGE_COMMANDS, 'saveQueueBlobs'] }, missing: [] },
    { state: { commands: PAGE_COMMANDS.filter((c) => c !== 'findFaces' && c !== 'preparePhoto') }, missing: ['preparePhoto', 'findFaces'] },
    { state: { commands: ['getSystemState', 7, null, { cmd: 'findFaces' }] }, missing: PAGE_COMMANDS.filter((c) => c !== 'getSystemState') },
    { state: { commands: 'findFaces' }, missing: [...PAGE_COMMANDS] },
    { state: {}, missing: [...PAGE_COMMANDS], what: 'a station that does not say' },
    { state: null, missing: [...PAGE_COMMANDS] },
  ];
  for (const c of cases) assert.deepEqual(readCapabilities(c.state).missing(), c.missing, c.what ?? JSON.stringify(c.state));
  const caps = readCapabilities({ commands: ['findFaces'] });
  assert.equal(caps.has('findFaces'), true);
  assert.equal(caps.has('preparePhoto'), false);
  assert.equal(caps.has('toString'), false);
});

test('capabilities: the page names every command it sends, once', () => {
  assert.equal(new Set(PAGE_COMMANDS).size, PAGE_COMMANDS.length);
  for (const cmd of ['preparePhoto', 'findFaces', 'photoThumbnail', 'printPhotoFile', 'watchHotFolder', 'uploadStage1']) {
    assert.ok(PAGE_COMMANDS.includes(cmd), cmd);
  }
  assert.ok(!PAGE_COMMANDS.includes('saveQueueBlobs') && !PAGE_COMMANDS.includes('printPhoto'), 'the page\'s own images are gone');
});

test('the shipped station: no notice, the work starts', async () => {
  const native = fakeNative();
  native.addHotFile('a.jpg', 5000);
  const { station, timers } = await bootStation(native, CONFIG);
  await timers.advance(SCAN_INTERVAL_MS * 5);
  assert.equal(station.status().missingCommands, '');
  assert.deepEqual(native.state.previews.map((p) => p.localFilename), ['a.jpg']);
  station.stop();
});

test('a station without commands the page needs: one notice names them, and no photo is taken', async () => {
  for (const without of [['findFaces'], ['preparePhoto', 'photoThumbnail'], ['watchHotFolder']]) {
    const native = fakeNative({ without });
    native.addHotFile('a.jpg', 5000);
    const { station, timers } = await bootStation(native, CONFIG);
    await timers.advance(SCAN_INTERVAL_MS * 5);
    const st = station.status();
    assert.equal(st.missingCommands, missingCommandsNotice(without));
    for (const cmd of without) assert.ok(st.missingCommands.includes(cmd), cmd);
    assert.deepEqual(native.state.scanRequests, [], 'the hot folder is not looked at');
    assert.deepEqual(native.state.watchRequests, []);
    assert.deepEqual(native.state.nativePrepares, []);
    assert.deepEqual(native.state.previews, []);
    assert.deepEqual(station.items(), []);
    assert.equal(station.settings().hotFolder, '/hot', 'the settings are read');
    station.stop();
  }
});

test('the notice\'s words', () => {
  assert.equal(missingCommandsNotice([]), '');
  assert.equal(missingCommandsNotice(['findFaces', 'preparePhoto']),
    'Bu istasyon sürümü sayfanın kullandığı komutları tanımıyor: findFaces, preparePhoto. Fotoğraflar alınmıyor; istasyonu güncelleyin.');
});
