// The desktop shell serves the speech engine and model that install-asr-model put into the data
// root (the same folder the service serves by default): the loader in a shell page gets ready;
// with nothing installed it reports the missing model.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { tempAppData, startCollector, startShell } from '../support/shell.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { serviceBin } from '../support/service.mjs';
import { buildAsr } from '../../scripts/build-asr.mjs';

function probe(reportUrl) {
  return `<!DOCTYPE html><meta charset="utf-8"><title>probe</title><script src="asr-local.js"></script><script>
TP_ASR.ensureInit(() => {}).catch(() => {});
const t = setInterval(() => {
  if (!['ready', 'error'].includes(TP_ASR.phase())) return;
  clearInterval(t);
  fetch(${JSON.stringify(reportUrl)}, { method: 'POST', body: JSON.stringify(window.TP_DIAG) });
}, 100);
</script>`;
}

test('the shell serves the installed engine and model to its pages, and says when none is installed', async (t) => {
  const runtime = buildAsr();
  for (const installed of [true, false]) {
    const app = tempAppData();
    const col = await startCollector();
    if (installed) {
      const raw = path.join(app.dir, 'raw');
      execFileSync('/usr/bin/python3', [path.join(repoRoot, 'tests', 'asr', 'make-test-model.py'), raw]);
      // No --asr-dir: the default folder under the data root, which the shell serves.
      execFileSync(serviceBin, ['install-asr-model', raw, '--runtime', runtime], { env: { ...process.env, LOCALAPPDATA: app.dir } });
      assert.ok(fs.existsSync(path.join(app.root, 'service', 'asr', 'asr-models', 'manifest.json')));
    }
    fs.copyFileSync(path.join(repoRoot, 'web', 'asr-local.js'), path.join(app.web, 'asr-local.js'));
    fs.writeFileSync(path.join(app.web, 'console.html'), probe(col.url));
    const shell = startShell({ appData: app.dir });
    try {
      const r = await col.next(60000).catch((e) => { throw new Error(e.message + '\n' + shell.output()); });
      if (installed) assert.deepEqual([r.phase, r.code], ['ready', ''], JSON.stringify(r));
      else assert.deepEqual([r.phase, r.code], ['error', 'no-model'], JSON.stringify(r));
    } finally {
      await shell.stop();
      await col.close();
      app.cleanup();
    }
  }
});
