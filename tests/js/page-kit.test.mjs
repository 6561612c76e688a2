// The page kit in Node: storage that never throws on trouble but refuses unregistered keys,
// and the typing guard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Kit = require('../../web/page-kit.js');

class MemoryStorage {
  constructor({ full = false } = {}) { this.m = new Map(); this.full = full; }
  getItem(k) { return this.m.has(k) ? this.m.get(k) : null; }
  setItem(k, v) { if (this.full) throw new Error('QuotaExceededError'); this.m.set(k, String(v)); }
  removeItem(k) { this.m.delete(k); }
}

test('storage: JSON round trip, fallbacks on trouble, registered keys only', () => {
  globalThis.localStorage = new MemoryStorage();
  assert.equal(Kit.store.setJSON('tp_scripts', [{ title: 'a' }]), true);
  assert.deepEqual(Kit.store.getJSON('tp_scripts', null), [{ title: 'a' }]);
  assert.equal(Kit.store.set('tp_lyrics_state_talk', 'x'), true, 'a registered prefix');

  localStorage.setItem('tp_settings', '{broken');
  assert.deepEqual(Kit.store.getJSON('tp_settings', { d: 1 }), { d: 1 });
  assert.equal(Kit.store.setJSON('tp_settings', { a: 1n }), false, 'a value JSON cannot write');

  globalThis.localStorage = new MemoryStorage({ full: true });
  assert.equal(Kit.store.setJSON('tp_scripts', []), false, 'a full storage is false, not a throw');
  Object.defineProperty(globalThis, 'localStorage', { get() { throw new Error('SecurityError'); }, configurable: true });
  assert.equal(Kit.store.get('tp_scripts', 'fb'), 'fb');
  assert.equal(Kit.store.set('tp_scripts', 'x'), false);
  delete globalThis.localStorage;
  assert.equal(Kit.session.get('tp_follow_on', ''), '', 'no storage at all');

  assert.throws(() => Kit.store.get('tp_unlisted', null), /registry/);
  assert.throws(() => Kit.session.set('nuvra_new_key', '1'), /registry/);
});

test('typing: inputs, text areas, selects and editable content', () => {
  const el = (tagName, isContentEditable = false) => ({ nodeType: 1, tagName, isContentEditable });
  const cases = [['INPUT', false, true], ['textarea', false, true], ['SELECT', false, true], ['DIV', true, true],
    ['DIV', false, false], ['BUTTON', false, false]];
  for (const [tag, editable, want] of cases) assert.equal(Kit.typing({ target: el(tag, editable) }), want, tag);
  globalThis.document = { activeElement: el('INPUT') };
  assert.equal(Kit.typing({ target: { nodeType: 9 } }), true, 'an event on the document reads the focus');
  delete globalThis.document;
});

test('texts: masks, dates, untitled and cut titles have one home', () => {
  for (const [acct, shown] of [['13812345678', '138****5678'], ['ab@x.cn', 'a***@x.cn'], ['abc@x.cn', 'ab***@x.cn'],
    ['12345678901', '12345678901'], ['', ''], [null, '']]) assert.equal(Kit.maskAccount(acct), shown, String(acct));
  for (const [key, shown] of [['', ''], ['abcd', '****'], ['sk-123456', 'sk****56'], ['sk-1234567890abcdef', 'sk-12****def']]) {
    assert.equal(Kit.maskKey(key), shown, key);
  }
  const t = new Date(2026, 0, 5, 9, 3, 7);
  assert.equal(Kit.date(t, 'YYYY-MM-DD hh:mm:ss'), '2026-01-05 09:03:07');
  assert.equal(Kit.date(t.getTime(), 'M月D日 hh:mm'), '1月5日 09:03', 'milliseconds');
  assert.equal(Kit.date(t.getTime() / 1000, 'YYYY/M/D'), '2026/1/5', 'seconds, as the service sends them');
  for (const bad of [0, '', null, undefined, 'x', -5, NaN]) assert.equal(Kit.date(bad, 'YYYY'), '', String(bad));
  assert.equal(Kit.untitled('  晚场 '), '晚场');
  assert.equal(Kit.untitled('  '), '未命名稿件');
  assert.equal(Kit.untitled(null, ''), '');
  assert.equal(Kit.cut('😀一二三', 3), '😀一二…', 'whole characters, marked when cut');
  assert.equal(Kit.cut('一二三', 3), '一二三');
  assert.equal(Kit.cut('一二三四', 2, ''), '一二');
});

test('platforms: one table of keys and names', () => {
  assert.deepEqual(Kit.PLATFORMS.map((p) => p[0]), ['douyin', 'kuaishou', 'xhs', 'sph']);
  assert.equal(Kit.platName('kuaishou'), '快手');
  assert.equal(Kit.platName('weibo'), 'weibo', 'an unknown key shows itself');
  assert.equal(Kit.platKey('小红书'), 'xhs');
  assert.equal(Kit.platKey('通用'), '');
});

test('countdown: the button counts down and comes back; a new one replaces the last', async (t) => {
  t.mock.timers.enable({ apis: ['setInterval'] });
  const btn = { disabled: false, textContent: '获取验证码' };
  Kit.countdown(btn, 3, '获取验证码');
  assert.deepEqual([btn.disabled, btn.textContent], [true, '3 秒后重发']);
  t.mock.timers.tick(1000);
  assert.equal(btn.textContent, '2 秒后重发');
  const stop = Kit.countdown(btn, 60, '重新获取');
  t.mock.timers.tick(2000);
  assert.equal(btn.textContent, '58 秒后重发', 'the first one no longer ticks');
  stop();
  assert.deepEqual([btn.disabled, btn.textContent], [false, '重新获取']);
  Kit.countdown(btn, 2);
  t.mock.timers.tick(2000);
  assert.deepEqual([btn.disabled, btn.textContent], [false, '获取验证码']);
});
