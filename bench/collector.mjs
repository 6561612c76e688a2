// The collector: frames decoded per second for a realistic mix (a response of 20 entries, 5 of
// them chat) against the protobufjs library decoding the same frames with a schema, in the same
// run; then a 4-hour run compressed in time (the collector's waits divided, frames at a high
// rate) with its memory sampled, reported as the ratio of the last third to the first.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import * as pb from '../tests/collector/pb.mjs';
import { startPlatform, startServiceStandIn, platformEnv, run, tempDir } from '../tests/collector/standins.mjs';
import { waitFor } from '../tests/support/wait.mjs';

const require = createRequire(import.meta.url);
const { decodeFrame } = require('../collector/protobuf_parser.js');
const protobuf = require('protobufjs');

// ---- decode speed
const root = protobuf.parse(`
syntax = "proto3";
message PushFrame { uint64 seq = 1; uint64 log = 2; string encoding = 6; uint64 type = 9; bytes payload = 8; }
message Response { repeated Message messages = 1; string cursor = 2; uint64 fetch = 3; }
message Message { string method = 1; bytes payload = 2; }
message Common { uint64 method = 2; }
message User { uint64 id = 2; string nickname = 3; }
message ChatMessage { Common common = 1; User user = 2; string content = 3; }
`).root;
const [PushFrame, Response, ChatMessage] = ['PushFrame', 'Response', 'ChatMessage'].map((n) => root.lookupType(n));
function baseline(buf) {
  const out = [];
  const res = Response.decode(PushFrame.decode(buf).payload);
  for (const m of res.messages) {
    if (m.method !== 'WebcastChatMessage') continue;
    const c = ChatMessage.decode(m.payload);
    if (c.content) out.push({ nickname: (c.user && c.user.nickname) || '观众', content: c.content });
  }
  return out;
}

const frames = [];
for (let f = 0; f < 200; f++) {
  const entries = [];
  for (let i = 0; i < 20; i++) {
    if (i % 4 === 0) entries.push(pb.chatEntry({ nick: `观众${f}_${i}`, content: `第${f}帧的第${i}条弹幕，主播这个多少钱？` }));
    else if (i % 4 === 1) entries.push(pb.giftEntry('玫瑰'.repeat(1 + (i % 3))));
    else if (i % 4 === 2) entries.push(pb.likeEntry());
    else entries.push(pb.entry('WebcastMemberMessage', pb.msg(pb.len(1, pb.msg(pb.num(1, 7), pb.num(2, 99))), pb.len(2, pb.user('进场的人')), pb.len(5, 'x'.repeat(60)))));
  }
  frames.push(pb.frame(pb.response(entries), { type: 0 }));
}
const a = decodeFrame(frames[7]);
const b = baseline(frames[7]);
if (JSON.stringify(a) !== JSON.stringify(b) || a.length !== 5) throw new Error('the two decoders disagree');

function rate(fn) {
  const runs = [];
  for (let r = 0; r < 7; r++) {
    const t0 = performance.now();
    let n = 0;
    while (performance.now() - t0 < 300) for (const f of frames) { fn(f); n++; }
    runs.push(n / ((performance.now() - t0) / 1000));
  }
  return runs.sort((x, y) => x - y)[3];
}
rate(decodeFrame); rate(baseline); // warm-up
const ours = rate(decodeFrame);
const lib = rate(baseline);
console.log(`decode: ${Math.round(ours)} frames/s, protobufjs with a schema ${Math.round(lib)} frames/s, ratio ${(lib / ours).toFixed(2)}× (target ≤ 2×, ≥ 20000 frames/s)`);

// ---- four hours in little time
const platform = await startPlatform();
const service = await startServiceStandIn();
const data = tempDir();
fs.writeFileSync(data + '/key', 'key-one');
const SCALE = 1440; // 4 h → 10 s of the collector's waits
const SECONDS = Number(process.env.BENCH_SOAK_SECONDS || (4 * 3600) / SCALE);
const c = run('collect.js', ['--room', '123456', '--port', String(service.port)],
  platformEnv(platform, data, { TP_TIME_SCALE: String(SCALE), LOCAL_KEY_FILE: data + '/key' }));
await c.waitLine('✓ wss 已直连推流接口');
const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${c.child.pid}/status`, 'utf8'))[1]) * 1024;
const samples = [];
let seq = 0;
const t0 = Date.now();
while (Date.now() - t0 < SECONDS * 1000) {
  // 5 new texts per frame (the de-duplication table fills and stays at its bound), a gzip frame
  // every fifth time, a broken one every tenth.
  for (let i = 0; i < 20; i++) {
    seq++;
    const body = pb.response([0, 1, 2, 3, 4].map((k) => pb.chatEntry({ nick: `n${seq % 97}`, content: `t${seq}_${k}` })));
    platform.send(seq % 10 === 0 ? Buffer.from([0x42, 0xff, 0xff]) : pb.frame(seq % 5 === 0 ? pb.gzip(body) : body, { type: seq % 5 === 0 ? 1 : 0 }));
  }
  await new Promise((r) => setTimeout(r, 20));
  samples.push(rss());
}
await waitFor(() => service.pushes.length > 0);
const third = Math.floor(samples.length / 3);
const avg = (xs) => xs.reduce((s, x) => s + x, 0) / xs.length;
const first = avg(samples.slice(third / 2, third));
const last = avg(samples.slice(-third));
console.log(`soak: ${seq} frames in ${SECONDS} s (${(SECONDS * SCALE / 3600).toFixed(1)} h of the collector's clock), ${service.pushes.length} pushes; ` +
  `memory ${(first / 2 ** 20).toFixed(0)} MiB → ${(last / 2 ** 20).toFixed(0)} MiB, ratio ${(last / first).toFixed(2)} (flat ≈ 1)`);
await c.stop();
await platform.close();
await service.close();
