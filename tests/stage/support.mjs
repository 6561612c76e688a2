// Opens the stage page in real Chromium against web/ served over HTTP, with storage prepared
// on the same origin before the page's scripts run.
import { launchBrowser, newPage } from '../support/browser.mjs';
import { startStaticServer } from '../support/static-server.mjs';
import { openStage as openStageAt } from '../support/stage.mjs';

export async function stageEnv(t) {
  const server = await startStaticServer();
  const browser = await launchBrowser();
  t.after(async () => { await browser.close(); await server.close(); });
  return { server, browser };
}

// A page on the stage's origin; prepare(storage) runs there before the stage loads.
export async function openStage(env, { query = '', prepare, viewport, page } = {}) {
  const p = page || await newPage(env.browser, { viewport: viewport || { width: 1280, height: 800 } });
  if (prepare) {
    await p.goto(env.server.url + '/manifest.webmanifest');
    await p.evaluate(prepare.fn, prepare.arg);
  }
  return openStageAt(env.browser, env.server.url, { page: p, query });
}

// prepare helper: clears both storages, then sets the given keys (values are stored as JSON
// unless they are already strings).
export function storageWith(local = {}, session = {}) {
  return {
    fn: ([l, s]) => {
      localStorage.clear();
      sessionStorage.clear();
      for (const [k, v] of Object.entries(l)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
      for (const [k, v] of Object.entries(s)) sessionStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    },
    arg: [local, session],
  };
}
