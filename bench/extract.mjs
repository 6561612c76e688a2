// The material views, in headless Chromium against the real service, median of a few runs:
// 1. file transcription through the real engine with the tone test model (tests/asr): seconds
//    of audio per second from choosing a 48 kHz WAV to the bar at 100 % (decode, averaging,
//    resampling, 0.6 s chunks with a yield after each), against feeding the same speech made at
//    16 kHz straight into the recogniser in one loop (target: at least 0.8 of it);
// 2. a 1080p screenshot through the picture tab, "开始识别" to "识别完成 ✓" with a fresh worker,
//    against Tesseract.recognize on the same picture with the same files (target: at most 1.1);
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
  const words = Array.from({ length: 12 }, (_, i) => ['春夏秋冬', '山水风月', '春风秋月'][i % 3]);
  const at48 = speak(words, fx.tones, { rate: 48000 });
  const at16 = speak(words, fx.tones, { rate: 16000 });
  const wav = wavBytes(at48.samples, 48000);
  await page.evaluate(() => {
    document.addEventListener('change', (e) => { if (e.target.id === 'exFile') window.__t0 = performance.now(); }, true);
    new MutationObserver(() => {
      if (document.getElementById('exBar').getAttribute('data-pct') === '100') window.__t1 = performance.now();
    }).observe(document.getElementById('exBar'), { attributes: true });
  });
  const pageRates = [], bareRates = [];
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => { window.__t1 = 0; });
    await page.setInputFiles('#exFile', { name: 'bench.wav', mimeType: 'audio/wav', buffer: wav });
    await page.waitForFunction(() => window.__t1 > 0, undefined, { timeout: 120000 });
    const ms = await page.evaluate(() => window.__t1 - window.__t0);
    pageRates.push(at48.seconds / (ms / 1000));
    const bare = await page.evaluate((samples) => {
      const rec = TP_ASR.getRecognizer();
      const x = Float32Array.from(samples);
      const t0 = performance.now();
      let s = rec.createStream();
      for (let k = 0; k < x.length; k += 9600) {
        s.acceptWaveform(16000, x.subarray(k, k + 9600));
        while (rec.isReady(s)) rec.decode(s);
        rec.getResult(s);
        if (rec.isEndpoint(s)) { s.free(); s = rec.createStream(); }
      }
      s.free();
      return performance.now() - t0;
    }, Array.from(at16.samples));
    bareRates.push(at16.seconds / (bare / 1000));
  }
  const asrRatio = median(pageRates) / median(bareRates);
  console.log(`transcription: ${median(pageRates).toFixed(1)} s of audio per s through the view, ${median(bareRates).toFixed(1)} fed straight; ratio ${asrRatio.toFixed(2)} (target >= 0.8)`);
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
  for (let i = 0; i < 3; i++) {
    // Leaving the view ends its worker: each run starts one, as the direct call does.
    await page.evaluate(() => { location.hash = '#/home'; location.hash = '#/extract'; });
    await page.click('[data-ex-tab="ocr"]');
    await page.setInputFiles('#exImg', { name: 'shot.png', mimeType: 'image/png', buffer: png });
    const t0 = await page.evaluate(() => performance.now());
    await page.click('#exOcrGo');
    await page.waitForFunction(() => /识别完成|识别失败/.test(document.getElementById('exOcrStatus').textContent), undefined, { timeout: 120000 });
    viewMs.push(await page.evaluate((t) => performance.now() - t, t0));
    directMs.push(await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
      const base = new URL('vendor/tesseract/', location.href).href;
      const t0 = performance.now();
      await Tesseract.recognize(new Blob([bytes], { type: 'image/png' }), 'chi_sim+eng', { workerPath: base + 'worker.min.js', corePath: base, langPath: base + 'lang/' });
      return performance.now() - t0;
    }, shot));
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
