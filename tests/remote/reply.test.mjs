// The reply flow: the stage's queue rules, the phone's live-reply tab over the real relay, markup
// in viewer names shown as text on both pages, and the phone with its relay down or disabled.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setup, waitFor, PHONE } from './pages.mjs';

let env;
test.before(async () => { env = await setup(); });
test.after(async () => { await env.close(); });

const item = (id, extra = {}) => ({ type: 'append', id, u: '观众' + id, dm: '问题' + id, text: '回答' + id, hi: false, hits: [], ...extra });

test('queue rules: cap, trimming, update in place, back, put first, keepall, export', async () => {
  const stage = await env.stage({ code: 'rq' });
  const run = (fn, arg) => stage.evaluate(fn, arg);

  // 101 unread: all kept; one read among 100 is dropped when a new item comes.
  const r1 = await run(() => {
    const R = TP_REPLY;
    R.clearQ();
    for (let i = 0; i < 101; i++) R.append({ id: 'u' + i, text: 't' + i });
    const all = R.getQ().length;
    R.clearQ();
    for (let i = 0; i < 100; i++) R.append({ id: 'r' + i, text: 't' + i });
    R.markreadAt('r5'); R.markreadAt('r7');
    R.append({ id: 'new', text: 'n' });
    const q = R.getQ();
    return { all, len: q.length, has5: q.some((x) => x.id === 'r5'), has7: q.some((x) => x.id === 'r7'), last: q[q.length - 1].id };
  });
  assert.deepEqual(r1, { all: 101, len: 100, has5: false, has7: true, last: 'new' });

  // Update in place keeps read state and place; an identical repeat changes nothing.
  const r2 = await run(() => {
    const R = TP_REPLY;
    R.clearQ();
    R.append({ id: 'a', text: 'A', dm: 'q' }); R.append({ id: 'b', text: 'B' }); R.markreadAt('a');
    const badge0 = document.getElementById('rpBadge').textContent;
    R.append({ id: 'a', text: 'A2', dm: 'q', u: '新名' });
    const q = R.getQ();
    const again = JSON.stringify(q);
    R.append({ id: 'a', text: 'A2', dm: 'q', u: '新名' });
    return { first: q[0], same: again === JSON.stringify(R.getQ()), badge0, badge: document.getElementById('rpBadge').textContent };
  });
  assert.deepEqual(r2.first, { id: 'a', u: '新名', dm: 'q', text: 'A2', hi: false, hits: [], read: true });
  assert.equal(r2.same, true);
  assert.equal(r2.badge, r2.badge0, 'an update raises no badge');

  // Back: nothing at the first item; after all are read, the last reopens. Put first: current place.
  const r3 = await run(() => {
    const R = TP_REPLY;
    R.clearQ();
    ['x', 'y', 'z'].forEach((id) => R.append({ id, text: id }));
    R.prev();
    const atStart = R.getQ().map((i) => i.read).join();
    R.markread(); R.markread(); R.markread();
    R.prev();
    const reopened = R.getQ().map((i) => i.read).join();
    R.markread(); R.markreadAt('x'); // all read again
    R.append({ id: 'w', text: 'w' }); R.append({ id: 'v', text: 'v' });
    R.top('v'); // to the current place, ahead of w
    R.top('x'); // a read item moves to the current place and stays read
    return { atStart, reopened, order: R.getQ().map((i) => i.id + (i.read ? '.' : '')).join(' '), cur: R.curIdx() };
  });
  assert.deepEqual(r3, { atStart: 'false,false,false', reopened: 'true,true,false', order: 'y. z. x. v w', cur: 3 });

  // keepall without a value toggles; false caps again.
  const r4 = await run(() => {
    const R = TP_REPLY;
    R.clearQ();
    handleRemote({ type: 'keepall' });
    for (let i = 0; i < 105; i++) R.append({ id: 'k' + i, text: 'k' });
    for (let i = 0; i < 10; i++) R.markreadAt('k' + i);
    const kept = R.getQ().length;
    handleRemote({ type: 'keepall', value: false });
    return { kept, capped: R.getQ().length, toast: document.getElementById('toast').textContent };
  });
  assert.deepEqual(r4, { kept: 105, capped: 100, toast: '队列恢复 100 条上限裁剪' });

  // Export of an empty queue.
  const text = await run(() => { TP_REPLY.clearQ(); return TP_REPLY.buildExport(); });
  const lines = text.split('\n');
  assert.match(lines[0], /^本场直播话术流（.+）$/);
  assert.deepEqual(lines.slice(1), ['', '（本场没有话术记录）']);
  assert.deepEqual(stage.errors, []);
});

test('the first append turns the stage to the reply flow; the export reaches the relay; keys mark read and go back', async () => {
  const stage = await env.stage({ code: 'rv' });
  const relay = await env.listen('rv', 'main');
  assert.equal(await stage.locator('#replyView').isHidden(), true);
  await env.post('rv', item('1'));
  await waitFor(() => stage.locator('#replyView').isVisible());
  assert.equal(await stage.locator('#rpMain').textContent(), '回答1');
  assert.equal(await stage.locator('#rpCtxLine').textContent(), '↳ 观众1 问：问题1');
  await env.post('rv', item('2'));
  await waitFor(async () => (await stage.locator('#replyPill').textContent()) === ' 话术 1/2 ·2未读');
  assert.equal(await stage.locator('#rpBadge').textContent(), '+2 新到');
  const q = await relay.next((e) => e.json && e.json.type === '_q' && e.json.q.length === 2);
  assert.equal(q.json.cur, '1');

  await stage.keyboard.press('ArrowRight');
  await waitFor(async () => (await stage.locator('#rpMain').textContent()) === '回答2');
  await stage.keyboard.press('ArrowLeft');
  await waitFor(async () => (await stage.locator('#rpMain').textContent()) === '回答1');

  await stage.evaluate(() => handleRemote({ type: 'exportQ' }));
  const ex = await relay.next((e) => e.json && e.json.type === '_export');
  assert.deepEqual(ex.json.text.split('\n').slice(2), ['[待念] 1. 回答1', '      ↳ 观众1：问题1', '[待念] 2. 回答2', '      ↳ 观众2：问题2']);

  await stage.locator('#rpBackBtn').click();
  assert.equal(await stage.locator('#replyView').isHidden(), true);
  assert.equal(await stage.evaluate(() => tpReadState().replyActive), false);
});

test('flow mode: the current row sits at 35 % of the list, arrivals keep the reading place, playing scrolls at the script pace', async () => {
  const stage = await env.stage({ code: 'fl' });
  const r = await stage.evaluate(() => {
    const R = TP_REPLY;
    for (let i = 0; i < 30; i++) R.append({ id: 'f' + i, text: '这是第' + i + '条回复，'.repeat(3) });
    R.setRd('flow');
    for (let i = 0; i < 12; i++) R.markread();
    const box = document.getElementById('rpFlow');
    const cur = box.querySelector('.rp-row.cur');
    const followed = (cur.offsetTop - box.scrollTop) / box.clientHeight;
    box.scrollTop = 123;
    R.append({ id: 'late', text: '新到的一条' });
    const kept = box.scrollTop;
    // Frames of a 60 Hz loop: each step is a fraction of a pixel.
    tpState.speed = 60;
    const from = box.scrollTop;
    for (let i = 0; i < 120; i++) R.flowScroll(1 / 60);
    return { followed, kept, moved: box.scrollTop - from, want: 2 * tpState.avgCharW };
  });
  assert.ok(Math.abs(r.followed - 0.35) < 0.01, `current row at ${r.followed}`);
  assert.equal(r.kept, 123);
  assert.ok(Math.abs(r.moved - r.want) <= 1, `moved ${r.moved} px, want ${r.want}`);
  assert.deepEqual(stage.errors, []);
});

test('flow and review lists stay true to the queue through every action, row for row', async () => {
  const stage = await env.stage({ code: 'fk' });
  const r = await stage.evaluate(() => {
    const R = TP_REPLY;
    // What the two lists must show, read straight from the queue.
    const want = (recap) => {
      const q = R.getQ(), cur = R.curIdx();
      return q.map((it, i) => [(i + 1) + '. ' + it.text, it.read, i === cur, recap ? !it.read : !it.read && ctxOn()].join('|'));
    };
    const ctxOn = () => document.getElementById('rpCtx').textContent === '收起上下文';
    const shown = (sel, recap) => [...document.querySelectorAll(sel)].map((row) =>
      [row.firstChild.textContent, row.classList.contains('read'), row.classList.contains('cur'),
        recap ? !!row.querySelector('button') : !!row.querySelector('.rp-row-ctx')].join('|'));
    const bad = [];
    const check = (what) => {
      const a = shown('#rpFlow .rp-row', false), b = shown('#rpRecapList .rp-rec', true);
      if (JSON.stringify(a) !== JSON.stringify(want(false))) bad.push(what + ' (flow)');
      if (JSON.stringify(b) !== JSON.stringify(want(true))) bad.push(what + ' (review)');
    };
    R.clearQ();
    R.setRd('flow');
    document.getElementById('rpRecapModal').hidden = false;
    const steps = [
      ['450 arrivals', () => { for (let i = 0; i < 450; i++) R.append({ id: 'k' + i, text: '回复' + i, u: 'u' + i, dm: 'd' + i }); }],
      ['read three', () => { R.markread(); R.markread(); R.markreadAt('k300'); }],
      ['a changed text', () => R.append({ id: 'k10', text: '改过的回复', u: 'u10', dm: 'd10' })],
      ['put first from deep in the list', () => R.top('k420')],
      ['put first from a block\'s edge', () => R.top('k199')],
      ['back', () => R.prev()],
      ['context off', () => document.getElementById('rpCtx').click()],
      ['an arrival that drops the oldest read', () => { R.keepall(false); R.append({ id: 'late', text: '新到' }); }],
      ['clear, then one', () => { R.clearQ(); R.append({ id: 'one', text: '只有一条' }); }],
    ];
    for (const [what, fn] of steps) { fn(); check(what); }
    document.getElementById('rpRecapModal').hidden = true;
    return { bad, rows: document.querySelectorAll('#rpFlow .rp-row').length };
  });
  assert.deepEqual(r, { bad: [], rows: 1 });
  assert.deepEqual(stage.errors, []);
});

test('the phone live-reply tab: pick, keep, swipe, push all; the on-stage queue; markup stays text', async () => {
  const ctx = await env.browser.newContext({ locale: 'zh-CN', viewport: { width: 1280, height: 800 } });
  const stage = await env.stage({ code: 'talk', context: ctx });
  const phone = await env.phone('?code=talk&tab=%E8%AF%9D%E6%9C%AF');
  const relay = await env.listen('talk', 'main');
  assert.equal(await phone.locator('#paneTalk').isVisible(), true);
  await waitFor(() => phone.locator('#lightPc').textContent().then((t) => t.includes('电脑端已开')));

  const evil = '<img src=x onerror="window.__pwned=1">';
  const pend = {
    type: '_pend', q: [
      { id: 'p1', u: evil, dm: '多少钱', text: '九十九元', hi: true, hits: [], pushed: false, status: 'ready' },
      { id: 'p2', u: '', dm: '<b>包邮吗</b>', text: '', hi: false, hits: [], pushed: false, status: 'timeout' },
      { id: 'p3', u: '小王', dm: '尺码', text: '均码', hi: false, hits: ['最'], pushed: false, status: 'ready' },
      { id: 'p4', u: '小李', dm: '发货', text: '', hi: false, hits: [], pushed: false, status: 'queued' },
    ],
  };
  await env.post('talk', pend);
  await waitFor(async () => (await phone.locator('#talkBadge').textContent()) === '4');
  assert.equal(await phone.locator('#pendList .row').first().locator('b').textContent(), evil);
  assert.match(await phone.locator('#pendList').textContent(), /【待生成】<b>包邮吗<\/b>.*生成超时 · 点「选它」重试/);
  // The stage's pending pill counts the same items.
  await waitFor(async () => (await stage.locator('#replyPickPill').textContent()) === '待选 4');

  // "选它" asks the workbench for a reply.
  await phone.locator('#pendList .row').nth(1).getByText('选它', { exact: true }).tap();
  const pick = await relay.next((e) => e.json && e.json.type === 'pick');
  assert.equal(pick.json.id, 'p2');
  // "✕" hides an item here only.
  await phone.locator('#pendList .row').nth(3).getByText('✕').tap();
  await waitFor(async () => (await notice(phone)) === '已滑掉 1 条');
  // Push all: the two items with text go to the stage; p2 still waits for its text.
  await phone.tap('#btnPushAll');
  await waitFor(() => stage.evaluate(() => TP_REPLY.getQ().length === 2));
  assert.deepEqual(await stage.evaluate(() => TP_REPLY.getQ().map((i) => [i.id, i.hi, i.hits])), [['p1', true, []], ['p3', false, ['最']]]);
  assert.equal(await phone.locator('#pendList .row').count(), 1);
  await waitFor(async () => (await notice(phone)) === '已上推 2 条');
  // The same ids again stay hidden on this phone.
  await env.post('talk', pend);
  await waitFor(async () => (await phone.locator('#pendN').textContent()) === '1');

  // The on-stage list comes back through `_q`; "现在念" and the mode buttons drive the stage.
  await waitFor(async () => (await phone.locator('#qPos').textContent()) === '1 / 2 未读');
  assert.equal(await phone.locator('#qList .row').first().locator('b').textContent(), '1. ' + evil + ' ★');
  await phone.locator('#qList .row').nth(1).getByText('现在念').tap();
  await waitFor(() => stage.evaluate(() => TP_REPLY.getQ()[0].id === 'p3'));
  await phone.tap('#btnFlow');
  await waitFor(() => phone.evaluate(() => document.getElementById('btnFlow').classList.contains('on')));
  await phone.tap('#btnRead');
  await waitFor(async () => (await phone.locator('#qPos').textContent()) === '1 / 1 未读');

  // Markup arrived as text on the stage too, and nothing ran.
  assert.equal(await stage.locator('#rpFlow img, #rpPickList img, #replyView img').count(), 0);
  await stage.locator('#replyPickPill').click();
  assert.match(await stage.locator('#rpPickList').textContent(), /<b>包邮吗<\/b>/);
  assert.equal(await stage.evaluate(() => window.__pwned), undefined);
  assert.equal(await phone.evaluate(() => window.__pwned), undefined);

  // The stage's own "选它回复": sent once, the button waits while the workbench generates and
  // comes back when that generation timed out.
  const p2Btn = stage.locator('#rpPickList .rp-pick').filter({ hasText: '包邮吗' }).locator('button');
  const from = relay.events.length;
  await p2Btn.click();
  assert.equal((await relay.next((e) => e.json && e.json.type === 'pick', 3000, from)).json.id, 'p2');
  for (const [status, text, disabled] of [['queued', '已让工作台生成…', true], ['timeout', '选它回复', false]]) {
    await env.post('talk', { type: '_pend', q: pend.q.map((i) => (i.id === 'p2' ? { ...i, status } : i)) });
    await waitFor(async () => (await p2Btn.textContent()) === text);
    assert.equal(await p2Btn.isDisabled(), disabled, status);
  }

  // All pushed: the pending pill hides.
  await env.post('talk', { type: '_pend', q: pend.q.map((i) => ({ ...i, pushed: true })) });
  await waitFor(() => stage.locator('#replyPickPill').isHidden());
  assert.deepEqual(env.errors(), []);
  await ctx.close();
});

const notice = (phone) => phone.locator('#notice').textContent();

test('queue snapshots stay within the relay\'s limit however long the session, and the phone still counts right', async () => {
  const stage = await env.stage({ code: 'longq' });
  const phone = await env.phone('?code=longq&tab=talk');
  const relay = await env.listen('longq');
  const reply = (i, n) => ({ id: 'L' + i, u: '观众' + i, dm: '这个怎么买？'.repeat(5), text: ('第' + i + '条回复，') .padEnd(n, '好'), hi: false, hits: [] });

  // 110 unread replies of about 160 characters: over the old 64 KiB, now delivered whole.
  await stage.evaluate((items) => { TP_REPLY.clearQ(); items.forEach((it) => TP_REPLY.append(it)); }, Array.from({ length: 110 }, (_, i) => reply(i, 160)));
  await waitFor(async () => (await phone.locator('#qPos').textContent()) === '1 / 110 未读');
  assert.equal(await phone.locator('#qList .row').count(), 110);

  // A marathon with trimming off: 400 unread replies of 3000 characters (3.6 MB in all). The
  // snapshot is a bounded window; the phone still names the whole count and the right numbers.
  await stage.evaluate(() => handleRemote({ type: 'keepall', value: true }));
  await stage.evaluate((items) => { items.forEach((it) => TP_REPLY.append(it)); TP_REPLY.markreadAt('L0'); TP_REPLY.markreadAt('L1'); },
    Array.from({ length: 290 }, (_, i) => reply(110 + i, 3000)));
  await waitFor(async () => (await phone.locator('#qPos').textContent()) === '1 / 398 未读');
  const snap = relay.events.filter((e) => e.json && e.json.type === '_q').at(-1);
  assert.ok(Buffer.byteLength(snap.text) < 512 * 1024, `${Buffer.byteLength(snap.text)} bytes`);
  assert.equal(snap.json.total, 400);
  assert.equal(snap.json.unread, 398);
  assert.equal(snap.json.from, 0);
  assert.equal(snap.json.cur, 'L2');
  assert.deepEqual(snap.json.q.slice(0, 3).map((x) => [x.id, x.read]), [['L0', true], ['L1', true], ['L2', false]]);
  assert.ok(snap.json.q.every((x) => x.text.length <= 2000));
  assert.equal(await phone.locator('#qList .row.cur b').textContent(), '3. 观众2');

  // Far into the queue the window starts a few read items before the current one.
  await stage.evaluate(() => { for (let i = 0; i < 298; i++) TP_REPLY.markread(); });
  await waitFor(() => relay.events.filter((e) => e.json && e.json.type === '_q').at(-1).json.cur === 'L300');
  const late = relay.events.filter((e) => e.json && e.json.type === '_q').at(-1).json;
  assert.equal(late.from, 280);
  assert.equal(late.q[0].id, 'L280');
  await waitFor(async () => (await phone.locator('#qList .row.cur b').textContent()) === '301. 观众300');
  assert.deepEqual(env.errors(), []);
});

test('a relay that is down leaves the same-machine path working and the lights saying so', async () => {
  const local = await setup();
  try {
    const ctx = await local.browser.newContext({ locale: 'zh-CN', ...PHONE });
    const stage = await local.stage({ code: 'down', context: ctx });
    const phone = await local.phone('?code=down', { context: ctx });
    await waitFor(() => phone.locator('#lightRelay').textContent().then((t) => t.includes('服务正常')));
    await local.svc.stop();
    await waitFor(() => phone.locator('#lightRelay').textContent().then((t) => t.includes('服务断开')));
    await phone.tap('#btnDown');
    // A refused connection can take a while to report under load.
    await waitFor(async () => (await notice(phone)) === '发送失败：连不上中转服务', { timeout: 15000 });
    await waitFor(() => stage.evaluate(() => tpState.scrollY === 120));
    // The stage's answer still reaches the phone on the same-machine path.
    await waitFor(() => phone.evaluate(() => RC.state() && RC.state().scrollY === 120));
  } finally {
    await local.browser.close();
  }
});

test('an administrator switch turns the phone remote off', async () => {
  const off = await setup({ settings: { features: { remote: false } } });
  try {
    const phone = await off.phone();
    await waitFor(async () => (await phone.locator('#hint').textContent()).startsWith('手机遥控已在后台关闭。'));
    assert.equal(await phone.locator('#btnPlay').isDisabled(), true);
    await phone.evaluate(() => RC.send({ type: 'toggle' }));
    assert.equal(await notice(phone), '手机遥控已关闭');
    // A stage's state still arriving on the stream lights neither lamp.
    await off.post('default', { type: '_state', role: 'main', s: { speed: 77, guard: true } });
    await waitFor(() => phone.evaluate(() => RC.state() && RC.state().speed === 77));
    assert.equal(await phone.locator('#lightRelay').textContent(), ' 服务断开');
    assert.equal(await phone.locator('#lightPc').textContent(), ' 电脑端未开');
    assert.equal(await phone.locator('#guardBar').isHidden(), true);
  } finally {
    await off.close();
  }
});
