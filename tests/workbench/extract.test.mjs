// The extraction view in the real workbench (Chromium, the real service serving the speech
// engine with the tone test model of tests/asr and the OCR engine the build copies): files
// transcribed through the one shared recogniser (stereo 44.1 kHz averaged and resampled, the
// last sentence flushed, a recorded WebM with a video track), live recording from Chromium's
// fake microphone, the gates, bad input, and a rendered Chinese and English picture read by
// the real Tesseract.js; results into the editor and the repository.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { workbenchEnv, openConsole, openLoggedOut, register, sessionKeys, waitShown, waitToast } from './support.mjs';
import { prepareAsr } from '../asr/support.mjs';
import { speak, wavBytes } from '../asr/wav.mjs';
import { ARGS } from '../support/browser.mjs';
import { waitInPage } from '../support/wait.mjs';

const NO_MODEL = '还没有安装离线语音模型：在这台电脑上运行「veltra-service install-asr-model 模型压缩包或文件夹」，装好后刷新本页';
let fx, env, mic;

// 16-bit PCM WAV with one Float32Array per channel.
function wavChannels(channels, rate) {
  const n = channels[0].length, ch = channels.length;
  const buf = Buffer.alloc(44 + n * ch * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + n * ch * 2, 4); buf.write('WAVE', 8);
  buf.write('fmt ', 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(ch, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * ch * 2, 28); buf.writeUInt16LE(ch * 2, 32); buf.writeUInt16LE(16, 34);
  buf.write('data', 36); buf.writeUInt32LE(n * ch * 2, 40);
  for (let i = 0; i < n; i++)
    for (let c = 0; c < ch; c++)
      buf.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(channels[c][i] * 32767))), 44 + (i * ch + c) * 2);
  return buf;
}

// Two sentences at 44.1 kHz in stereo: the first on the left channel only, followed by a pause;
// the second on the right channel only, ending without one (only the flush shows it).
function stereoSpeech() {
  const rate = 44100;
  const a = speak(['春夏秋'], fx.tones, { rate, pause: 1.6 }).samples;
  const b = speak(['冬山水'], fx.tones, { rate, lead: 0, pause: 0.05 }).samples;
  const left = new Float32Array(a.length + b.length), right = new Float32Array(a.length + b.length);
  left.set(a, 0);
  right.set(b, a.length);
  return wavChannels([left, right], rate);
}

before(async () => {
  fx = prepareAsr();
  mic = path.join(fx.dir, 'mic.wav');
  const s = speak(['山水', '风月'], fx.tones, { rate: 48000 });
  fs.writeFileSync(mic, wavBytes(s.samples, s.rate));
  env = await workbenchEnv(null, {
    args: ['--asr-dir', fx.dir],
    settings: {},
    browserArgs: [...ARGS, '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${mic}`,
      '--autoplay-policy=no-user-gesture-required'],
  });
});
after(async () => { await env?.close(); fx?.cleanup(); });

let n = 0;
async function loggedIn(e = env, opts = {}) {
  const email = `ex${++n}@example.com`;
  return openConsole(e, { url: '#/extract', ...opts, local: { ...sessionKeys(email, await register(e.svc, email)), ...(opts.local || {}) } });
}
const status = (page) => page.textContent('#exAsrStatus');
const ready = (page) => waitInPage(page, () => document.getElementById('exAsrStatus').textContent === '引擎就绪（中英离线识别）', undefined, { timeout: 60000 });

async function transcribe(page, file) {
  await page.setInputFiles('#exFile', file);
  await waitInPage(page, () => document.getElementById('exBar').getAttribute('data-pct') === '100' ||
    !document.getElementById('exAvErr').hidden, undefined, { timeout: 60000 });
}

describe('speech', () => {
  test('a stereo 44.1 kHz file: both channels heard, resampled, the last sentence flushed; into the editor and the repository', async () => {
    const page = await loggedIn();
    await ready(page);
    assert.equal(await page.getAttribute('#exAsrStatus', 'data-state'), 'on');
    assert.equal(await page.isDisabled('#exRec'), false);
    await transcribe(page, { name: '直播录音.wav', mimeType: 'audio/wav', buffer: stereoSpeech() });
    assert.equal(await page.textContent('#exAvErr'), '');
    assert.equal(await page.inputValue('#exAvOut'), '春夏秋\n冬山水');
    assert.equal(await page.textContent('#exAvCount'), '6 字');
    assert.match(await page.textContent('#exMeta'), /^已解码：直播录音\.wav · 时长 0分\d+秒 · 采样率 \d+→16000Hz$/);

    // Bad input: said so, and the result stays.
    await transcribe(page, { name: '坏文件.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('这不是音频'.repeat(100)) });
    assert.equal(await page.textContent('#exAvErr'), '转写失败：解不出这个文件的音轨（该格式浏览器可能解不了音轨，换 mp3/wav/mp4 试试）');
    assert.equal(await page.inputValue('#exAvOut'), '春夏秋\n冬山水');
    // A two-hour recording (8-bit, 8 kHz: 58 MB) is refused before it is decoded into memory.
    const n = 7200 * 8000;
    const long = Buffer.alloc(44 + n, 128);
    long.write('RIFF', 0); long.writeUInt32LE(36 + n, 4); long.write('WAVEfmt ', 8); long.writeUInt32LE(16, 16);
    long.writeUInt16LE(1, 20); long.writeUInt16LE(1, 22); long.writeUInt32LE(8000, 24); long.writeUInt32LE(8000, 28);
    long.writeUInt16LE(1, 32); long.writeUInt16LE(8, 34); long.write('data', 36); long.writeUInt32LE(n, 40);
    const longFile = path.join(fx.dir, '两小时.wav');
    fs.writeFileSync(longFile, long);
    await transcribe(page, longFile);
    assert.match(await page.textContent('#exAvErr'), /^转写失败：时长约 120 分钟，一次最多转 30 分钟，请先剪成小段/);
    assert.equal(await page.inputValue('#exAvOut'), '春夏秋\n冬山水');

    await page.fill('#exAvOut', '春夏秋\n冬山水 改过');
    assert.equal(await page.textContent('#exAvCount'), '8 字');
    await page.click('#exAvSave');
    await waitToast(page, '已填入编辑器并存入稿件库');
    assert.equal(await page.evaluate(() => location.hash), '#/editor');
    assert.deepEqual([await page.textContent('#edHead'), await page.inputValue('#edTitle'), await page.inputValue('#edText')],
      ['编辑台词', '直播录音', '春夏秋\n冬山水 改过']);
    const rec = await page.evaluate(() => JSON.parse(localStorage.getItem('tp_scripts')).find((r) => r.title === '直播录音'));
    assert.deepEqual([rec.text, rec.source], ['春夏秋\n冬山水 改过', 'voice']);
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('tp_handoff'))).title, '直播录音');
    assert.deepEqual(page.errors, []);
  });

  test('a WebM with a video track made in the page: its sound track is transcribed', async () => {
    const page = await loggedIn();
    await ready(page);
    const wav = wavBytes(speak(['春风', '秋月'], fx.tones, { rate: 48000 }).samples, 48000);
    const webm = await page.evaluate(async (bytes) => {
      const ctx = new AudioContext();
      const buf = await ctx.decodeAudioData(new Uint8Array(bytes).buffer);
      const dest = ctx.createMediaStreamDestination();
      const src = ctx.createBufferSource();
      src.buffer = buf;
      src.connect(dest);
      const canvas = document.createElement('canvas');
      canvas.width = 160; canvas.height = 90;
      const g = canvas.getContext('2d');
      const video = canvas.captureStream(15);
      const paint = setInterval(() => { g.fillStyle = `hsl(${Date.now() % 360},60%,50%)`; g.fillRect(0, 0, 160, 90); }, 60);
      const rec = new MediaRecorder(new MediaStream([...video.getVideoTracks(), ...dest.stream.getAudioTracks()]), { mimeType: 'video/webm;codecs=vp8,opus' });
      const parts = [];
      rec.ondataavailable = (e) => parts.push(e.data);
      const done = new Promise((r) => { rec.onstop = r; });
      rec.start(250);
      src.start();
      await new Promise((r) => { src.onended = r; });
      rec.stop();
      await done;
      clearInterval(paint);
      ctx.close();
      return [...new Uint8Array(await new Blob(parts).arrayBuffer())];
    }, [...wav]);
    await transcribe(page, { name: '探店视频.webm', mimeType: 'video/webm', buffer: Buffer.from(webm) });
    assert.equal(await page.textContent('#exAvErr'), '');
    assert.equal(await page.inputValue('#exAvOut'), '春风\n秋月');
  });

  test('live recording from the microphone; leaving the recording sub-tab stops the microphone', async () => {
    const page = await loggedIn(env, {});
    await page.evaluate(() => {
      const get = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      window.__mics = [];
      navigator.mediaDevices.getUserMedia = (c) => get(c).then((s) => { window.__mics.push([c, s]); return s; });
    });
    await ready(page);
    await page.click('[data-ex-sub="rec"]');
    await page.click('#exRec');
    await waitInPage(page, () => document.getElementById('exRec').textContent === '停止录音');
    const asked = await page.evaluate(() => window.__mics[0][0].audio);
    assert.deepEqual(asked, { channelCount: 1, echoCancellation: true, noiseSuppression: true });
    await waitInPage(page, () => /[山水风月]/.test(document.getElementById('exAvOut').value), undefined, { timeout: 30000 });
    await page.click('[data-ex-sub="file"]');
    assert.equal(await page.textContent('#exRec'), '开始录音');
    assert.deepEqual(await page.evaluate(() => window.__mics[0][1].getTracks().map((t) => t.readyState)), ['ended']);
    const heard = await page.inputValue('#exAvOut');
    await page.click('[data-ex-sub="rec"]');
    await page.click('#exRecClear');
    assert.equal(await page.inputValue('#exAvOut'), '');
    assert.ok(heard.length > 0);
  });

  test('logged out: no engine is loaded; no model: the tab says how to install one', async (t) => {
    const asked = [];
    const guest = await openLoggedOut(env, { url: '#/extract' });
    guest.on('request', (r) => asked.push(new URL(r.url()).pathname));
    await guest.evaluate(() => { location.hash = '#/home'; location.hash = '#/extract'; });
    await waitInPage(guest, () => document.getElementById('exAsrStatus').textContent === '登录后即可使用音视频转文案（纯本地识别，音频不上传）');
    assert.equal(asked.filter((p) => p.startsWith('/asr-')).length, 0);
    assert.equal(await guest.evaluate(() => TP_ASR.phase()), 'idle');

    const empty = path.join(fx.dir, 'empty');
    fs.mkdirSync(empty, { recursive: true });
    const bare = await workbenchEnv(t, { args: ['--asr-dir', empty] });
    const page = await loggedIn(bare);
    await waitInPage(page, () => document.getElementById('exAsrStatus').textContent === '离线语音模型未安装');
    assert.equal(await page.textContent('#exAvErr'), NO_MODEL);
    assert.equal(await page.isDisabled('#exRec'), true);
    await page.setInputFiles('#exFile', { name: 'a.wav', mimeType: 'audio/wav', buffer: stereoSpeech() });
    assert.equal(await page.textContent('#exAvErr'), '引擎还没加载完，等状态变绿再试');
  });
});

describe('gates', () => {
  test('extract and asr closed; ocr closed when the switches arrive after start-up', async (t) => {
    const closed = await workbenchEnv(t, { args: ['--asr-dir', fx.dir], settings: { features: { extract: false, ocr: false } } });
    const page = await loggedIn(closed);
    await waitShown(page, '#exAvGate');
    assert.match(await page.textContent('#exAvGate'), /功能暂未开放\s*音视频转文案正在升级中，敬请期待。/);
    assert.equal(await page.evaluate(() => TP_ASR.phase()), 'idle');

    // The switches held back until the picture tab is open: the gate follows their arrival.
    const late = await workbenchEnv(t, { args: ['--asr-dir', fx.dir], settings: { features: { ocr: false, asr: false } } });
    let release;
    const held = new Promise((r) => { release = r; });
    const email = 'late@example.com';
    const keys = sessionKeys(email, await register(late.svc, email));
    const p = await openConsole(late, { url: '#/home', local: keys });
    await p.route('**/api/features', async (route) => { await held; await route.continue(); });
    await p.reload();
    await p.waitForSelector('html[data-ready]', { state: 'attached' });
    await p.evaluate(() => { location.hash = '#/extract'; });
    await p.click('[data-ex-tab="ocr"]');
    assert.equal(await p.isHidden('#exOcrGate'), true);
    release();
    await waitShown(p, '#exOcrGate');
    assert.match(await p.textContent('#exOcrGate'), /图片转文字正在升级中，敬请期待。/);
    await p.click('[data-ex-tab="av"]');
    await ready(p);
    await p.click('[data-ex-sub="rec"]');
    await p.click('#exRec');
    await waitInPage(p, () => document.getElementById('exAvErr').textContent === '实时录音识别已关闭');
  });
});

describe('pictures', () => {
  // A screenshot-like picture of Chinese and English text, rendered in the page.
  const picture = (page) => page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 900; c.height = 260;
    const g = c.getContext('2d');
    g.fillStyle = '#fff'; g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = '#111';
    g.font = '56px "Noto Sans CJK SC", sans-serif';
    g.fillText('欢迎来到直播间', 40, 100);
    g.font = '52px "DejaVu Sans", sans-serif';
    g.fillText('Hello World 2026', 40, 200);
    return c.toDataURL('image/png').split(',')[1];
  });
  const norm = (s) => s.replace(/[\s，,。.！!：:；;、]/g, '');

  test('a rendered Chinese and English picture read by the real engine; into the editor and the repository', async () => {
    const page = await loggedIn();
    await page.click('[data-ex-tab="ocr"]');
    await waitInPage(page, () => document.getElementById('exOcrStatus').textContent === '引擎就绪 · 选张图片开始（中英混合识别）', undefined, { timeout: 30000 });
    assert.equal(await page.isDisabled('#exOcrGo'), true);
    await page.setInputFiles('#exImg', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('纯文本') });
    assert.equal(await page.textContent('#exOcrErr'), '请选图片文件（png/jpg/webp）');
    await page.setInputFiles('#exImg', { name: 'huge.png', mimeType: 'image/png', buffer: Buffer.alloc(30 * 1048576) });
    assert.equal(await page.textContent('#exOcrErr'), '图片太大（超过 20 MB）：截一张小一点的图再试');
    assert.equal(await page.isDisabled('#exOcrGo'), true);

    const png = Buffer.from(await picture(page), 'base64');
    await page.setInputFiles('#exImg', { name: 'shot.png', mimeType: 'image/png', buffer: png });
    assert.equal(await page.textContent('#exOcrStatus'), '图片已就绪 · 点「开始识别」');
    await page.click('#exOcrGo');
    await waitInPage(page, () => /识别完成|识别失败/.test(document.getElementById('exOcrStatus').textContent) ||
      !document.getElementById('exOcrErr').hidden, undefined, { timeout: 60000 });
    assert.equal(await page.textContent('#exOcrStatus'), '识别完成 ✓');
    const text = await page.inputValue('#exOcrOut');
    assert.match(norm(text), /欢迎来到直播间/);
    assert.match(norm(text), /HelloWorld2026/i);
    assert.equal(await page.textContent('#exOcrGo'), '开始识别');
    assert.equal(await page.isHidden('#exOcrPh'), true);

    await page.click('#exOcrSave');
    await waitToast(page, '已填入编辑器');
    const d = new Date();
    const title = `OCR 识别稿 ${d.getMonth() + 1}/${d.getDate()}`;
    assert.deepEqual([await page.inputValue('#edTitle'), await page.inputValue('#edText')], [title, text]);
    const rec = await page.evaluate((t) => JSON.parse(localStorage.getItem('tp_scripts')).find((r) => r.title === t), title);
    assert.deepEqual([rec.text, rec.source], [text, 'image']);

    // A pasted screenshot counts while the view is shown, and not on another view.
    const paste = (b64) => page.evaluate((b) => {
      const bytes = Uint8Array.from(atob(b), (ch) => ch.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], 'paste.png', { type: 'image/png' }));
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }, b64);
    await page.evaluate(() => { document.getElementById('exImgPrev').removeAttribute('src'); });
    await paste(png.toString('base64'));
    assert.equal(await page.getAttribute('#exImgPrev', 'src'), null, 'the editor view is shown: nothing happens');
    await page.evaluate(() => { location.hash = '#/extract'; });
    await paste(png.toString('base64'));
    assert.match(await page.getAttribute('#exImgPrev', 'src'), /^blob:/);
    assert.equal(await page.isHidden('#exOcr'), false, 'the paste opens the picture tab');
    assert.deepEqual(page.errors, []);
  });
});
