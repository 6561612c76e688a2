// The pages' service seam (web/service.js) in Node against the real service: where the base
// comes from, the reply shape for JSON, non-JSON and no answer, and the switches fetched once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startService } from '../support/service.mjs';

const require = createRequire(import.meta.url);
const { apiBase, TPService } = require('../../web/service.js');

function at(pathname, globals = {}) {
  globalThis.location = { pathname };
  for (const k of ['TP_ACCOUNT_API', 'CFG']) delete globalThis[k];
  Object.assign(globalThis, globals);
}

test('apiBase: the folder deployment, the shell base, a configured base, else the own origin', () => {
  const cases = [
    ['/teleprompter/teleprompter.html', { TP_ACCOUNT_API: 'http://x:1' }, '/teleprompter'],
    ['/teleprompter.html', {}, ''],
    ['/teleprompter.html', { TP_ACCOUNT_API: 'http://127.0.0.1:8788//' }, 'http://127.0.0.1:8788'],
    ['/console.html', { CFG: { API_BASE: 'https://api.example/' } }, 'https://api.example'],
    ['/rc/remote.html', { CFG: { API_BASE: '' } }, '']
  ];
  for (const [p, g, want] of cases) { at(p, g); assert.equal(apiBase(), want, p + ' ' + JSON.stringify(g)); }
});

test('request and features against the real service', async (t) => {
  const svc = await startService();
  t.after(() => svc.stop());
  at('/console.html', { TP_ACCOUNT_API: svc.url });

  const f = await TPService.request('/api/features');
  assert.equal(f.ok, true);
  assert.equal(f.status, 200);
  assert.equal(typeof f.body.flags, 'object');

  const ping = await TPService.request('/ping'); // a body that need not be an object
  assert.equal(ping.status, 200);
  assert.equal(typeof ping.body, 'object');

  const missing = await TPService.request('/api/no-such-path');
  assert.equal(missing.ok, false);
  assert.ok(missing.status >= 400);
  assert.equal(typeof missing.body, 'object');

  const flags = TPService.features();
  assert.equal(TPService.features(), flags, 'one fetch per page');
  assert.deepEqual(await flags, f.body.flags);

  at('/console.html', { TP_ACCOUNT_API: 'http://127.0.0.1:9' }); // nothing listens there
  assert.deepEqual(await TPService.request('/api/features', { timeout: 3000 }), { ok: false, status: 0, body: {} });
});
