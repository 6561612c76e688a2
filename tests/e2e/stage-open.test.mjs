// Opening the stage from the real workbench in the real shell under Xvfb: "开始演出" opens the
// work window on the dock's script, a second press brings that same window forward (taking
// another script started meanwhile), closing it and pressing again opens it anew, and a command
// the shell refuses embeds the stage instead.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { tempAppData, startDriver, driverScript, webWithScripts, shellBin } from '../support/shell.mjs';
import { startX } from '../support/x11.mjs';
import { waitFor } from '../support/wait.mjs';

const MAIN = '/console.html';
const WORK = '提词工作台';
const TITLE = '开场 · "晚场"';
const TEXT = '【开场】欢迎来到直播间\n【产品】今天聊保温杯';
const stageKey = (title) => '/teleprompter.html?title=' + encodeURIComponent(title).replace(/\./g, '%2E');

// In a page: resolves once the stage is ready, with what it shows.
const STAGE_SHOWN = `return new Promise((resolve) => {
  const t = setInterval(() => {
    if (!document.documentElement.hasAttribute('data-stage-ready')) return;
    clearInterval(t);
    resolve({ text: document.getElementById('editor').value, title: window.__tpHandTitle });
  }, 50);
})`;

test('"开始演出" in the shell: the work window, one per press, reopened after closing, embedded on failure', async (t) => {
  const x = await startX();
  const drv = await startDriver();
  const app = tempAppData();
  t.after(async () => { await drv.close(); await x.stop(); app.cleanup(); });
  webWithScripts(app.web, { 'console.html': driverScript(drv.url), 'teleprompter.html': driverScript(drv.url) });
  const shell = spawn(shellBin, [], { env: { PATH: process.env.PATH, DISPLAY: x.display, LOCALAPPDATA: app.dir, VELTRA_SERVICE_BASE: 'off' }, stdio: 'ignore' });
  t.after(() => shell.kill('SIGTERM'));
  await drv.ready(MAIN, 30000);
  const js = async (key, body) => {
    const r = await drv.js(key, body);
    assert.equal(r.err, undefined, `${key}: ${body}`);
    return r.value;
  };
  await waitFor(() => js(MAIN, "return document.documentElement.hasAttribute('data-ready')"), { timeout: 20000, what: 'the workbench ready' });
  assert.equal(await js(MAIN, 'return window.__TP_DESKTOP__ === true && typeof window.__VELTRA__.invoke'), 'function');

  await js(MAIN, `Repo.saveLocal(${JSON.stringify(TITLE)}, ${JSON.stringify(TEXT)}, 'hand'); dockPick(${JSON.stringify(TITLE)}); return 1`);
  const press = () => js(MAIN, "document.getElementById('dockGo').click(); return 1");

  await press();
  const id = await x.window(WORK, 20000);
  await drv.ready(stageKey(TITLE), 20000);
  assert.deepEqual(await js(stageKey(TITLE), STAGE_SHOWN), { text: TEXT, title: TITLE });
  assert.equal(x.windowsNamed(WORK).length, 1);

  // The second press presents the same window.
  const [mainId] = x.windowsNamed('Veltra');
  x.run('xdotool', 'windowactivate', '--sync', mainId);
  await waitFor(() => x.activeWindow() === String(Number(mainId)), { timeout: 5000, what: 'the workbench in front' });
  await press();
  await waitFor(() => x.activeWindow() === String(Number(id)), { timeout: 10000, what: 'the work window brought forward' });
  assert.deepEqual(x.windowsNamed(WORK), [id]);

  // Another script started while the window is open: brought forward, it takes that script
  // (no stale copy stays on show), and the edits made on the stage are stored first.
  const OTHER = '第二场', OTHER_TEXT = '【第二场】换一篇稿子';
  await js(stageKey(TITLE), "document.getElementById('editor').value += '\\n【台上】临时加的一句'; return 1");
  await js(MAIN, `Repo.saveLocal(${JSON.stringify(OTHER)}, ${JSON.stringify(OTHER_TEXT)}, 'hand'); dockPick(${JSON.stringify(OTHER)}); return 1`);
  await press();
  await waitFor(async () => (await js(stageKey(TITLE), STAGE_SHOWN)).text === OTHER_TEXT, { timeout: 10000, what: 'the other script on the stage' });
  assert.deepEqual(x.windowsNamed(WORK), [id]);
  assert.deepEqual(await js(stageKey(TITLE), STAGE_SHOWN), { text: OTHER_TEXT, title: OTHER });
  assert.equal(await js(stageKey(TITLE), 'return location.search'), stageKey(OTHER).slice('/teleprompter.html'.length), 'a reload keeps it');
  assert.equal(await js(MAIN, `return Repo.getLocal(${JSON.stringify(TITLE)}).text`), TEXT + '\n【台上】临时加的一句');
  await js(MAIN, `Repo.saveLocal(${JSON.stringify(TITLE)}, ${JSON.stringify(TEXT)}, 'hand'); dockPick(${JSON.stringify(TITLE)}); return 1`);

  // Closed, the next press opens it again with the script.
  drv.forget(stageKey(TITLE));
  x.run('wmctrl', '-i', '-c', id);
  await waitFor(() => x.windowsNamed(WORK).length === 0, { timeout: 10000, what: 'the work window closed' });
  await press();
  const again = await x.window(WORK, 20000);
  assert.notEqual(again, id);
  await drv.ready(stageKey(TITLE), 20000);
  assert.deepEqual(await js(stageKey(TITLE), STAGE_SHOWN), { text: TEXT, title: TITLE });

  // A path the shell refuses (a raw "..") embeds the stage in the workbench instead.
  const odd = '第1..2场';
  await js(MAIN, `Repo.saveLocal(${JSON.stringify(odd)}, '【第一段】嵌入的舞台', 'hand'); return 1`);
  assert.equal(await js(MAIN, `return lvOpenTp('/teleprompter.html?title=' + encodeURIComponent(${JSON.stringify(odd)}))`), 'embed');
  const embedded = await js(MAIN, `const f = document.querySelector('#lvEmbed iframe');
    return new Promise((resolve) => {
      const t = setInterval(() => {
        const d = f.contentDocument;
        if (!d || !d.documentElement.hasAttribute('data-stage-ready')) return;
        clearInterval(t);
        resolve({ text: d.getElementById('editor').value, desktop: f.contentWindow.__TP_DESKTOP__ === true });
      }, 50);
    })`);
  assert.deepEqual(embedded, { text: '【第一段】嵌入的舞台', desktop: true });
  assert.equal(x.windowsNamed(WORK).length, 1, 'no second work window');
  assert.equal(await js(MAIN, "document.querySelector('#lvEmbed .lv-embed-x').click(); return !!document.getElementById('lvEmbed')"), false);
});
