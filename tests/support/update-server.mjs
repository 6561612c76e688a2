// The update server's stand-in: HTTPS on loopback with a certificate from a test CA made here
// (openssl), serving what a test puts into its table. The shell trusts the CA only through the
// test-only variable VELTRA_TEST_CA_FILE.
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

let certs = null;

// A CA and a server certificate for localhost and 127.0.0.1, made once per test process.
export function testCertificates() {
  if (certs) return certs;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-ca-'));
  process.once('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const f = (n) => path.join(dir, n);
  const ssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  fs.writeFileSync(f('ca.ext'), 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n');
  fs.writeFileSync(f('srv.ext'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  ssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', f('ca.key'),
    '-out', f('ca.pem'), '-days', '3', '-subj', '/CN=Veltra Test CA', '-extensions', 'v3_ca',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  ssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', f('srv.key'),
    '-out', f('srv.csr'), '-subj', '/CN=localhost');
  ssl('x509', '-req', '-in', f('srv.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-out', f('srv.pem'), '-days', '3', '-extfile', f('srv.ext'));
  certs = { caFile: f('ca.pem'), key: fs.readFileSync(f('srv.key')), cert: fs.readFileSync(f('srv.pem')) };
  return certs;
}

export const md5 = (s) => crypto.createHash('md5').update(s).digest('hex');

// routes: path → { body, type, status } (body a string or Buffer), replaced at any time.
// requests: every path asked for, in order.
export async function startUpdateServer() {
  const { key, cert, caFile } = testCertificates();
  const routes = new Map(), requests = [];
  const server = https.createServer({ key, cert }, (req, res) => {
    const p = new URL(req.url, 'https://x').pathname;
    requests.push(p);
    const r = routes.get(p);
    if (!r) { res.writeHead(404, { 'Content-Type': 'text/plain' }); res.end('not found'); return; }
    res.writeHead(r.status || 200, { 'Content-Type': r.type || 'application/octet-stream' });
    res.end(r.body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `https://127.0.0.1:${server.address().port}`;
  return {
    url, caFile, routes, requests,
    put(p, body, type) { routes.set(p, { body, type }); },
    json(p, value) { routes.set(p, { body: JSON.stringify(value), type: 'application/json' }); },
    asked(p) { return requests.filter((r) => r === p).length; },
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}
