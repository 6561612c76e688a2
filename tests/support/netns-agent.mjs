// Runs inside the test's network namespace (tests/support/netns.mjs): reads requests as JSON lines
// on stdin and answers on stdout. {id, op: 'fetch', url, method, headers, body} → {id, status,
// headers, text}; {id, op: 'stream', url} → {id, status, body} then {id, event} per event and
// {id, closed: true}; {id, op: 'close'} ends that stream; {id, op: 'pipeline', host, port, raw,
// count} writes `raw` (one whole request) `count` times at once on one connection and answers
// {id, statuses, bodies} once every response is in; {id, op: 'ws', url, headers} opens a
// WebSocket → {id, open: true} or {id, status}, {id, message} per text message, {id, closed,
// code}; {id, op: 'send', text} sends on it. Ends when stdin closes.
import http from 'node:http';
import { WebSocket } from 'ws';
import { pipeline } from './pipeline.mjs';
import readline from 'node:readline';

const out = (m) => process.stdout.write(JSON.stringify(m) + '\n');
const streams = new Map();

function fetchOnce({ id, url, method, headers, body }) {
  const req = http.request(url, { method, headers, agent: false }, (res) => {
    let text = '';
    res.setEncoding('utf8');
    res.on('data', (d) => (text += d));
    res.on('end', () => out({ id, status: res.statusCode, headers: res.headers, text }));
  });
  req.on('error', (e) => out({ id, error: e.message }));
  req.end(body);
}

function stream({ id, url }) {
  const req = http.get(url, { agent: false }, (res) => {
    res.setEncoding('utf8');
    if (res.statusCode !== 200) {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => { out({ id, status: res.statusCode, body }); out({ id, closed: true }); });
      return;
    }
    out({ id, status: 200 });
    let buf = '';
    res.on('data', (chunk) => {
      buf += chunk;
      let i;
      while ((i = buf.indexOf('\n\n')) >= 0) {
        const block = buf.slice(0, i);
        buf = buf.slice(i + 2);
        const data = block.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(l[5] === ' ' ? 6 : 5));
        if (data.length) out({ id, event: data.join('\n') });
      }
    });
    res.on('close', () => out({ id, closed: true }));
  });
  req.on('error', () => out({ id, closed: true }));
  streams.set(id, req);
}

function socket({ id, url, headers }) {
  const ws = new WebSocket(url, { headers });
  ws.on('open', () => out({ id, open: true }));
  ws.on('unexpected-response', (req, res) => { out({ id, status: res.statusCode }); ws.terminate(); });
  ws.on('message', (data, binary) => { if (!binary) out({ id, message: data.toString() }); });
  ws.on('close', (code) => out({ id, closed: true, code }));
  ws.on('error', () => {});
  streams.set(id, ws);
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (m.op === 'fetch') fetchOnce(m);
  else if (m.op === 'stream') stream(m);
  else if (m.op === 'close') { const r = streams.get(m.id); if (r?.terminate) r.terminate(); else r?.destroy(); }
  else if (m.op === 'ws') socket(m);
  else if (m.op === 'send') streams.get(m.id)?.send(m.text);
  else if (m.op === 'pipeline') pipeline(m).then((r) => out({ id: m.id, ...r }), (e) => out({ id: m.id, error: e.message }));
}).on('close', () => {
  for (const r of streams.values()) (r.terminate ? r.terminate() : r.destroy());
  process.exit(0);
});
