// The material views, in headless Chromium against the real service, median of a few runs:
// 1. file transcription through the real engine with the tone test model (tests/asr): seconds
//    of audio per second from choosing a 48 kHz WAV to the bar at 100 % (length check, decode,
//    averaging, linear resampling, 0.6 s chunks with pauses to draw), against decoding the same
//    file and feeding its samples as they are (the engine resamples them) in one loop without a
//    pause (target: at least 0.8 of it);
// 2. a 1080p screenshot through the picture tab, "开始识别" to "识别完成 ✓" (the tab's worker is
//    up once it says it is ready), against a worker of Tesseract.js made with the same files
//    recognising the same picture (target: at most 1.1);
// 3. the hot-topics board drawn from its cache on entering the view (target: under 30 ms).
//
// node bench/extract.mjs          (VELTRA_SERVICE_BIN overrides build/bin/veltra-service)
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { startService } from '../tests/support/service.mjs';
import { repoRoot } from '../tests/support/static-server.mjs';
import { prepareAsr } from '../tests/asr/support.mjs';
import { speak, wavBytes } from '../tests/asr/wav.mjs';

const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];

function post(url, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, agent: false }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve(JSON.parse(Buffer.concat(parts).toString() || '{}')));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

// A stand-in aggregator answering every platform with 20 items.
const agg = http.createServer((req, res) => {
  res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ data: Array.from({ length: 20 }, (_, i) => ({ title: '热点标题第' + i + '条', link: 'https://a.example/' + i, hot_value: 123456 - i })) }));
});
await new Promise((r) => agg.listen(0, '127.0.0.1', r));
const aggUrl = `http://127.0.0.1:${agg.address().port}`;

const fx = prepareAsr();
const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-bench-ex-'));
fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
fs.writeFileSync(path.join(dataDir, 'site.json'), JSON.stringify({ hot_hosts: { primary: aggUrl, alternate: aggUrl } }));
const svc = await startService({ dataDir, webDir: path.join(repoRoot, 'web'), args: ['--asr-dir', fx.dir] });
const browser = await launchBrowser();
let failed = false;
try {
  const email = 'bench@example.com';
  const reg = await post(svc.url + '/api/register', { email, password: 'abcd1234', agree: true });
  const keys = { tp_account_token: reg.token, tp_account_email: email, tp_account_nick: '', tp_account_exp: String((reg.expires_at || 0) * 1000) };
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(svc.url + '/manifest.webmanifest');
  await page.evaluate((k) => { for (const [n, v] of Object.entries(k)) localStorage.setItem(n, v); }, keys);
  await page.goto(svc.url + '/console.html#/extract');
  await page.waitForSelector('html[data-ready]', { state: 'attached' });
  await page.waitForFunction(() => document.getElementById('exAsrStatus').textContent === '引擎就绪（中英离线识别）', undefined, { timeout: 120000 });

  // ---- 1. transcription
  const words = Array.from({ length: 36 }, (_, i) => ['春夏秋冬', '山水风月', '春风秋月'][i % 3]);
  const at48 = speak(words, fx.tones, { rate: 48000 });
  const wav = wavBytes(at48.samples, 48000);
  await page.evaluate(() => {
    document.addEventListener('change', (e) => { if (e.target.id === 'exFile') window.__t0 = performance.now(); }, true);
    new MutationObserver(() => {
      if (document.getElementById('exBar').getAttribute('data-pct') === '100') window.__t1 = performance.now();
    }).observe(document.getElementById('exBar'), { attributes: true });
  });
  const pageRates = [], bareRates = [];
  const fileRun = async () => {
    await page.evaluate(() => { window.__t1 = 0; });
    await page.setInputFiles('#exFile', { name: 'bench.wav', mimeType: 'audio/wav', buffer: wav });
    await page.waitForFunction(() => window.__t1 > 0, undefined, { timeout: 120000 });
    return page.evaluate(() => window.__t1 - window.__t0);
  };
  const bare = () => page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    const t0 = performance.now();
    const ctx = new AudioContext();
    const buf = await ctx.decodeAudioData(bytes.buffer);
    ctx.close();
    const x = buf.getChannelData(0), rate = buf.sampleRate, step = Math.round(rate * 0.6);
    const rec = TP_ASR.getRecognizer();
    let s = rec.createStream();
    for (let k = 0; k < x.length; k += step) {
      s.acceptWaveform(rate, x.subarray(k, k + step));
      while (rec.isReady(s)) rec.decode(s);
      rec.getResult(s);
      if (rec.isEndpoint(s)) { s.free(); s = rec.createStream(); }
    }
    s.free();
    return performance.now() - t0;
  }, wav.toString('base64'));
  await fileRun();
  await bare();
  for (let i = 0; i < 6; i++) {
    const order = i % 2 ? [bare, fileRun] : [fileRun, bare];
    for (const f of order) (f === bare ? bareRates : pageRates).push(at48.seconds / ((await f()) / 1000));
  }
  const asrRatio = median(pageRates) / median(bareRates);
  console.log(`transcription: ${median(pageRates).toFixed(1)} s of audio per s through the view, ${median(bareRates).toFixed(1)} decoded and fed as they are; ratio ${asrRatio.toFixed(2)} (target >= 0.8)`);
  if (asrRatio < 0.8) failed = true;

  // ---- 2. OCR of a 1080p screenshot
  const shot = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 1920; c.height = 1080;
    const g = c.getContext('2d');
    g.fillStyle = '#f4f5f7'; g.fillRect(0, 0, 1920, 1080);
    g.fillStyle = '#1a1a1a';
    const lines = ['直播间今天上新：秋季针织开衫', '面料是羊毛混纺，颜色有燕麦、雾蓝和焦糖三种', 'Size S to XL, price 129 yuan', '七天无理由退换，运费险已经配好', 'Live at 20:30 every night'];
    lines.forEach((t, i) => { g.font = (i % 2 ? '44px' : '52px') + ' "Noto Sans CJK SC", sans-serif'; g.fillText(t, 120, 200 + i * 150); });
    return c.toDataURL('image/png').split(',')[1];
  });
  const png = Buffer.from(shot, 'base64');
  await page.click('[data-ex-tab="ocr"]');
  await page.waitForFunction(() => document.getElementById('exOcrStatus').textContent === '引擎就绪 · 选张图片开始（中英混合识别）', undefined, { timeout: 60000 });
  const viewMs = [], directMs = [];
  const viaView = async () => {
    // Leaving the view ends its worker: each run starts one, as the direct call does.
    await page.evaluate(() => { location.hash = '#/home'; location.hash = '#/extract'; });
    await page.click('[data-ex-tab="ocr"]');
    await page.waitForFunction(() => document.getElementById('exOcrStatus').textContent === '引擎就绪 · 选张图片开始（中英混合识别）' ||
      document.getElementById('exOcrStatus').textContent === '图片已就绪 · 点「开始识别」', undefined, { timeout: 60000 });
    await page.setInputFiles('#exImg', { name: 'shot.png', mimeType: 'image/png', buffer: png });
    return page.evaluate(() => new Promise((resolve) => {
      const st = document.getElementById('exOcrStatus');
      const t0 = performance.now();
      new MutationObserver((_, obs) => {
        if (/识别完成|识别失败/.test(st.textContent)) { obs.disconnect(); resolve(performance.now() - t0); }
      }).observe(st, { childList: true, characterData: true, subtree: true });
      document.getElementById('exOcrGo').click();
    }));
  };
  const direct = () => page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
      const base = new URL('vendor/tesseract/', location.href).href;
      const w = await Tesseract.createWorker('chi_sim+eng', 1, { workerPath: base + 'worker.min.js', corePath: base, langPath: base + 'lang/' });
      const t0 = performance.now();
      await w.recognize(new Blob([bytes], { type: 'image/png' }));
      const ms = performance.now() - t0;
      await w.terminate();
      return ms;
    }, shot);
  await viaView();
  await direct();  // both warm: the core compiled, the trained data in the browser's cache
  for (let i = 0; i < 6; i++) {
    if (i % 2) { directMs.push(await direct()); viewMs.push(await viaView()); }
    else { viewMs.push(await viaView()); directMs.push(await direct()); }
  }
  const ocrRatio = median(viewMs) / median(directMs);
  console.log(`OCR 1080p: ${median(viewMs).toFixed(0)} ms through the view, ${median(directMs).toFixed(0)} ms calling Tesseract.js; ratio ${ocrRatio.toFixed(2)} (target <= 1.1)`);
  if (ocrRatio > 1.1) failed = true;

  // ---- 3. the board from its cache
  await page.evaluate(() => { location.hash = '#/hot'; });
  await page.waitForFunction(() => document.querySelectorAll('#hotBoard .hot-items').length === 4, undefined, { timeout: 30000 });
  const draws = [];
  for (let i = 0; i < 7; i++) {
    await page.evaluate(() => { location.hash = '#/home'; });
    draws.push(await page.evaluate(() => new Promise((resolve) => {
      const t0 = performance.now();
      location.hash = '#/hot';
      const check = () => {
        if (document.querySelectorAll('#hotBoard .hot-items li').length === 80) resolve(performance.now() - t0);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    })));
  }
  console.log(`hot board from the cache: ${median(draws).toFixed(1)} ms to the first frame with every card (target < 30 ms)`);
  if (median(draws) >= 30) failed = true;
} finally {
  await browser.close();
  await svc.stop();
  agg.close();
  fs.rmSync(dataDir, { recursive: true, force: true });
  fx.cleanup();
}
if (failed) process.exit(1);
