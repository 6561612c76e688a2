// A stand-in for the user's AI provider and local model server, on a loopback port: the
// OpenAI-compatible chat (event stream) and model list under /v1, and the native local server's
// /api/chat (NDJSON) and /api/tags. The model name picks the behaviour:
//   "<anything>"  three pieces "你", "好", "！" then [DONE], connection closed
//   "open"        the same, but the connection stays open after [DONE] (native: after done)
//   "gated"       the first piece, then waits until release() before the rest (waiting()
//                 counts the answers held there)
//   "slow"        nothing at all until release()
//   "cut"         two pieces, then the connection is destroyed midway
//   "e401" …      that status with a JSON error body (its message holds markup)
//   "big"         pieces without end until the client goes away
//   "markup"      one piece holding markup
//   "echo401"     401 whose message repeats the key it was sent (as some providers do)
//   "echokey"     one piece, then an error record repeating the key, written in two halves
//   "html"        200 with a web page instead of an answer
//   "whole"       200 with one pretty-printed JSON answer (no stream) saying "好"
//   "errmid"      one piece, then an error record (the provider gave up midway)
//   "echo"        a deterministic writer: answers the task lines of the prompt (from the last
//                 user message's "任务：" on), so a test can judge what the prompt asked for
// e429 also sends Retry-After: 7.
// say(text) makes every other model answer `text` instead, in pieces of up to five characters
// ('' answers nothing at all); say(null) returns to the three pieces; answer(model, text) does the
// same for one model name only. `tags` replaces the native server's model list ({name, size}).
// `requests` records each request (path, headers, parsed body); `closed` counts requests whose
// client went away before the answer ended. With `cors`, pages of any origin may call it (as
// a local server set up for browsers); without, a page's direct request is refused.
import http from 'node:http';

export const PIECES = ['你', '好', '！'];
export const MARKUP = '<img src=x onerror="window.__xss=1">好';

const sse = (text) => `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;
const nd = (text) => JSON.stringify({ message: { role: 'assistant', content: text }, done: false }) + '\n';

export async function startFakeAI({ host = '127.0.0.1', port = 0, pieceDelay = 0, cors = false, tags = null } = {}) {
  const requests = [];
  let gate = null;
  const waitGate = () => new Promise((resolve) => (gate ? gate.push(resolve) : (gate = [resolve])));
  const stats = { closed: 0 };
  let said = null;
  const perModel = new Map();
  const server = http.createServer((req, res) => {
    if (cors) {
      res.setHeader('Access-Control-Allow-Origin', '*');
      res.setHeader('Access-Control-Allow-Headers', 'Content-Type, Authorization');
      res.setHeader('Access-Control-Allow-Private-Network', 'true');
      if (req.method === 'OPTIONS') { res.writeHead(204); return res.end(); }
    }
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (raw += d));
    req.on('end', async () => {
      let body = null;
      try { body = JSON.parse(raw); } catch { /* GET or not JSON */ }
      const rec = { path: req.url, method: req.method, headers: req.headers, body, at: Date.now() };
      requests.push(rec);
      let ended = false;
      res.on('close', () => { if (!ended) stats.closed++; });
      const finish = () => { ended = true; res.end(); };
      if (req.method === 'GET' && req.url.endsWith('/models')) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return finish(res.write(JSON.stringify({ data: [{ id: 'fake-a' }, { id: 'fake-b' }] })));
      }
      if (req.method === 'GET' && req.url === '/api/tags') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return finish(res.write(JSON.stringify({ models: tags || [{ name: 'qwen2.5:7b' }, { name: 'llama3.1' }] })));
      }
      const native = req.url === '/api/chat';
      const model = (body && body.model) || '';
      const m = /^e(\d{3})$/.exec(model);
      const key = String(req.headers.authorization || '').replace(/^Bearer /, '');
      if (model === 'echo401') {
        res.writeHead(401, { 'Content-Type': 'application/json' });
        return finish(res.write(JSON.stringify({ error: { message: `Incorrect API key provided: ${key}. Find your key at the console.` } })));
      }
      if (model === 'html') {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        return finish(res.write('<!doctype html><html><body><p>Welcome to nginx!</p></body></html>'));
      }
      if (model === 'whole') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return finish(res.write(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: '好' } }] }, null, 2)));
      }
      if (m) {
        const headers = { 'Content-Type': 'application/json' };
        if (m[1] === '429') headers['Retry-After'] = '7';
        res.writeHead(Number(m[1]), headers);
        return finish(res.write(JSON.stringify({ error: { message: '<b>bad</b> key', type: 'invalid_request_error' } })));
      }
      if (!native && !req.url.endsWith('/chat/completions')) {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        return finish(res.write('{"error":"no such path"}'));
      }
      if (model === 'slow') await waitGate();
      res.writeHead(200, { 'Content-Type': native ? 'application/x-ndjson' : 'text/event-stream' });
      const piece = native ? nd : sse;
      const pause = () => new Promise((r) => setTimeout(r, pieceDelay));
      if (model === 'big') {
        const filler = piece('字'.repeat(1000));
        const pump = () => { while (!res.destroyed && res.write(filler)); if (!res.destroyed) res.once('drain', pump); };
        return pump();
      }
      if (model === 'echokey' || model === 'errmid') {
        const said = `data: ${JSON.stringify({ error: { message: model === 'echokey' ? `quota of ${key} used up` : 'overloaded' } })}\n\n`;
        const at = said.indexOf(key.slice(4)) + 4;
        const parts = model === 'echokey' && key ? [piece('你好'), said.slice(0, at), said.slice(at)] : [piece('你好'), said];
        for (const p of parts) await new Promise((r) => res.write(p, r));
        return finish();
      }
      const task = () => {
        const user = ((body && body.messages) || []).filter((x) => x.role === 'user').map((x) => x.content).pop() || '';
        return user.slice(Math.max(0, user.indexOf('任务：')));
      };
      const pieces = model === 'markup' ? [MARKUP] : model === 'echo' ? task().match(/[\s\S]{1,5}/g) || []
        : perModel.has(model) ? (perModel.get(model).match(/[\s\S]{1,5}/g) || [])
          : said !== null ? (said.match(/[\s\S]{1,5}/g) || []) : PIECES;
      for (let i = 0; i < pieces.length; i++) {
        if (res.destroyed) return;
        await new Promise((r) => res.write(piece(pieces[i]), r));
        if (model === 'gated' && i === 0) await waitGate();
        // FIN midway: no last chunk. A moment after the pieces, so the browser has them before the
        // cut (arriving together, Chromium may report the broken stream without its data).
        if (model === 'cut' && i === 1) return setTimeout(() => res.socket.end(), 100);
        if (pieceDelay) await pause();
      }
      res.write(native ? JSON.stringify({ message: { content: '' }, done: true }) + '\n' : 'data: [DONE]\n\n');
      if (model !== 'open') finish();
    });
  });
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(port, host, resolve); });
  const bound = server.address().port;
  return {
    port: bound,
    url: `http://${host}:${bound}`,
    requests,
    stats,
    release() { const g = gate || []; gate = null; g.forEach((f) => f()); },
    // Answers held at the gate now: a release before one arrives would leave it waiting.
    waiting() { return gate ? gate.length : 0; },
    say(text) { said = text === null ? null : String(text); },
    answer(model, text) { if (text === null) perModel.delete(model); else perModel.set(model, String(text)); },
    close() { server.closeAllConnections(); return new Promise((r) => server.close(r)); },
  };
}
