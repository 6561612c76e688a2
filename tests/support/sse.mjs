// A small event-stream client over node:http for service tests: parses events as they arrive
// and lets a test wait for the next one that matches. `localAddress` picks the client's source
// address (any 127.x.y.z reaches the loopback service), so tests can act as several machines.
import http from 'node:http';

export function openStream(url, { localAddress, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const events = [], waiters = [];
    let raw = '', buf = '', closed = false;
    const req = http.get(url, { localAddress, headers, agent: false }, (res) => {
      res.setEncoding('utf8');
      const stream = {
        status: res.statusCode, headers: res.headers, events, res,
        raw: () => raw,
        closed: () => closed,
        // Resolves with the first event (at or after index `from`) whose parsed data passes `pred`.
        next(pred = () => true, timeout = 5000, from = 0) {
          const hit = events.slice(from).find((e) => pred(e));
          if (hit) return Promise.resolve(hit);
          return new Promise((ok, fail) => {
            const w = { pred, ok };
            const t = setTimeout(() => { waiters.splice(waiters.indexOf(w), 1); fail(new Error('no matching event within ' + timeout + ' ms; got ' + JSON.stringify(events))); }, timeout);
            w.ok = (e) => { clearTimeout(t); ok(e); };
            waiters.push(w);
          });
        },
        close() { closed = true; req.destroy(); },
        body: '',
      };
      if (res.statusCode !== 200) {
        res.on('data', (d) => (stream.body += d));
        res.on('end', () => resolve(stream));
        return;
      }
      res.on('data', (chunk) => {
        raw += chunk;
        buf += chunk;
        let i;
        while ((i = buf.indexOf('\n\n')) >= 0) {
          const block = buf.slice(0, i);
          buf = buf.slice(i + 2);
          const data = block.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(l[5] === ' ' ? 6 : 5));
          if (!data.length) continue;
          const text = data.join('\n');
          let json = null;
          try { json = JSON.parse(text); } catch { /* not JSON: keep the text */ }
          const ev = { text, json, at: performance.now() };
          events.push(ev);
          for (const w of [...waiters]) if (w.pred(ev)) { waiters.splice(waiters.indexOf(w), 1); w.ok(ev); }
        }
      });
      res.on('close', () => { closed = true; });
      resolve(stream);
    });
    req.on('error', (e) => (closed ? null : reject(e)));
  });
}
