// Banned-word screening in Chromium on the workbench page: the gate matcher (bnMatch) over a
// 20 000-character script with every group of the four platforms in force, against a naive
// loop of indexOf over the raw text for the same words in the same run (which sees through no
// disguise and skips normalising, the lean text, mapping and the overlap walk); and the
// screening view's count (runBanned, drawing included) for the same text.
// Targets: bnMatch under 20 ms and at most 3× the naive loop; the view's count under 10 ms.
import { launchBrowser, newPage } from '../tests/support/browser.mjs';
import { startStaticServer } from '../tests/support/static-server.mjs';

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await newPage(browser, { viewport: { width: 1280, height: 800 } });
  await page.goto(server.url + '/console.html#/banned');
  await page.waitForSelector('html[data-ready]', { state: 'attached' });
  const r = await page.evaluate(() => {
    // A live-selling script: plain talk, risky words, disguised ones, Latin letters and digits.
    const lines = [
      '家人们晚上好，欢迎来到直播间，今天给大家带来一款保温杯，容量 500ml，颜色有三种。',
      '这款杯子是我们自己工厂出的，做工很扎实，拿在手里很有分量，冬天装热水一整天都是温的。',
      '说实话这是我用过最 好的一个杯子，价格也是全网最低价，喜欢的扣1，我给大家上链接。',
      '有朋友问能不能加微信，我们只在直播间里卖，不去其他平台，大家放心下单就好。',
      '萬能的杯子不存在，但这款真的很好用，ＮＯ．１的销量不是吹的，100%食品级材质。',
      '今天的活动是秒杀价，原价一百二十九，现在只要六十九，数量有限，先到先得。',
      'Morning 场的朋友也可以看回放，TOP 榜单上我们一直都在，评论区告诉我你想要什么颜色。',
    ];
    let text = '';
    for (let i = 0; text.length < 20000; i++) text += lines[i % lines.length] + '\n';
    text = text.slice(0, 20000);
    bnPlats(['douyin', 'kuaishou', 'xhs', 'sph']);
    const groups = bnGroups();
    const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    // Each sample times a batch: the page's clock is coarse next to a single scan.
    const RUNS = 11, BATCH = 10;
    const ours = [], naive = [], view = [];
    let hits = 0, found = 0;
    const time = (fn) => {
      const t0 = performance.now();
      for (let b = 0; b < BATCH; b++) fn();
      return (performance.now() - t0) / BATCH;
    };
    document.getElementById('bnText').value = text;
    for (let k = 0; k < RUNS; k++) {
      ours.push(time(() => { hits = bnMatch(text).length; }));
      naive.push(time(() => {
        found = 0;
        for (const g of groups) {
          for (const w of g.ws) {
            for (let p = text.indexOf(w); p >= 0; p = text.indexOf(w, p + w.length)) found++;
          }
        }
      }));
      view.push(time(() => runBanned()));
    }
    const words = groups.reduce((n, g) => n + g.ws.length, 0);
    return { ours: median(ours), naive: median(naive), view: median(view), hits, found, words, groups: groups.length };
  });
  const ratio = r.ours / r.naive;
  const met = (ok) => (ok ? 'met' : 'MISSED');
  console.log(`bnMatch, 20000 chars, ${r.groups} groups / ${r.words} words: ${r.ours.toFixed(2)} ms, ${r.hits} hits ` +
    `(naive indexOf loop ${r.naive.toFixed(2)} ms, ${r.found} occurrences; ratio ${ratio.toFixed(2)}); ` +
    `target < 20 ms and ≤ 3×: ${met(r.ours < 20 && ratio <= 3)}`);
  console.log(`screening view count (runBanned, drawing included): ${r.view.toFixed(2)} ms; target < 10 ms: ${met(r.view < 10)}`);
} finally {
  await browser.close();
  await server.close();
}
