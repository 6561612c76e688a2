// The channel protocol module in Node: builders keep the wire fields, readers clean what a
// receiver takes, and the parameter table bounds the stage's numeric commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const P = require('../../web/channel-protocol.js');

test('clamp holds command values to the table, the low end for non-numbers', () => {
  const cases = [
    ['speed', 1000, 400], ['speed', 3, 10], ['speed', '120', 120], ['speed', 'fast', 10],
    ['size', 300, 140], ['opacity', null, 30], ['opacity', 55, 55], ['opacity', Infinity, 30]
  ];
  for (const [key, v, want] of cases) assert.equal(P.clamp(key, v), want, `${key} ${v}`);
  assert.deepEqual(P.param('speed'), { key: 'speed', def: 60, min: 10, max: 400, step: 5, unit: '' });
});

test('builders put exactly the wire fields on a message', () => {
  assert.deepEqual(P.append({ id: 7, u: 'A', dm: 'q', text: 't', hi: 1, hits: ['x', 3], extra: 1 }),
    { type: 'append', id: '7', u: 'A', dm: 'q', text: 't', hi: false, hits: ['x'] });
  assert.deepEqual(P.command('section', 0), { type: 'section', value: 0 });
  assert.deepEqual(P.command('toggle'), { type: 'toggle' });
  assert.deepEqual(P.state({ a: 1 }), { type: '_state', role: 'main', s: { a: 1 } });
  assert.deepEqual(P.queue([], 'flow', null), { type: '_q', role: 'main', q: [], mode: 'flow', cur: null });
  assert.deepEqual(P.setRd('single'), { type: 'setRd', mode: 'single' });
});

test('switch values are booleans, all four alike', () => {
  const cases = [[true, true], [false, false], [1, true], [2, true], [0, false], [NaN, false], ['true', true], ['1', true],
    [' 1 ', true], ['yes', false], ['false', false], ['0', false], ['', false], [null, false], [undefined, false], [{}, false]];
  for (const [v, want] of cases) assert.equal(P.flag(v), want, JSON.stringify(v));
});

test('readers drop what a receiver cannot use and keep the rest as sent', () => {
  const pend = P.readPend({ type: '_pend', q: [null, 'x', { u: 'no id' },
    { id: 'a', u: 'U', dm: '<b>', text: '', hi: true, hits: 'bad', pushed: true, status: 'timeout' },
    { id: 2, status: 'weird' }] });
  assert.deepEqual(pend, [
    { id: 'a', u: 'U', dm: '<b>', text: '', hi: true, hits: [], pushed: true, status: 'timeout' },
    { id: '2', u: '', dm: '', text: '', hi: false, hits: [], pushed: false, status: 'queued' }
  ]);
  assert.deepEqual(P.readPend({ type: '_pend', q: 'nope' }), []);
  const q = P.readQueue({ type: '_q', q: [{ id: 'a', text: 't', read: 1 }, 5], mode: 'wild', cur: 3 });
  assert.deepEqual(q, { q: [{ id: 'a', u: '', dm: '', text: 't', hi: false, hits: [], read: false }], mode: null, cur: null,
    from: 0, total: null, unread: null, list: true });
  // A window of a long queue says where it sits; counts that are no counts are left out.
  const win = P.queue([], 'single', 'x', { from: 280, total: 400, unread: 100 });
  assert.deepEqual(win, { type: '_q', role: 'main', q: [], mode: 'single', cur: 'x', from: 280, total: 400, unread: 100 });
  assert.deepEqual(P.readQueue(win), { q: [], mode: 'single', cur: 'x', from: 280, total: 400, unread: 100, list: true });
  const odd = P.readQueue({ type: '_q', q: 'nope', from: -3, total: 'x', unread: 2.7 });
  assert.deepEqual([odd.list, odd.from, odd.total, odd.unread], [false, 0, null, 2]);
  assert.equal(P.readState({ type: '_state', s: [1] }), null);
  assert.equal(P.parse('{"type":1}'), null);
  assert.deepEqual(P.parse('{"type":"toggle"}'), { type: 'toggle' });
  assert.ok(P.isSnapshot('_pend') && !P.isSnapshot('connected'));
  assert.ok(P.isQueueCommand('keepall') && !P.isQueueCommand('pick') && !P.isQueueCommand('speed'));
});
