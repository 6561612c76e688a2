// A show: the real service, the stage in Chromium playing a 20 000-character sectioned script in
// a loop with its highlight, a reply `append` every 1-2 s through the relay, and a phone page
// (its own browser) pressing play/pause, speed, section jumps and "念完" every few seconds, all on
// a budget of two cores (`taskset`, where the machine has it). Every sample it reads the stage's
// frame work (p50/p99, gaps over 50 ms), JS heap, DOM nodes and listeners (after a collection),
// the stage renderer's private memory, and the service's RSS and descriptors. The memory figure
// comes from a second stage in a Chromium that no DevTools client is attached to (DevTools keeps
// a record of every request, about one a second from a stage), fed the same replies and presses.
//
// Baseline in the same run: the same stage idle (script loaded, paused, no replies) for the
// first window, and /ping against the idle service before the show. At the end: every reply
// sent is on the stage (or was read and dropped by the queue's 100-item cap), the stage and the
// phone agree, and /ping p99 once the show stops. Growth per hour is the least-squares slope over the
// samples after the first; the target is under 20 MB over four hours for the renderer.
//
// node bench/show.mjs
//   SHOW_MINUTES  wall minutes of the show (default 3; a long run: 60 or more)
//   SHOW_COMPRESS message rates times this (the same counts in less wall time; default 1)
//   SHOW_SAMPLE_S seconds between samples (default 30, or a sixth of a short run)
//   SHOW_CPUS     the cores to pin to (default 0,1; "" runs unpinned)
//   SHOW_SNAPSHOTS=dir  writes a heap snapshot of the stage at the start and at the end
//   SHOW_REPLIES=0      plays without replies (what grows with time alone)
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, newPage, ARGS, chromiumPath } from '../tests/support/browser.mjs';
import { openStream } from '../tests/support/sse.mjs';
import { startService } from '../tests/support/service.mjs';
import { repoRoot } from '../tests/support/static-server.mjs';
import { openStage } from '../tests/support/stage.mjs';
import { waitFor } from '../tests/support/wait.mjs';

const here = fileURLToPath(import.meta.url);
const CPUS = process.env.SHOW_CPUS ?? '0,1';
if (CPUS && !process.env.SHOW_PINNED && spawnSync('taskset', ['-V']).status === 0) {
  const r = spawnSync('taskset', ['-c', CPUS, process.execPath, here], { stdio: 'inherit', env: { ...process.env, SHOW_PINNED: CPUS } });
  process.exit(r.status ?? 1);
}


const MINUTES = Number(process.env.SHOW_MINUTES) || 3;
const COMPRESS = Math.max(0.1, Number(process.env.SHOW_COMPRESS) || 1);
const SAMPLE_S = Number(process.env.SHOW_SAMPLE_S) || Math.min(30, Math.max(5, MINUTES * 60 / 6));
const SNAPSHOTS = process.env.SHOW_SNAPSHOTS || '';
const REPLIES = process.env.SHOW_REPLIES !== '0';
const CODE = 'show';
const CHAN = 'teleprompter-' + CODE;

// 20 000 characters in 40 titled sections.
function script() {
  const body = '今天给大家带来三款好物，第一款是这个保温杯，容量 500 毫升，English 与数字 12345 都有，欢迎来到直播间。';
  let text = '', s = 0;
  while (text.length < 20000) {
    text += '【第' + (++s) + '段 产品介绍】\n';
    while (text.length < s * 500) text += body + '\n';
  }
  return text.slice(0, 20000);
}

// Frame work: every animation-frame callback timed, kept until the driver takes them.
function timeFrames() {
  const raf = window.requestAnimationFrame.bind(window);
  const S = window.__show = { costs: [], gaps: [], last: 0, on: true };
  window.requestAnimationFrame = (cb) => raf((t) => {
    const t0 = performance.now();
    cb(t);
    if (!S.on) return;
    S.costs.push(performance.now() - t0);
    if (S.last && t > S.last) S.gaps.push(t - S.last);
    S.last = t;
    if (S.costs.length > 20000) { S.costs.length = 0; S.gaps.length = 0; } // a driver gone quiet
  });
}

const pct = (xs, p) => { if (!xs.length) return NaN; const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
const mb = (b) => (b / 1048576).toFixed(1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const procKb = (pid, file, key) => {
  try { const m = new RegExp('^' + key + ':\\s+(\\d+)', 'm').exec(fs.readFileSync(`/proc/${pid}/${file}`, 'utf8')); return m ? Number(m[1]) * 1024 : NaN; } catch { return NaN; }
};
const fds = (pid) => { try { return fs.readdirSync(`/proc/${pid}/fd`).length; } catch { return NaN; } };
// The renderers below a process: its descendants started with --type=renderer. `root` is a
// pid, or a flag that marks one of this process's children.
function renderers(root) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  const cmd = (p) => { try { return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8'); } catch { return ''; } };
  const out = [], todo = typeof root === 'number' ? [root] : (kids.get(process.pid) || []).filter((p) => cmd(p).includes(root));
  while (todo.length) {
    const p = todo.pop();
    for (const c of kids.get(p) || []) {
      todo.push(c);
      if (cmd(c).includes('--type=renderer')) out.push(c);
    }
  }
  return out;
}
// The largest renderer below `root` (the stage; a spare renderer stays small).
const biggest = (root) => renderers(root).map((p) => [p, procKb(p, 'status', 'VmRSS')]).sort((a, b) => b[1] - a[1])[0]?.[0];
const privateOf = (pid) => procKb(pid, 'smaps_rollup', 'Private_Dirty') + procKb(pid, 'smaps_rollup', 'Private_Clean');

// Least-squares slope of ys over xs, with its standard error (how much a short run can tell).
function fit(xs, ys) {
  const n = xs.length;
  if (n < 2) return { slope: NaN, se: NaN };
  const mx = xs.reduce((a, b) => a + b, 0) / n, my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0, den = 0;
  for (let i = 0; i < n; i++) { num += (xs[i] - mx) * (ys[i] - my); den += (xs[i] - mx) ** 2; }
  const b = den ? num / den : NaN;
  let res = 0;
  for (let i = 0; i < n; i++) res += (ys[i] - my - b * (xs[i] - mx)) ** 2;
  return { slope: b, se: n > 2 && den ? Math.sqrt(res / (n - 2) / den) : NaN };
}

const svc = await startService({ webDir: path.join(repoRoot, 'web') });
const agent = new http.Agent({ keepAlive: true, maxSockets: 2 });
const timedPing = () => new Promise((resolve) => {
  const t0 = performance.now();
  http.get(`${svc.url}/ping`, { agent }, (res) => { res.resume(); res.on('end', () => resolve(performance.now() - t0)); })
    .on('error', () => resolve(Infinity));
});
const pings = async (n) => { const t = []; for (let i = 0; i < n; i++) { t.push(await timedPing()); await sleep(5); } return t; };
const post = (msg, chan = CHAN) => new Promise((resolve) => {
  const req = http.request(`${svc.url}/rc/cmd?chan=${chan}`, { method: 'POST', agent, headers: { 'Content-Type': 'application/json' } }, (res) => {
    res.resume(); res.on('end', () => resolve(res.statusCode));
  });
  req.on('error', () => resolve(0));
  req.end(JSON.stringify(msg));
});

// The same stage in a Chromium with no DevTools client attached, on the default pair code: DevTools
// keeps a record of every request a page makes (the stage posts its state every second), which
// would count as the stage's own growth. It gets the same replies and, from here, the commands
// the phone's presses send; its memory is the renderer figure.
const BARE = 'teleprompter-default';
const bareDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-show-'));
const bareStream = await openStream(`${svc.url}/rc/events?chan=${BARE}&role=main`);
const bare = {
  child: spawn(chromiumPath(), ['--headless=new', '--no-sandbox', ...ARGS, '--user-data-dir=' + bareDir, '--window-size=1280,800',
    svc.url + '/teleprompter.html'], { stdio: 'ignore' }),
  state() {
    const ev = bareStream.events;
    if (ev.length > 100) ev.splice(0, ev.length - 50);
    for (let i = ev.length - 1; i >= 0; i--) if (ev[i].json && ev[i].json.type === '_state') return ev[i].json.s;
    return null;
  },
};
const stageBrowser = await launchBrowser({ args: [...ARGS, '--veltra-show-stage'] });
const phoneBrowser = await launchBrowser();
let failed = false;
try {
  const idlePing = await pings(200);
  await waitFor(() => bare.state(), { timeout: 30000, what: 'the DevTools-free stage' });
  await post({ type: 'load', text: script() }, BARE);
  await waitFor(() => bare.state()?.totalSections === 40, { timeout: 30000, what: 'the script on the DevTools-free stage' });
  await post({ type: 'loop', value: true }, BARE);
  await post({ type: 'speed', value: 130 }, BARE);
  const ctx = await stageBrowser.newContext({ locale: 'zh-CN', viewport: { width: 1280, height: 800 } });
  const stage = await openStage(stageBrowser, svc.url, {
    context: ctx, init: timeFrames, settings: { pairCode: CODE, script: script(), loop: true, speed: 130 },
  });
  const cdp = await ctx.newCDPSession(stage);
  await cdp.send('Performance.enable');
  const phone = await newPage(phoneBrowser, { viewport: { width: 375, height: 812 }, isMobile: true, hasTouch: true });
  await phone.goto(`${svc.url}/rc/remote.html?code=${CODE}`);
  await phone.waitForFunction(() => window.RC && window.RC.state() && window.RC.state().totalChars > 0, null, { timeout: 30000 });
  const stagePid = () => biggest('--veltra-show-stage');
  const snapshot = async (name) => {
    if (!SNAPSHOTS) return;
    fs.mkdirSync(SNAPSHOTS, { recursive: true });
    const file = fs.createWriteStream(path.join(SNAPSHOTS, name + '.heapsnapshot'));
    const onChunk = (e) => file.write(e.chunk);
    cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
    await new Promise((r) => file.end(r));
  };

  const t0 = performance.now();
  const samples = [];
  const sample = async (label) => {
    const frames = await stage.evaluate(() => { const S = window.__show; const r = { costs: S.costs, gaps: S.gaps }; S.costs = []; S.gaps = []; return r; });
    await cdp.send('HeapProfiler.collectGarbage');
    const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
    const pid = stagePid();
    const s = {
      label, t: (performance.now() - t0) / 3600000,
      p50: pct(frames.costs, 0.5), p99: pct(frames.costs, 0.99), frames: frames.costs.length,
      over50: frames.gaps.filter((g) => g > 50).length,
      heap: m.JSHeapUsedSize, nodes: m.Nodes, listeners: m.JSEventListeners,
      rss: procKb(pid, 'status', 'VmRSS'),
      priv: privateOf(pid), bare: privateOf(biggest(bare.child.pid)),
      svcRss: procKb(svc.child.pid, 'status', 'VmRSS'), svcFds: fds(svc.child.pid),
    };
    samples.push(s);
    console.log(`${label.padEnd(6)} ${(s.t * 60).toFixed(1).padStart(5)} min  frames ${String(s.frames).padStart(5)} p50 ${s.p50.toFixed(2)} p99 ${s.p99.toFixed(2)} ms, gaps>50ms ${s.over50}` +
      `  heap ${mb(s.heap)} MB  nodes ${s.nodes}  listeners ${s.listeners}  renderer private ${mb(s.bare)} MB (with DevTools ${mb(s.priv)})` +
      `  service RSS ${mb(s.svcRss)} MB fds ${s.svcFds}  replies ${sent.length}`);
    return s;
  };

  // Baseline window: the stage idle with its script loaded.
  const sent = [];
  await stage.evaluate(() => { window.__show.costs = []; window.__show.gaps = []; });
  await sleep(SAMPLE_S * 1000);
  await snapshot('start');
  const idle = await sample('idle');

  // The show.
  let stop = false;
  await post({ type: 'setRd', mode: 'flow' });
  await post({ type: 'setRd', mode: 'flow' }, BARE);
  // What each press sends, repeated to the DevTools-free stage.
  const sends = { '#btnPlay': { type: 'toggle' }, '#btnFaster': { type: 'grade', value: 1 }, '#btnSlower': { type: 'grade', value: -1 },
    '#btnNextSec': { type: 'section', value: 1 }, '#btnPrevSec': { type: 'section', value: -1 }, '#btnRead': { type: 'markread' } };
  const phoneClick = (sel) => Promise.all([phone.evaluate((s) => document.querySelector(s).click(), sel), post(sends[sel], BARE)]);
  await phoneClick('#btnPlay');
  await waitFor(() => stage.evaluate(() => tpState.playing), { timeout: 10000 });
  const replies = (async () => {
    for (let n = 0; !stop && REPLIES; n++) {
      const id = 'r' + n;
      const code = await post({ type: 'append', id, u: '观众' + (n % 97), dm: '这个多少钱？第' + n + '问', text: '感谢提问，这款现在直播间专属价，第' + n + '条回复，库存有限。', hi: n % 7 === 0, hits: [] });
      if (code === 200) sent.push(id); else console.log(`reply ${id}: relay answered ${code}`);
      post({ type: 'append', id, u: '观众', dm: '问题' + n, text: '感谢提问，第' + n + '条回复，库存有限。' }, BARE);
      await sleep((1000 + Math.random() * 1000) / COMPRESS);
    }
  })();
  // Pauses are short, so the stage plays most of the time; "念完" reads about one reply in three.
  const cycle = ['#btnPlay', '#btnPlay', '#btnFaster', '#btnNextSec', '#btnRead', '#btnSlower', '#btnNextSec', '#btnRead', '#btnPrevSec', '#btnNextSec'];
  let presses = 0;
  const presser = (async () => {
    for (let k = 0; !stop; k++) {
      await phoneClick(cycle[k % cycle.length]);
      presses++;
      await sleep((3000 + Math.random() * 2000) / COMPRESS);
    }
  })();
  const end = t0 + MINUTES * 60000;
  while (performance.now() + SAMPLE_S * 1000 <= end + 1000) {
    await sleep(SAMPLE_S * 1000);
    await sample('show');
  }
  stop = true;
  await Promise.all([replies, presser]);
  await snapshot('end');

  // Nothing lost: every reply sent is on the stage, or was read and dropped by the cap (a queue
  // over 100 items drops its read ones). "念完" reads the first unread item and replies arrive in
  // the order sent, so everything sent before the first unread item on the stage has been read.
  const ids = new Map(sent.map((id, i) => [id, i]));
  let check;
  try {
    await waitFor(async () => {
      check = await stage.evaluate((sentIds) => {
        const q = TP_REPLY.getQ(), at = new Set(q.map((x) => x.id)), first = q.find((x) => !x.read);
        return { missing: sentIds.filter((id) => !at.has(id)), firstUnread: first ? first.id : null, cap: TP_REPLY.CAP, len: q.length };
      }, sent);
      const from = check.firstUnread === null ? sent.length : ids.get(check.firstUnread);
      return check.missing.every((id) => ids.get(id) < from);
    }, { timeout: 15000 });
  } catch { /* reported below */ }
  const readUpTo = check.firstUnread === null ? sent.length : ids.get(check.firstUnread) ?? 0;
  const capped = check.missing.filter((id) => ids.get(id) < readUpTo).length;
  const lost = check.missing.length - capped;

  // The stage and the phone agree once the presses stop.
  let agree = false;
  try {
    await waitFor(async () => {
      const [a, b] = await Promise.all([stage.evaluate(() => tpReadState()), phone.evaluate(() => RC.state())]);
      return a.speed === b.speed && a.playing === b.playing && a.replyUnread === b.replyUnread && a.curSection === b.curSection;
    }, { timeout: 10000 });
    agree = true;
  } catch { /* reported below */ }
  const bareAgree = await waitFor(async () => bare.state()?.replyUnread === (await stage.evaluate(() => TP_REPLY.unread())), { timeout: 10000 }).catch(() => false);
  const endPing = await pings(300);

  const show = samples.slice(1);
  const later = show.slice(1).length >= 2 ? show.slice(1) : show; // the first show window warms up
  const xs = later.map((s) => s.t);
  const fitOf = (key) => fit(xs, later.map((s) => s[key]));
  const perHour = (key) => fitOf(key).slope;
  const p99s = show.map((s) => s.p99);
  const worstP99 = Math.max(...p99s), gaps = show.reduce((a, s) => a + s.over50, 0);
  const bareFit = fitOf('bare'), bareH = bareFit.slope, privH = perHour('priv');
  const errors = [...stage.errors, ...phone.errors];
  console.log('');
  console.log(`show: ${MINUTES} min (rates ×${COMPRESS}) on cpus ${process.env.SHOW_PINNED || 'all'}: ${sent.length} replies, ${presses} phone presses`);
  console.log(`frame work p99        worst ${worstP99.toFixed(2)} ms (idle stage ${idle.p99.toFixed(2)} ms, ×${(worstP99 / idle.p99).toFixed(2)}); gaps over 50 ms ${gaps}; target p99 < 4 ms: ${worstP99 < 4 ? 'met' : 'MISSED'}`);
  console.log(`lost replies          ${lost} (${check.missing.length} absent, ${capped} of them read and dropped by the ${check.cap}-item cap; queue ${check.len})`);
  console.log(`renderer growth       ${mb(bareH)} ± ${mb(bareFit.se)} MB/h private → ${mb(bareH * 4)} MB over four hours (from ${mb(idle.bare)} MB idle); target < 20 MB: ${bareH * 4 < 20 * 1048576 ? 'met' : 'MISSED'}` +
    `; the stage under DevTools ${mb(privH)} MB/h (DevTools keeps every request)`);
  console.log(`JS heap / DOM         ${mb(perHour('heap'))} MB/h, ${perHour('nodes').toFixed(0)} nodes/h, ${perHour('listeners').toFixed(0)} listeners/h (heap ${mb(show.at(-1).heap)} MB vs idle ${mb(idle.heap)} MB)`);
  console.log(`service               RSS ${mb(show.at(-1).svcRss)} MB (${mb(perHour('svcRss'))} MB/h), fds ${show.at(-1).svcFds} (idle ${idle.svcFds})`);
  console.log(`/ping p99 at the end  ${pct(endPing, 0.99).toFixed(2)} ms (before the show ${pct(idlePing, 0.99).toFixed(2)} ms, ×${(pct(endPing, 0.99) / pct(idlePing, 0.99)).toFixed(2)}); target < 5 ms: ${pct(endPing, 0.99) < 5 ? 'met' : 'MISSED'}`);
  console.log(`stage and phone       ${agree ? 'agree' : 'DISAGREE'}; the DevTools-free stage ${bareAgree ? 'holds as many unread replies' : 'DIFFERS in its unread replies'}; page errors ${errors.length}${errors.length ? ': ' + errors[0] : ''}`);
  failed = lost > 0 || !agree || errors.length > 0 || svc.child.exitCode !== null;
  console.log(failed ? 'show: FAILED' : 'show: ok');
} finally {
  bare.child.kill();
  bareStream.close();
  fs.rmSync(bareDir, { recursive: true, force: true });
  await stageBrowser.close();
  await phoneBrowser.close();
  await svc.stop();
}
process.exit(failed ? 1 : 0);
