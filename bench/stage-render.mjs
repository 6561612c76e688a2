// Stage rendering in Chromium: render + measure of 5 000, 20 000 and 50 000 characters, and the
// reading-line query, each against a baseline measured in the same run:
//   render  vs. building the same spans one createElement/appendChild at a time and reading
//           every span's offsetTop (no HTML string, no cached pass)
//   query   vs. scanning every span's offsetTop for the reading line (no cached tops)
import { launchBrowser, newPage } from '../tests/support/browser.mjs';
import { startStaticServer } from '../tests/support/static-server.mjs';

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const page = await newPage(browser, { viewport: { width: 1280, height: 800 } });
  await page.goto(server.url + '/teleprompter.html');
  await page.waitForSelector('html[data-stage-ready]', { state: 'attached' });
  for (const n of [5000, 20000, 50000]) {
    const r = await page.evaluate((n) => {
      const unit = '【段落标题】直播稿内容，包含 English 与数字 12345。\n';
      let text = '';
      while (text.length < n) text += unit;
      text = text.slice(0, n);
      const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
      const el = document.getElementById('script');

      const ours = [], base = [];
      for (let k = 0; k < 5; k++) {
        TP_RENDER.renderScript('');
        let t0 = performance.now();
        TP_RENDER.renderScript(text);
        ours.push(performance.now() - t0);

        TP_RENDER.renderScript('');
        t0 = performance.now();
        const toks = TP_RENDER.tokenize(text);
        const blk = document.createElement('div');
        const spans = [];
        toks.forEach((tk, i) => { const s = document.createElement('span'); s.dataset.i = i; s.textContent = tk; blk.appendChild(s); spans.push(s); });
        el.appendChild(blk);
        const tops = spans.map((s) => s.getBoundingClientRect().top - el.getBoundingClientRect().top);
        base.push(performance.now() - t0);
        if (!tops.length) throw new Error('nothing measured');
      }
      TP_RENDER.renderScript(text);

      const st = tpState, g = TP_RENDER.guideY(), Q = 20000;
      const targets = [];
      for (let i = 0; i < Q; i++) targets.push((i * 7919) % Math.max(1, Math.floor(st.maxScroll)));
      let sink = 0, t0 = performance.now();
      for (let i = 0; i < Q; i++) { st.scrollY = targets[i]; sink += TP_RENDER.charIndexAtGuide(); }
      const qOurs = (performance.now() - t0) / Q;
      const QB = 50;
      t0 = performance.now();
      for (let i = 0; i < QB; i++) {
        const target = targets[i] + g;
        let ans = 0;
        for (let j = 0; j < st.spans.length; j++) {
          const sp = st.spans[j];
          if (sp.offsetTop + sp.offsetHeight / 2 < target) ans = j; else break;
        }
        sink += ans;
      }
      const qBase = (performance.now() - t0) / QB;
      st.scrollY = 0;
      return { ours: median(ours), base: median(base), qOurs, qBase, sink };
    }, n);
    // The target at 20 000 characters: under 150 ms and ahead of the baseline.
    const target = n === 20000 ? `; target < 150 ms and ahead: ${r.ours < 150 && r.ours < r.base ? 'met' : r.ours < r.base ? 'ahead, MISSED 150 ms' : 'MISSED'}` : '';
    console.log(`${String(n).padStart(6)} chars: render+measure ${r.ours.toFixed(1)} ms (baseline ${r.base.toFixed(1)} ms, ratio ${(r.ours / r.base).toFixed(2)})` +
      `; reading-line query ${(r.qOurs * 1000).toFixed(2)} µs (baseline ${(r.qBase * 1000).toFixed(1)} µs, ratio ${(r.qOurs / r.qBase).toFixed(5)})` + target);
  }
} finally {
  await browser.close();
  await server.close();
}
