// Fixtures for the speech-engine suites: the engine built by scripts/build-asr.mjs, the tone test
// model generated into a temporary folder, fake-microphone WAVs, and a loopback server that
// serves web/ plus asr-runtime/ and asr-models/ with switches for the failure paths.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { buildAsr } from '../../scripts/build-asr.mjs';
import { repoRoot } from '../support/static-server.mjs';
import { serviceBin } from '../support/service.mjs';
import { launchBrowser, ARGS } from '../support/browser.mjs';
import { writeWav } from './wav.mjs';
import { openStage as openStageWith } from '../support/stage.mjs';
import { waitInPage } from '../support/wait.mjs';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css',
  '.json': 'application/json', '.wasm': 'application/wasm', '.txt': 'text/plain; charset=utf-8' };

// Builds the engine and a fresh test model, installed with `veltra-service install-asr-model`
// into dir (asr-models/ with its manifest, asr-runtime/); returns
// { dir, runtime, models, raw, tones, cleanup }.
export function prepareAsr() {
  const runtime = buildAsr();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-asr-'));
  const raw = path.join(dir, 'raw');
  execFileSync('/usr/bin/python3', [path.join(repoRoot, 'tests', 'asr', 'make-test-model.py'), raw]);
  execFileSync(serviceBin, ['install-asr-model', raw, '--asr-dir', dir, '--runtime', runtime]);
  const models = path.join(dir, 'asr-models');
  const tones = JSON.parse(fs.readFileSync(path.join(raw, 'tones.json'), 'utf8'));
  return { dir, runtime, models, raw, tones, cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Serves web/ at /, the engine under /asr-runtime/, the model under /asr-models/ and extra
// pages (path -> html) from `pages`. srv.opts can be changed between tests:
//   noLength: stream model files chunked without Content-Length
//   status: { '/asr-models/joiner.onnx': 404 } answers that status
//   truncate: { path: true } announces the full length and sends half
//   drop: { path: true } closes the connection without an answer
//   replace: { path: Buffer } serves those bytes instead
// srv.hits counts requests per path.
export async function startAsrServer(fx, pages = {}) {
  const web = path.join(repoRoot, 'web');
  const srv = { opts: {}, hits: {} };
  const server = http.createServer((req, res) => {
    const p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    srv.hits[p] = (srv.hits[p] || 0) + 1;
    const o = srv.opts;
    if (o.drop && o.drop[p]) { req.socket.destroy(); return; }
    if (o.status && o.status[p]) { res.writeHead(o.status[p], { 'Content-Type': 'text/plain' }); res.end('no'); return; }
    if (pages[p] != null) { res.writeHead(200, { 'Content-Type': TYPES['.html'] }); res.end(pages[p]); return; }
    let file;
    if (p.startsWith('/asr-runtime/')) file = path.join(fx.runtime, p.slice('/asr-runtime/'.length));
    else if (p.startsWith('/asr-models/')) file = path.join(fx.models, p.slice('/asr-models/'.length));
    else file = path.join(web, p);
    if (file.includes('..')) { res.writeHead(404); res.end(); return; }
    let data = o.replace && o.replace[p];
    if (!data) {
      try { data = fs.readFileSync(file); } catch { res.writeHead(404, { 'Content-Type': 'text/plain' }); res.end('not found'); return; }
    }
    const headers = { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' };
    const model = p.startsWith('/asr-models/');
    if (model && o.truncate && o.truncate[p]) {
      headers['Content-Length'] = String(data.length);
      res.writeHead(200, headers);
      res.write(data.subarray(0, data.length >> 1), () => res.destroy());
      return;
    }
    if (model && o.noLength) {
      res.writeHead(200, headers); // chunked: no Content-Length
      const half = data.length >> 1;
      res.write(data.subarray(0, half));
      setTimeout(() => res.end(data.subarray(half)), 5);
      return;
    }
    headers['Content-Length'] = String(data.length);
    res.writeHead(200, headers);
    res.end(data);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  srv.url = `http://127.0.0.1:${server.address().port}`;
  srv.close = () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); });
  return srv;
}

// A browser whose fake microphone plays the given utterances (looping). Returns { browser, speech }.
export async function launchWithSpeech(fx, utterances, opts = {}) {
  const wav = path.join(fx.dir, `speech-${utterances.join('-')}-${opts.lead ?? ''}-${opts.tail ?? ''}.wav`);
  const speech = writeWav(wav, utterances, fx.tones, opts);
  const browser = await launchBrowser({
    args: [...ARGS, '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`,
      '--autoplay-policy=no-user-gesture-required'],
  });
  return { browser, speech };
}

// The microphone as the engine wants it: no echo cancellation, noise suppression or gain control
// (they suppress a steady tone within about a second).
export const MIC = { audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false }, video: false };

// The stage page with `script` in the settings record (seeded once per tab, so a reload keeps
// what the page itself stored). init: an extra init script.
export function openStage(browser, base, script, { init, before } = {}) {
  return openStageWith(browser, base, { settings: { script }, init, before });
}

// Index of the display token after the first occurrence of s in the editor's text, skipping
// punctuation and line breaks: where the follower puts its target once s is heard.
export function tokenAfter(page, s) {
  return page.evaluate((s) => {
    const toks = TP_RENDER.tokenize(document.getElementById('editor').value);
    let text = '';
    for (let i = 0; i < toks.length; i++) {
      text += toks[i];
      if (text.endsWith(s)) { let j = i + 1; while (/^[。\n]$/.test(toks[j])) j++; return j; }
    }
    return -1;
  }, s);
}

export const waitToast = (page, text) => waitInPage(page, (t) => (document.getElementById('toast')?.textContent || '') === t, text);

// The stage script of the follow suites: line 1 is the first utterance, the second sits far
// down, and the fillers hold no model tokens.
const FILL = Array.from({ length: 30 }, (_, i) => '甲乙丙丁戊己庚辛壬癸'.slice(i % 10) + '子丑寅卯。').join('\n');
export const SCRIPT = `春夏秋冬。\n${FILL}\n山水风月。\n${FILL}`;
