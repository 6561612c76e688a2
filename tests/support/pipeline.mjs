// Pipelined HTTP requests for limit tests: one raw request written `count` times at once on one
// connection, the answers read back in order.
import net from 'node:net';

// Back-to-back requests on one connection, all written before the first answer is read: the
// service sees them as fast as it can read, whatever the load on the machine.
export function pipeline({ host, port, raw, count }) {
  return new Promise((resolve, reject) => {
    const statuses = [], bodies = [];
    let buf = Buffer.alloc(0);
    const sock = net.connect(port, host, () => sock.write(raw.repeat(count)));
    sock.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) break;
        const head = buf.subarray(0, end).toString('latin1');
        const len = Number(/content-length:\s*(\d+)/i.exec(head)?.[1] || 0);
        if (buf.length < end + 4 + len) break;
        statuses.push(Number(head.split(' ')[1]));
        bodies.push({ head, body: buf.subarray(end + 4, end + 4 + len).toString('utf8') });
        buf = buf.subarray(end + 4 + len);
      }
      if (statuses.length === count) { sock.destroy(); resolve({ statuses, bodies }); }
    });
    sock.on('error', reject);
    sock.on('close', () => resolve({ statuses, bodies }));
  });
}

