'use strict';
// Captures one live room's comments and pushes each new one to the local service. Straight to the
// platform's push socket when a WebSocket client is installed; otherwise, or when that stays
// silent, through the real live page in the viewer account's browser profile. Built to run for
// hours: back-off with jitter, a silence watchdog, de-duplication, and no frame can stop it.
const fs = require('fs');
const path = require('path');
const httpMod = require('http');
const httpsMod = require('https');
const { decodeFrame } = require('./protobuf_parser');
const { settings, http, ws, escapeRe, dataDir, contextOptions } = require('./settings');

const BACKOFF_MAX_MS = 30000;
const SILENCE_MS = 90000;
const DEDUP_WINDOW_MS = 60000;
const DEDUP_MAX = 2000;
const MAX_TEXT = 200;
const DEFAULT_PORT = 8788;
const DEFAULT_PROFILE = 'douyin_viewer_default';
const EMPTY_ATTEMPTS_TO_BROWSER = 4;
const LOG_FILE = path.join(dataDir(), 'collector.log');
// The log runs for hours; past this it starts over beside one older copy.
const LOG_MAX_BYTES = 8 * 1024 * 1024;
const WS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120 Safari/537.36';
const SHORT_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36';
// A stand-in for time in simulated long runs; 1 in real use.
const scaled = (ms) => ms / settings.timeScale;

// ---- log ----
let logBytes = -1;
function appendLog(line) {
  try {
    if (logBytes < 0) {
      try { logBytes = fs.statSync(LOG_FILE).size; } catch (_) { logBytes = 0; }
    }
    if (logBytes > LOG_MAX_BYTES) {
      fs.renameSync(LOG_FILE, LOG_FILE + '.1');
      logBytes = 0;
    }
    fs.appendFileSync(LOG_FILE, line + '\n');
    logBytes += Buffer.byteLength(line) + 1;
  } catch (_) { /* logging never stops the capture */ }
}
// Viewers' texts go into one log line each, whatever they hold.
const oneLine = (s) => String(s).replace(/[\r\n\u2028\u2029]+/g, ' ');
function log(...parts) {
  const t = new Date().toISOString().slice(11, 23);
  const line = '[' + t + '] ' + parts.map((p) => oneLine(p instanceof Error ? p.message : p)).join(' ');
  console.log(line);
  appendLog(line);
}
const errText = (e, n) => String((e && e.message) || e).slice(0, n);

// ---- command line ----
function parseArgs(argv) {
  const a = { room: '', port: DEFAULT_PORT, headless: false, profile: DEFAULT_PROFILE };
  for (let i = 0; i < argv.length; i++) {
    const k = argv[i];
    if (k === '--room') a.room = String(argv[++i] || '').trim();
    else if (k === '--port') {
      const p = Number(argv[++i]);
      if (Number.isInteger(p) && p > 0 && p < 65536) a.port = p;
    } else if (k === '--headless') a.headless = true;
    else if (k === '--profile') a.profile = String(argv[++i] || '') || DEFAULT_PROFILE;
  }
  return a;
}

// ---- state ----
const state = {
  running: true,
  lastMsgAt: 0,
  reconnectAttempt: 0,
  context: null,
  localKey: '',
  port: DEFAULT_PORT,
};
const stopWaiters = new Set();
// A wait that a stop cuts short.
function pause(ms) {
  return new Promise((resolve) => {
    const done = () => { clearTimeout(t); stopWaiters.delete(done); resolve(); };
    const t = setTimeout(done, ms);
    stopWaiters.add(done);
    if (!state.running) done();
  });
}
function stopAll() {
  state.running = false;
  for (const w of [...stopWaiters]) w();
}

// ---- local key and the local service ----
function keyFiles() {
  const files = [];
  if (process.env.LOCAL_KEY_FILE) files.push(process.env.LOCAL_KEY_FILE);
  files.push(path.join(__dirname, '..', 'server', 'account_data', 'local_api_key'));
  for (const env of ['LOCALAPPDATA', 'APPDATA']) {
    const base = process.env[env];
    if (!base) continue;
    for (const app of ['Veltra', 'NuvraTiCi', 'NuvraTiCil']) files.push(path.join(base, app, 'account_data', 'local_api_key'));
  }
  return files;
}
function readKeyFile() {
  for (const f of keyFiles()) {
    try {
      const k = fs.readFileSync(f, 'utf8').trim();
      if (k) return k;
    } catch (_) { /* next */ }
  }
  return '';
}

// Connections to the local service are reused: a busy room pushes many comments a second.
const localAgent = new httpMod.Agent({ keepAlive: true, maxSockets: 8 });
function localRequest(method, urlPath, { body, headers, timeout }) {
  return new Promise((resolve, reject) => {
    const req = httpMod.request({ host: '127.0.0.1', port: state.port, method, path: urlPath, headers, timeout, agent: localAgent }, (res) => {
      const chunks = [];
      let size = 0;
      res.on('data', (c) => { size += c.length; if (size <= 65536) chunks.push(c); });
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    req.end(body);
  });
}

async function fetchKey() {
  try {
    const r = await localRequest('GET', '/api/live/local-key', { timeout: 3000 });
    if (r.status !== 200) return '';
    const k = JSON.parse(r.body).key;
    return typeof k === 'string' ? k.trim() : '';
  } catch (_) {
    return '';
  }
}

const push = {
  warnedNoKey: false,
  warned401: false,
  refreshing: null,
  // Comments refused while the key was being fetched again; sent once it is back.
  held: [],
};
const HELD_MAX = 200;

async function postComment(c) {
  const body = JSON.stringify({ type: 'dm', user: c.nickname, text: c.content });
  const r = await localRequest('POST', '/api/live/collect/push', {
    body,
    timeout: 5000,
    headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), 'X-TP-Local-Key': state.localKey },
  });
  return r.status;
}

async function refreshKey() {
  const k = await fetchKey();
  if (k) {
    state.localKey = k;
    push.warned401 = false;
    log('✓ 已重新取得本机密钥（后端可能重启过），弹幕推送恢复');
    return true;
  }
  if (!push.warned401) {
    push.warned401 = true;
    log('⚠ 服务拒绝推送（401 本机密钥不匹配）→ 请重启采集器');
  }
  return false;
}

async function pushComment(c) {
  if (!state.localKey) {
    if (!push.warnedNoKey) {
      push.warnedNoKey = true;
      log('⚠ 读不到本机密钥（' + keyFiles()[0] + '），弹幕无法推送');
      log('  请重启提词器服务与采集器；若刚被删除，服务重启会重新生成');
    }
    return;
  }
  let status;
  try {
    status = await postComment(c);
  } catch (_) {
    return; // the service may be down; a timed-out push is abandoned
  }
  if (status !== 401) return;
  if (push.held.length < HELD_MAX) push.held.push(c);
  if (push.refreshing) return;
  push.refreshing = (async () => {
    const ok = await refreshKey();
    // Refusals still arriving while these go out are sent in the same round.
    while (push.held.length) {
      const again = push.held.splice(0);
      if (!ok) continue;
      for (const h of again) {
        try { await postComment(h); } catch (_) { /* as above */ }
      }
    }
  })().finally(() => { push.refreshing = null; });
}

// Pushes in flight are bounded, and so is the line behind them: when the service cannot keep
// up, the oldest waiting comments give way (counted in the log) instead of memory growing.
const PUSH_INFLIGHT = 8;
const PUSH_QUEUE = 1000;
const outbox = { queue: [], inflight: 0, dropped: 0 };
function enqueuePush(c) {
  if (outbox.queue.length >= PUSH_QUEUE) {
    outbox.queue.shift();
    if (outbox.dropped++ % 1000 === 0) log('⚠ 推送积压，已丢弃 ' + outbox.dropped + ' 条最旧的弹幕');
  }
  outbox.queue.push(c);
  pumpPushes();
}
function pumpPushes() {
  while (outbox.inflight < PUSH_INFLIGHT && outbox.queue.length) {
    const c = outbox.queue.shift();
    outbox.inflight++;
    pushComment(c).catch(() => {}).finally(() => {
      outbox.inflight--;
      pumpPushes();
    });
  }
}

// ---- comments ----
const seen = new Map(); // text → time recorded, oldest first
function isDuplicate(text, now) {
  for (const [t, at] of seen) {
    if (now - at <= DEDUP_WINDOW_MS) break;
    seen.delete(t);
  }
  if (seen.has(text)) return true;
  seen.set(text, now);
  if (seen.size > DEDUP_MAX) seen.delete(seen.keys().next().value);
  return false;
}

const counts = { comments: 0 };
function handleFrame(data) {
  let list;
  try { list = decodeFrame(data); } catch (_) { return; }
  for (const c of list) {
    const text = String(c.content || '').trim();
    if (!text || [...text].length > MAX_TEXT) continue;
    if (isDuplicate(text, Date.now())) continue;
    const nickname = [...String(c.nickname || '观众').trim()].slice(0, 64).join('') || '观众';
    counts.comments++;
    log('弹幕 [' + nickname + ']: ' + text);
    enqueuePush({ nickname, content: text });
  }
}

function onFrame(data) {
  state.lastMsgAt = Date.now();
  state.reconnectAttempt = 0;
  handleFrame(data);
}

// ---- back-off ----
async function backoff() {
  const ms = Math.min(1000 * 2 ** state.reconnectAttempt, BACKOFF_MAX_MS) + Math.floor(Math.random() * 500);
  state.reconnectAttempt++;
  log(Math.round(ms / 1000) + 's 后重连…');
  await pause(scaled(ms));
}

// ---- room ----
const ROOM_DIGITS = /^\d{5,25}$/;
function roomFromText(text) {
  if (ROOM_DIGITS.test(text)) return text;
  const live = new RegExp(escapeRe(settings.liveHost) + '/(\\d{5,25})(?!\\d)').exec(text);
  if (live) return live[1];
  const reflow = /reflow\/(\d{5,25})(?!\d)/.exec(text);
  if (reflow) return reflow[1];
  const share = /share\/[^/]*?(\d{5,25})(?!\d)/.exec(text);
  if (share) return share[1];
  return '';
}

function fetchNoRedirect(url) {
  return new Promise((resolve, reject) => {
    const mod = url.startsWith('https:') ? httpsMod : httpMod;
    const req = mod.get(url, { headers: { 'User-Agent': SHORT_UA }, timeout: 10000 }, (res) => {
      const chunks = [];
      let size = 0;
      res.on('data', (c) => {
        size += c.length;
        if (size <= 2 * 1024 * 1024) chunks.push(c); else res.destroy();
      });
      res.on('close', () => resolve({ status: res.statusCode, location: res.headers.location, body: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', () => {});
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
  });
}

async function resolveShortLink(text) {
  try {
    const hosts = [settings.shortHost, settings.webHost, settings.liveHost].map(escapeRe).join('|');
    const m = new RegExp('https?://(?:' + hosts + ')[^\\s,，。]*').exec(text);
    let url = m ? m[0] : '';
    if (!url) {
      const d = /(?:^|\D)(\d{9,25})(?!\d)/.exec(text);
      return d ? d[1] : '';
    }
    url = url.replace(/[),.]+$/, '');
    const direct = new RegExp('(?:' + escapeRe(settings.liveHost) + '/|reflow/)(\\d{5,25})(?!\\d)');
    for (let hop = 0; hop < 6 && url; hop++) {
      const d = direct.exec(url);
      if (d) return d[1];
      const r = await fetchNoRedirect(url);
      if (r.status >= 300 && r.status < 400 && r.location) {
        url = new URL(r.location, url).toString();
        continue;
      }
      const found = /"roomId"\s*:\s*"(\d{5,25})"/.exec(r.body) ||
        /room_id[=:]["']?(\d{5,25})/i.exec(r.body) ||
        new RegExp(escapeRe(settings.liveHost) + '/(\\d{5,25})').exec(r.body);
      return found ? found[1] : '';
    }
    return '';
  } catch (e) {
    log('短链解析异常:', errText(e, 120));
    return '';
  }
}

// ---- mode 1: the push socket ----
function visitorCookie() {
  return new Promise((resolve) => {
    const body = JSON.stringify({
      region: 'cn', aid: 1128, needFid: false, service: settings.cookieService,
      migrate_info: { ticket: '', source: 'node' }, cbUrlProtocol: 'https', union: true,
    });
    const url = http(settings.cookieHost) + '/ttwid/union/register/';
    const mod = url.startsWith('https:') ? httpsMod : httpMod;
    const req = mod.request(url, {
      method: 'POST', timeout: 10000,
      headers: { 'User-Agent': 'Mozilla/5.0', 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
    }, (res) => {
      res.resume();
      const cookies = [].concat(res.headers['set-cookie'] || []);
      const m = cookies.map((c) => /(?:^|;\s*)ttwid=([^;]+)/.exec(c)).find(Boolean);
      resolve(m ? 'ttwid=' + m[1] : 'ttwid=1');
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', () => resolve('ttwid=1'));
    req.end(body);
  });
}

function pushUrl(room) {
  const q = [
    ['app_name', 'douyin_web'], ['version_code', '180800'], ['webcast_sdk_version', '1.0.14-beta.1'],
    ['update_version_code', '180800'], ['live_id', room], ['device_platform', 'web'], ['cookie_enabled', 'true'],
    ['screen_width', '1920'], ['screen_height', '1080'], ['browser_language', 'zh-CN'], ['browser_platform', 'Win32'],
    ['browser_name', 'Chrome'], ['browser_version', '120.0.0.0'], ['webcast_id', room], ['room_id', room], ['aid', '6383'],
  ].map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');
  return ws(settings.pushHost) + '/webcast/im/push/v2/?' + q;
}

function wssAttempt(WebSocket, room, cookie) {
  return new Promise((resolve) => {
    let frames = 0;
    let done = false;
    const began = Date.now();
    const site = http(settings.liveHost);
    const sock = new WebSocket(pushUrl(room), {
      headers: { 'User-Agent': WS_UA, Cookie: cookie, Origin: site, Referer: site + '/' },
      handshakeTimeout: 12000,
      maxPayload: 16 * 1024 * 1024,
    });
    const finish = (reason) => {
      if (done) return;
      done = true;
      clearInterval(watch);
      stopWaiters.delete(onStop);
      try { sock.terminate(); } catch (_) { /* gone already */ }
      resolve({ reason, frames });
    };
    sock.on('open', () => log('✓ wss 已直连推流接口（免浏览器，等待弹幕推送…）'));
    sock.on('message', (data) => {
      frames++;
      onFrame(data);
    });
    sock.on('error', (e) => finish('WS 错误: ' + errText(e, 120)));
    sock.on('close', (code) => finish('连接断开(' + code + ')'));
    const watch = setInterval(() => {
      if (!state.running) return finish('退出');
      const since = Math.max(began, frames ? state.lastMsgAt : began);
      if (Date.now() - since > scaled(SILENCE_MS)) finish('90s 无推送，判定假死');
    }, scaled(5000));
    const onStop = () => finish('退出');
    stopWaiters.add(onStop);
  });
}

// Yields true when the direct mode gave up and the browser page should take over.
async function runWss(WebSocket, room) {
  log('采集模式: wss 直连推流接口（免浏览器，秒连秒出弹幕）');
  const cookie = await visitorCookie();
  let empty = 0;
  while (state.running) {
    try {
      const r = await wssAttempt(WebSocket, room, cookie);
      log('wss ' + r.reason);
      if (r.frames > 0) empty = 0; else empty++;
    } catch (e) {
      log('wss 异常:', errText(e, 120));
      empty++;
    }
    if (!state.running) return false;
    if (empty >= EMPTY_ATTEMPTS_TO_BROWSER) {
      log('⚠ wss 直连连续 ' + EMPTY_ATTEMPTS_TO_BROWSER + ' 轮没收到任何数据 → 自动退回浏览器模式');
      return true;
    }
    await backoff();
  }
  return false;
}

// ---- mode 2: the live page ----
function targetFor(room) {
  if (/^\d{15,25}$/.test(room)) return http(settings.reflowHost) + '/douyin/webcast/reflow/' + room;
  return http(settings.liveHost) + '/' + room;
}

async function browserAttempt(chromium, room, args, hasProfile) {
  const pm = require('./profile_manager');
  const dir = pm.profileDir(args.profile);
  const result = { sockets: 0, comments: 0 };
  const before = counts.comments;
  const ctx = await chromium.launchPersistentContext(dir, contextOptions({ headless: args.headless, height: 800 }));
  state.context = ctx;
  let keepAlive = null;
  try {
    const page = ctx.pages()[0] || await ctx.newPage();
    const target = targetFor(room);
    log('打开直播间:', target.slice(0, 80));
    if (!hasProfile) log('⚠ 还没有观众号登录态 → 弹幕可能受限。回到提词器页面点「扫码登录」即可');
    page.on('websocket', (sock) => {
      if (!sock.url().includes('/webcast/im/push/')) return;
      result.sockets++;
      log('捕获弹幕通道 WS #' + result.sockets);
      sock.on('framereceived', (f) => {
        try { onFrame(f.payload); } catch (_) { /* one frame never stops the page */ }
      });
      sock.on('close', () => log('弹幕通道已关闭（页面可能重连中）'));
      sock.on('socketerror', (e) => log('WS 错误:', e));
    });
    page.on('pageerror', (e) => log('页面异常:', errText(e, 120)));
    page.on('crash', () => log('页面崩溃'));
    try {
      await page.goto(target, { waitUntil: 'domcontentloaded', timeout: 45000 });
    } catch (e) {
      log('页面加载异常（可能未开播）:', errText(e, 100));
    }
    await pause(scaled(3000));
    if (!state.running) return result;
    const title = await page.title().catch(() => '');
    log('页面标题:', title);
    if (/登录|扫码/.test(title)) log('⚠ 直播间页面要求登录 → 回到提词器页面点「扫码登录」后重试');
    const url = page.url();
    const onRoom = new RegExp(escapeRe(settings.liveHost) + '/(\\d{5,25})').exec(url);
    const entryTitle = /抖音直播电脑版|网页版入口|直播广场/.test(title);
    if (onRoom && !entryTitle) {
      if (/^\d{15,25}$/.test(room)) log('✓ 已进入直播间（网页房间号: ' + onRoom[1] + '）');
    } else if (entryTitle || !url.includes(room)) {
      log('');
      log('❌❌ 直播间未开播或已结束（抖音把页面重定向到了直播入口页）');
      log('    当前 URL: ' + url.slice(0, 90));
      log('    未开播的房间没有实时弹幕 —— 请确认直播确实在进行中再采集。');
      log('    采集器会继续等待开播（每轮自动重试），开播后将自动开始抓取。');
      log('');
    } else if (/直播已结束|未开播|不存在的房间/.test(title)) {
      log('⚠ 直播间未开播或房间号无效');
    }
    try {
      const cookies = await ctx.cookies();
      if (cookies.some((c) => pm.LOGIN_COOKIE_KEYS.includes(c.name) && c.value)) log('✓ 登录态正常');
      else {
        log('⚠ 未检测到登录会话（缺少 sessionid 等）→ 弹幕/礼物可能受限');
        log('   建议：在提词器页面点「扫码登录」重新登录一次');
      }
    } catch (e) {
      log('登录态检测失败:', errText(e, 120));
    }
    const text = await page.evaluate('(document.body ? document.body.innerText : "").slice(0, 400)').catch(() => '');
    if (/扫码登录|登录后观看|请先登录/.test(text)) log('⚠ 页面提示需要登录 → 回到提词器页面点「扫码登录」后重试');

    state.lastMsgAt = Date.now();
    let stale = false;
    keepAlive = setInterval(() => {
      page.evaluate(() => 1).catch(() => log('心跳失败，页面可能已断开'));
      const idle = Date.now() - state.lastMsgAt;
      if (idle > scaled(SILENCE_MS)) {
        log('已 ' + Math.round(idle * settings.timeScale / 1000) + 's 没收到消息，判定假死，触发重连');
        stale = true;
      }
    }, scaled(15000));
    while (state.running && !stale) await pause(scaled(2000));
    return result;
  } finally {
    if (keepAlive) clearInterval(keepAlive);
    result.comments = counts.comments - before;
    state.context = null;
    await ctx.close().catch(() => {});
  }
}

async function runBrowser(chromium, room, args, why, hasProfile) {
  log('采集模式: 浏览器页面' + why);
  while (state.running) {
    log('开始采集（第 ' + (state.reconnectAttempt + 1) + ' 次尝试）');
    try {
      const r = await browserAttempt(chromium, room, args, hasProfile);
      log('本轮结束，捕获 WS ' + r.sockets + ' 个，解析弹幕 ' + r.comments + ' 条');
    } catch (e) {
      log('本轮异常:', errText(e, 150));
    }
    if (!state.running) break;
    await backoff();
  }
}

// ---- main ----
async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!args.room) {
    console.log('用法: node collector/collect.js --room <房间号或URL> [--port 8788]');
    process.exit(1);
  }
  state.port = args.port;
  let chromium;
  try {
    const found = require('./pw_resolver').resolvePlaywright();
    chromium = found.chromium;
    log('===== 弹幕采集器启动 =====');
    log('自动化库:', found.from);
  } catch (e) {
    appendLog('[' + new Date().toISOString() + '] ✖ ' + e.message);
    console.log(e.message);
    process.exit(2);
  }
  const pm = require('./profile_manager');
  const dir = pm.profileDir(args.profile);

  state.localKey = await fetchKey();
  if (state.localKey) log('已向后端取得本机密钥');
  else {
    state.localKey = readKeyFile();
    log(state.localKey ? '未连上后端，暂用本地密钥文件' : '⚠ 尚未取得本机密钥（弹幕可能推不上去），请确认提词器助手已启动');
  }

  let room = roomFromText(args.room);
  if (!room) {
    log('房间号不是纯数字，尝试从分享链接/文字中解析…');
    room = await resolveShortLink(args.room);
    if (!room) {
      log('❌ 解析失败：分享链接可能已失效或直播间未开播。');
      log('   请在提词器页面直接填直播间数字房间号后重试。');
      process.exit(2);
    }
    log('✓ 已解析真实房间号:', room);
  }

  log('房间:', room, '| 服务端口:', args.port, '| 无头:', args.headless);
  log('观众号:', args.profile);
  log('profile 目录:', dir);
  const hasProfile = pm.profileExists(args.profile);
  if (!hasProfile) {
    log('');
    log('⚠ 还没有观众号登录态！请回到提词器页面，点第 1 步「扫码登录」');
    log('  （游客也能看到部分弹幕，但礼物/进场等需要登录）');
    log('');
  }

  let WebSocket = null;
  if (process.env.TP_WSS !== '0') {
    try { WebSocket = require('ws'); } catch (_) { /* optional: browser mode */ }
  }
  let why = '（未安装 ws 客户端）';
  if (WebSocket) {
    if (!(await runWss(WebSocket, room))) return;
    why = '（wss 直连不可用，后备模式）';
  }
  await runBrowser(chromium, room, args, why, hasProfile);
}

let exiting = false;
async function shutdown(signal) {
  if (exiting) return;
  exiting = true;
  log('收到 ' + signal + '，正在退出…');
  stopAll();
  // A browser that will not close must not keep the process.
  const force = setTimeout(() => process.exit(0), 15000);
  if (state.context) await state.context.close().catch(() => {});
  clearTimeout(force);
  log('已退出（登录态已保存，下次无需重新扫码）');
  process.exit(0);
}

if (require.main === module) {
  process.on('SIGINT', () => shutdown('SIGINT'));
  process.on('SIGTERM', () => shutdown('SIGTERM'));
  process.on('uncaughtException', (e) => log('未捕获异常（已忽略继续）:', errText(e, 300)));
  process.on('unhandledRejection', (e) => log('未处理 Promise 拒绝:', errText(e, 300)));
  main().then(() => {
    if (!exiting) process.exit(0);
  }, (e) => {
    log('致命错误:', errText(e, 300));
    process.exit(1);
  });
}
