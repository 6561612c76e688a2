// The stage inside the real desktop shell (WebKitGTK, origin veltra://app): a handed-over script
// loads, renders its sections and contents, and a drawer control changes and remembers the stage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { tempAppData, startCollector, startShell } from '../support/shell.mjs';
import { repoRoot } from '../support/static-server.mjs';

// Stands in for the workbench: hands a script over, opens the stage in a frame and reports.
function probe(reportUrl) {
  return `<!DOCTYPE html><meta charset="utf-8"><title>probe</title><body><script>
localStorage.clear();
localStorage.setItem('tp_scripts', JSON.stringify([{ title: '开场', text: '【开场】欢迎😀\\n【产品】保温杯', updated: 1, folder: '', source: '' }]));
const f = document.createElement('iframe');
f.style.cssText = 'width:1200px;height:800px';
f.src = '/teleprompter.html?title=' + encodeURIComponent('开场');
f.onload = () => setTimeout(() => {
  const w = f.contentWindow, d = w.document, out = {};
  try {
    out.ready = d.documentElement.getAttribute('data-stage-ready');
    out.text = d.getElementById('editor').value;
    out.hand = w.__tpHandTitle;
    out.toc = [...d.querySelectorAll('#tocList button')].map((b) => b.textContent);
    out.spans = w.tpState.spans.length;
    out.measured = w.tpState.tops.length;
    out.desktop = w.__TP_DESKTOP__ === true;
    d.getElementById('themeRow').querySelector('[data-theme="light"]').click();
    out.bg = w.getComputedStyle(d.getElementById('stage')).backgroundColor;
    out.rec = JSON.parse(localStorage.getItem('tp_settings')).theme;
  } catch (e) { out.err = String(e); }
  fetch(${JSON.stringify(reportUrl)}, { method: 'POST', body: JSON.stringify(out) });
}, 500);
document.body.appendChild(f);
</script>`;
}

test('the stage opens a handed-over script in the desktop shell', async (t) => {
  const app = tempAppData();
  const col = await startCollector();
  t.after(async () => { await col.close(); app.cleanup(); });
  for (const f of ['teleprompter.html', 'script-repo.js', 'manifest.webmanifest'])
    fs.copyFileSync(path.join(repoRoot, 'web', f), path.join(app.web, f));
  fs.cpSync(path.join(repoRoot, 'web', 'stage'), path.join(app.web, 'stage'), { recursive: true });
  fs.writeFileSync(path.join(app.web, 'console.html'), probe(col.url));
  const shell = startShell({ appData: app.dir });
  t.after(() => shell.stop());

  const r = await col.next(30000).catch((e) => { throw new Error(e.message + '\n' + shell.output()); });
  assert.equal(r.err, undefined);
  assert.equal(r.ready, '1');
  assert.equal(r.text, '【开场】欢迎😀\n【产品】保温杯');
  assert.equal(r.hand, '开场');
  assert.deepEqual(r.toc, ['开场', '产品']);
  assert.equal(r.spans, 15);
  assert.equal(r.measured, 15);
  assert.equal(r.desktop, true);
  assert.equal(r.bg, 'rgb(255, 255, 255)');
  assert.equal(r.rec, 'light');
});
