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
