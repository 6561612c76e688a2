// The review under the AI result, in headless Chromium on the real workbench: aiBnScan over a
// 5 000-character script with the general groups, every group of the four platforms and the
// superlative patterns (rows, panel and underlines drawn), against the gate matcher bnMatch over
// the same text and lists in the same run; and the underline redraw that follows typing (scan,
// panel and underline layer, with the layout it forces), against one frame measured in the same
// page. Medians of 25. Targets: the review under 30 ms, the redraw under one frame. The rules
// alone (the scan without the panel) are also timed in Node against bnMatch there.
import path from 'node:path';
import { createRequire } from 'node:module';
import { launchBrowser } from '../tests/support/browser.mjs';
import { startService } from '../tests/support/service.mjs';
import { repoRoot } from '../tests/support/static-server.mjs';

const RUNS = 25;
const require = createRequire(import.meta.url);

// Spoken sales lines with risky words and superlatives among plain ones, cut to 5 000 characters.
const LINES = [
  '家人们晚上好，欢迎来到直播间，今天给大家带来一款免手洗的拖把。',
  '这款拖把是我们家卖得最好的一款，全网最低价，错过今天就没有了。',
  '喜欢主播的点赞关注，扣1的宝宝我给你们上链接，下单立减二十。',
  '它的吸水能力特别强，一拖就干，地面干干净净，老人小孩都能用。',
  '不用弯腰不用手洗，拖完一按就甩干，真的是懒人必备的清洁神器。',
  '有宝宝问能不能去淘宝买，咱们只在直播间有这个活动价，别去站外。',
  '最近很多人说用了以后腰不酸了，这个我们不夸大，大家自己体验。',
  '今天秒杀价只有三十九块九，原价九十九，抢购的宝宝抓紧时间。',
];
function script(n) {
  let s = '';
  for (let i = 0; s.length < n; i++) s += LINES[i % LINES.length] + (i % 3 === 2 ? '\n\n' : '\n');
  return s.slice(0, n);
}

const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];

const svc = await startService({ webDir: path.join(repoRoot, 'web') });
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(svc.url + '/console.html#/ai');
  await page.waitForSelector('html[data-ready]', { state: 'attached' });
  const r = await page.evaluate(({ text, runs }) => {
    const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    bnPlats(['douyin', 'kuaishou', 'xhs', 'sph']);
    const out = document.getElementById('aiOut');
    out.value = text;
    const time = (fn) => { const t = []; for (let i = 0; i < runs; i++) { const a = performance.now(); fn(); t.push(performance.now() - a); } return med(t); };
    let rows = 0, hits = 0;
    // Interleaved, so that both see the same state of the machine.
    const scanT = [], gateT = [];
    for (let i = 0; i < runs; i++) {
      let a = performance.now(); rows = aiBnScan(true); scanT.push(performance.now() - a);
      a = performance.now(); hits = bnMatch(text).length; gateT.push(performance.now() - a);
    }
    const redraw = time(() => { out.dispatchEvent(new Event('input')); aiBnScan(true); void document.getElementById('aiMarks').offsetHeight; });
    return { rows, hits, groups: bnGroups().length, scan: med(scanT), gate: med(gateT), redraw };
  }, { text: script(5000), runs: RUNS });
  const frame = await page.evaluate((runs) => new Promise((resolve) => {
    const t = [];
    let last = 0;
    const tick = (now) => {
      if (last) t.push(now - last);
      last = now;
      if (t.length < runs) requestAnimationFrame(tick);
      else resolve(t.slice().sort((x, y) => x - y)[t.length >> 1]);
    };
    requestAnimationFrame(tick);
  }), RUNS);
  const f = (x) => x.toFixed(2);
  // The rules alone, in Node, on the same text and groups.
  globalThis.localStorage = { getItem: () => null, setItem() {}, removeItem() {} };
  require('../web/page-kit.js');
  const bn = require('../web/banned-words.js');
  const review = require('../web/console/ai-review.js');
  bn.bnPlats(['douyin', 'kuaishou', 'xhs', 'sph']);
  const groups = bn.bnGroups(), text = script(5000);
  const coreT = [], matchT = [];
  for (let i = 0; i < RUNS; i++) {
    let a = performance.now(); review.scan(text, groups, {}, {}); coreT.push(performance.now() - a);
    a = performance.now(); bn.bnMatch(text); matchT.push(performance.now() - a);
  }
  console.log(`aiBnScan, 5000 characters, ${r.groups} groups + 3 patterns: ${r.rows} rows in ${f(r.scan)} ms (target < 30 ms)`);
  console.log(`bnMatch, same text and lists: ${r.hits} hits in ${f(r.gate)} ms; review / gate = ${f(r.scan / r.gate)}×`);
  console.log(`rules alone in Node: scan ${f(median(coreT))} ms, bnMatch ${f(median(matchT))} ms; scan / gate = ${f(median(coreT) / median(matchT))}×`);
  console.log(`underline redraw after typing: ${f(r.redraw)} ms; one frame here ${f(frame)} ms; redraw / frame = ${f(r.redraw / frame)}`);
} finally {
  await browser.close();
  await svc.stop();
}
