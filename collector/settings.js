'use strict';
// The platform's addresses and the collector's places, one home for all of them: the real values
// by default, then a settings file (`settings.json` beside the scripts, or the file named by
// TP_COLLECTOR_SETTINGS), then the environment. Tests point them at stand-ins on loopback.
const fs = require('fs');
const os = require('os');
const path = require('path');

const DEFAULTS = {
  liveHost: 'live.douyin.com', // live web host: live pages, room URLs
  reflowHost: 'webcast.amemv.com', // reflow page for internal room ids
  pushHost: 'webcast5-ws-web-lf.douyin.com', // live push WebSocket
  cookieHost: 'ttwid.bytedance.com', // visitor cookie
  shortHost: 'v.douyin.com', // share short links
  webHost: 'www.douyin.com', // main web site: login and validation
  cookieService: 'www.douyin.com', // `service` of the visitor-cookie request
  secure: true, // false: http:// and ws:// to the hosts above (stand-ins only)
  browser: '', // executable of a Chromium-family browser; empty: msedge on Windows, else PATH
  dataDir: '', // where profiles/ and collector.log go; empty: beside the scripts
  loginWaitMs: 5 * 60 * 1000, // how long the QR window waits for a login
  timeScale: 1, // divides the collector's waits (simulated long runs)
};

const ENV = {
  liveHost: 'TP_LIVE_HOST', reflowHost: 'TP_REFLOW_HOST', pushHost: 'TP_PUSH_HOST',
  cookieHost: 'TP_COOKIE_HOST', shortHost: 'TP_SHORT_HOST', webHost: 'TP_WEB_HOST',
  cookieService: 'TP_COOKIE_SERVICE', secure: 'TP_PLATFORM_TLS', browser: 'TP_BROWSER',
  dataDir: 'TP_COLLECTOR_DATA', loginWaitMs: 'TP_LOGIN_WAIT_MS', timeScale: 'TP_TIME_SCALE',
};

function coerce(key, v) {
  const d = DEFAULTS[key];
  if (typeof d === 'boolean') return !(v === false || v === 0 || v === '0' || v === 'false');
  if (typeof d === 'number') {
    const n = Number(v);
    return Number.isFinite(n) && n > 0 ? n : d;
  }
  return String(v);
}

function load() {
  const s = { ...DEFAULTS };
  const file = process.env.TP_COLLECTOR_SETTINGS || path.join(__dirname, 'settings.json');
  try {
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    for (const k of Object.keys(DEFAULTS)) if (doc && doc[k] !== undefined && doc[k] !== null) s[k] = coerce(k, doc[k]);
  } catch (_) { /* no file or not JSON: defaults */ }
  for (const [k, name] of Object.entries(ENV)) {
    const v = process.env[name];
    if (v !== undefined && v !== '') s[k] = coerce(k, v);
  }
  return s;
}

const settings = load();

const http = (host) => (settings.secure ? 'https://' : 'http://') + host;
const ws = (host) => (settings.secure ? 'wss://' : 'ws://') + host;
const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The folder the collector may write into: beside the scripts, else (a read-only program
// folder) `collector` under the data root.
function dataDir() {
  if (settings.dataDir) return settings.dataDir;
  try {
    fs.accessSync(__dirname, fs.constants.W_OK);
    return __dirname;
  } catch (_) {
    const base = process.env.LOCALAPPDATA || process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
    return path.join(base, 'NuvraTiCi', 'collector');
  }
}

// The browser the automation library drives: Edge on Windows; elsewhere the setting, else the
// first Chromium-family browser on PATH. Never one that would have to be downloaded.
const BROWSERS = ['chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome', 'microsoft-edge-stable', 'microsoft-edge'];
function browserLaunch() {
  if (settings.browser) return { executablePath: settings.browser };
  if (process.platform === 'win32') return { channel: 'msedge' };
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of BROWSERS) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return { executablePath: p };
      } catch (_) { /* next */ }
    }
  }
  throw new Error('找不到浏览器：请安装 Chromium（或在设置 browser 中指定浏览器程序）');
}

const BROWSER_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/136.0.0.0 Safari/537.36';

// Persistent-context options shared by the capture, the login window and the validation.
function contextOptions({ headless, height }) {
  return {
    ...browserLaunch(),
    headless: !!headless,
    viewport: { width: 1280, height },
    locale: 'zh-CN',
    userAgent: BROWSER_UA,
    args: ['--disable-blink-features=AutomationControlled', '--no-proxy-server'],
  };
}

module.exports = { settings, http, ws, escapeRe, dataDir, browserLaunch, contextOptions };
