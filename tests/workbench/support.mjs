// The workbench in real Chromium, served by the real veltra-service from the repository's web/
// with its own data folder (settings.json and site.json written before it starts), and
// accounts made through the service's own paths.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, newPage } from '../support/browser.mjs';
import { startService } from '../support/service.mjs';
import { repoRoot } from '../support/static-server.mjs';

// settings: settings.json (the slider check is off unless given); site: site.json; args: the
// service's extra command-line arguments; env: its environment; browserArgs: Chromium's (a fake
// microphone). With a test context `t` everything is closed after that test; else call env.close().
export async function workbenchEnv(t, { settings = {}, site, args = [], env, browserArgs } = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-wb-'));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false, ...settings }));
  if (site) fs.writeFileSync(path.join(dataDir, 'site.json'), JSON.stringify(site));
  const svc = await startService({ dataDir, webDir: path.join(repoRoot, 'web'), args, env });
  const browser = await launchBrowser(browserArgs ? { args: browserArgs } : {});
  const close = async () => {
    await browser.close();
    await svc.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  };
  if (t && typeof t.after === 'function') t.after(close);
  return { svc, browser, dataDir, close };
}

// Opens the workbench; `local` and `session` are written on its origin before its scripts run.
export async function openConsole(env, { url = '', local = {}, session = {}, viewport, page } = {}) {
  const p = page || await newPage(env.browser, { viewport: viewport || { width: 1280, height: 800 } });
  if (!page) {
    p.toasts = [];
    await p.exposeFunction('__toastSeen', (t) => p.toasts.push(t));
    // Every toast text, as shown, for assertions on messages that vanish again.
    await p.addInitScript(() => {
      new MutationObserver(() => {
        const el = document.getElementById('toast');
        if (el && el.classList.contains('show') && el.textContent) window.__toastSeen(el.textContent);
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'], childList: true, characterData: true });
    });
  }
  await p.goto(env.svc.url + '/manifest.webmanifest');
  await p.evaluate(([l, s]) => {
    localStorage.clear();
    sessionStorage.clear();
    for (const [k, v] of Object.entries(l)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    for (const [k, v] of Object.entries(s)) sessionStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  }, [local, session]);
  await p.goto(env.svc.url + '/console.html' + url);
  await ready(p);
  return p;
}

// Logged out, the workbench greets with the login dialog; these tests go on without logging in.
export async function openLoggedOut(env, opts) {
  const page = await openConsole(env, opts);
  await waitShown(page, '#mLogin');
  await page.keyboard.press('Escape');
  await waitShown(page, '#mLogin', false);
  return page;
}

export async function ready(page) {
  await page.waitForSelector('html[data-ready]', { state: 'attached' });
}

async function post(svc, p, body) {
  const r = await fetch(svc.url + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return { status: r.status, body: await r.json() };
}

// A new e-mail account (the slider check is off); returns its login reply.
export async function register(svc, email, password = 'abcd1234') {
  const r = await post(svc, '/api/register', { email, password, agree: true, slide_sid: '' });
  if (r.status !== 200 || !r.body.token) throw new Error('register failed: ' + JSON.stringify(r.body));
  return r.body;
}

// The stored session of a logged-in account, as the login state writes it.
export function sessionKeys(email, login, nick = '') {
  return {
    tp_account_token: login.token, tp_account_email: email, tp_account_nick: nick,
    tp_account_exp: String((login.expires_at || 0) * 1000),
  };
}

// What the user sees: a hidden attribute that a style overrides still shows.
export const shown = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return getComputedStyle(el).display !== 'none' && r.width > 0 && r.height > 0;
}, sel);

export async function waitShown(page, sel, want = true) {
  await page.waitForFunction(([s, w]) => {
    const el = document.querySelector(s);
    const r = el ? el.getBoundingClientRect() : { width: 0, height: 0 };
    const on = !!el && getComputedStyle(el).display !== 'none' && r.width > 0 && r.height > 0;
    return on === w;
  }, [sel, want], { timeout: 10000 });
}

export async function waitToast(page, text) {
  for (let i = 0; i < 200; i++) {
    if (page.toasts.includes(text)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`toast "${text}" not seen; seen: ${JSON.stringify(page.toasts)}`);
}
