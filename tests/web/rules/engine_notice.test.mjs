import { test } from 'node:test';
import assert from 'node:assert/strict';
import { engineRestartNotice, ENGINE_RESTART_NOTICE } from '../../../web/js/rules/engine_notice.js';

test('the notice shows only for the mark the station sets', () => {
  const cases = [
    ['?engineRestart=1', ENGINE_RESTART_NOTICE],
    ['?a=2&engineRestart=1', ENGINE_RESTART_NOTICE],
    ['', null],
    [undefined, null],
    ['?engineRestart=0', null],
    ['?engineRestart', null],
    ['?xengineRestart=1', null],
  ];
  for (const [search, expected] of cases) assert.equal(engineRestartNotice(search), expected, String(search));
});
