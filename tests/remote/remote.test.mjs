// The phone remote driving the real stage through the real relay of veltra-service, in Chromium:
// both paths, de-duplication, the state push and its echo, pair codes, the switch rule, slider
// drags, the stage closed, two stages, markup in names, bad messages.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setup, tap, stageState, waitFor, PHONE } from './pages.mjs';

let env;
test.before(async () => { env = await setup(); });
test.after(async () => { await env.close(); });

const notice = (phone) => phone.locator('#notice').textContent();

test('a phone press reaching the stage on both paths is carried out once; repeats inside 350 ms count once', async () => {
  // Stage and phone in one browser context: the same-machine path and the relay both carry the press.
  const ctx = await env.browser.newContext({ locale: 'zh-CN', ...PHONE, viewport: { width: 800, height: 700 } });
  const stage = await env.stage({ context: ctx, code: 'both' });
  const phone = await env.phone('?code=both', { context: ctx });
  const relay = await env.listen('both');
  await waitFor(() => phone.locator('#lightPc').textContent().then((t) => t.includes('电脑端已开')));

  const cases = [
    // [gap between two presses in ms, expected scroll moves]
    [0, 1],
    [200, 1],
    [500, 2],
  ];
  for (const [gap, moves] of cases) {
    await phone.waitForTimeout(360); // the previous case's press must not be this one's twin
    await stage.evaluate(() => { tpState.scrollY = 0; });
    const from = relay.events.length;
    // The second press is timed inside the phone page: driving each tap from the test would add
    // the test's own round trips to the gap and make it drift under load.
    await phone.tap('#btnDown');
    if (gap) await phone.evaluate((g) => new Promise((r) => setTimeout(() => { document.getElementById('btnDown').click(); r(); }, g)), gap);
    // Both presses went through the relay, and the stage pushed its state after the last one.
    await waitFor(() => relay.events.slice(from).filter((e) => e.json && e.json.type === 'scrollBy').length === (gap ? 2 : 1));
    const lastCmd = relay.events.slice(from).map((e) => e.json.type).lastIndexOf('scrollBy') + from;
    await relay.next((e) => e.json && e.json.type === '_state', 3000, lastCmd + 1);
    assert.equal((await stageState(stage)).scrollY, 120 * moves, `gap ${gap} ms`);
  }
  await ctx.close();
});

test('the state push: what the phone shows is what the stage reports, and the echo of _state causes no push', async () => {
  const stage = await env.stage({ code: 'echo' });
  const phone = await env.phone('?code=echo');
  const relay = await env.listen('echo');
  await waitFor(() => phone.locator('#lightPc').textContent().then((t) => t.includes('电脑端已开')));

  // Mirror on at the stage itself; the phone's press must then ask for false (the opposite of
  // what the stage confirmed), never a bare toggle.
  await stage.evaluate(() => { TP_PARAMS.setMirror(true); TP_PUSH_STATE(); });
  await waitFor(() => phone.evaluate(() => RC.confirmed().mirror === true));
  await tap(phone, '#btnMirror');
  const cmd = await relay.next((e) => e.json && e.json.type === 'mirror');
  assert.equal(cmd.json.value, false);
  await waitFor(() => stage.evaluate(() => tpState.mirror === false));
  await waitFor(() => phone.evaluate(() => !document.getElementById('btnMirror').classList.contains('on')));

  // Counted over two seconds: one push per command plus at most a heartbeat a second. An echo
  // loop would post every 120 ms.
  const from = relay.events.length;
  await phone.waitForTimeout(2000);
  const pushes = relay.events.slice(from).filter((e) => e.json && e.json.type === '_state').length;
  assert.ok(pushes <= 3, `${pushes} _state posts in 2 s`);

  // Figures follow the stage's snapshot.
  const s = await stageState(stage);
  await waitFor(async () => (await phone.locator('#figChars').textContent()) === `${s.curChar} / ${s.totalChars}`);
  assert.equal(await phone.locator('#figSec').textContent(), `${s.curSection + 1} / ${s.totalSections}`);
  assert.equal(await phone.locator('#secTitle').textContent(), s.sectionTitles[s.curSection]);
});

test('a phone opened in the middle of the script sees the section and position within about a second', async (t) => {
  const stage = await env.stage({ code: 'mid' });
  if (!(await stage.evaluate(() => typeof window.TP_HOME === 'function'))) {
    t.skip('the stage has no frame loop yet, so no heartbeat');
    return;
  }
  await stage.evaluate(() => { TP_JUMP_SECTION(1); TP_JUMP_SECTION(1); TP_JUMP_SECTION(1); });
  await stage.waitForTimeout(1200); // past the start-up push: only the heartbeat can tell the phone
  const s = await stageState(stage);
  assert.ok(s.curSection > 0 && s.curChar > 0);
  const phone = await env.phone('?code=mid');
  const t0 = Date.now();
  await waitFor(async () => (await phone.locator('#figChars').textContent()) === `${s.curChar} / ${s.totalChars}`, { timeout: 2500 });
  assert.ok(Date.now() - t0 < 1800, `took ${Date.now() - t0} ms`);
  assert.equal(await phone.locator('#figSec').textContent(), `${s.curSection + 1} / ${s.totalSections}`);
  assert.equal(await phone.locator('#secTitle').textContent(), s.sectionTitles[s.curSection]);
});

test('pair codes: a mismatch sends commands nowhere; the stage panel shows the code in effect', async () => {
  const stage = await env.stage({ code: 'stageA' });
  const phone = await env.phone('?code=phoneB');
  await tap(phone, '#btnMirror');
  await waitFor(async () => (await notice(phone)) === '电脑端没收到 —— 请先打开电脑端页面');
  assert.equal(await stage.evaluate(() => tpState.mirror), false);

  // The code from the address is stored: a later start from the home screen (no query) joins it.
  const again = await env.phone('', { context: phone.context() });
  assert.equal(await again.evaluate(() => RC.channel().name), 'teleprompter-phoneB');
  assert.equal(await again.locator('#pairCode').inputValue(), 'phoneB');

  await stage.locator('#bbRc').click();
  await waitFor(() => stage.locator('#rcFallback').isVisible());
  // No LAN address with a loopback-only service; the address endpoint still names the code.
  const net = await stage.evaluate(() => TP_RC.channel().net());
  assert.equal(net.code, 'stageA');
  await waitFor(async () => (await stage.locator('#rcPcPill').textContent()).includes('在线'));
  await stage.keyboard.press('Escape');
  assert.equal(await stage.locator('#rcDlg').isHidden(), true);
});

test('a slider being dragged keeps the finger value while states arrive', async () => {
  const stage = await env.stage({ code: 'drag' });
  const phone = await env.phone('?code=drag');
  await waitFor(() => phone.locator('#lightPc').textContent().then((t) => t.includes('电脑端已开')));
  await tap(phone, '#btnFaster'); // stage answers with its grade speed
  await waitFor(() => phone.evaluate(() => RC.state() && RC.state().speed === 90));

  // A real finger on the knob, through the browser's touch input.
  await phone.locator('#speedCtl').evaluate((e) => e.scrollIntoView({ block: 'center' }));
  const box = await phone.locator('#speedCtl').boundingBox();
  const cdp = await phone.context().newCDPSession(phone);
  const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
  await waitFor(() => phone.evaluate(() => RC.dragging().speed));
  await phone.evaluate(() => { const c = document.getElementById('speedCtl'); c.value = '250'; c.dispatchEvent(new Event('input')); });
  // The finger's value reaches the stage first, so it cannot land after the stage's own change.
  await waitFor(() => stage.evaluate(() => tpState.speed === 250));
  // A state from the stage saying something else arrives while the finger is down.
  await stage.evaluate(() => { TP_PARAMS.setSpeed(40); TP_PUSH_STATE(); });
  await waitFor(() => phone.evaluate(() => RC.state().speed === 40));
  assert.equal(await phone.locator('#speedCtl').inputValue(), '250');
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await waitFor(() => phone.evaluate(() => !RC.dragging().speed));
  await stage.evaluate(() => TP_PUSH_STATE());
  await waitFor(async () => (await phone.locator('#speedCtl').inputValue()) === '40');
});

test('two stages on one pair code both obey; with the stages closed the phone says so', async () => {
  const a = await env.stage({ code: 'pair2' });
  const b = await env.stage({ code: 'pair2' });
  const phone = await env.phone('?code=pair2');
  await waitFor(() => phone.locator('#lightPc').textContent().then((t) => t.includes('电脑端已开')));
  await tap(phone, '#opacityCtl');
  await phone.evaluate(() => { const c = document.getElementById('opacityCtl'); c.value = '55'; c.dispatchEvent(new Event('input')); });
  for (const s of [a, b]) await waitFor(() => s.evaluate(() => tpState.opacity === 55));
  await waitFor(async () => (await notice(phone)) === '已发送');

  await a.context().close();
  await b.context().close();
  await waitFor(() => phone.locator('#lightPc').textContent().then((t) => t.includes('电脑端未开')));
  assert.equal(await phone.locator('#hint').isVisible(), true);
  await phone.tap('#btnPlay');
  await waitFor(async () => (await notice(phone)) === '电脑端没收到 —— 请先打开电脑端页面');
});

test('commands with odd values are clamped or ignored; bad messages break nothing', async () => {
  const stage = await env.stage({ code: 'odd' });
  const cases = [
    // [message, field, expected]
    [{ type: 'opacity', value: 10 }, 'opacity', 30],
    [{ type: 'opacity', value: 'abc' }, 'opacity', 30],
    [{ type: 'opacity', value: 85 }, 'opacity', 85],
    [{ type: 'size', value: 0 }, 'size', 44],
    [{ type: 'size', value: 'x' }, 'size', 44],
    [{ type: 'size', value: 64 }, 'size', 64],
    [{ type: 'speed', value: 'fast' }, 'speed', null], // unchanged
    [{ type: 'speed', value: 99999 }, 'speed', 400],
    // The switches take their value as a boolean, all four alike.
    [{ type: 'loop', value: 1 }, 'loop', true],
    [{ type: 'loop', value: 'yes' }, 'loop', false],
    [{ type: 'loop', value: '1' }, 'loop', true],
    [{ type: 'loop', value: 0 }, 'loop', false],
    [{ type: 'flipY', value: 1 }, 'flipY', true],
    [{ type: 'flipY', value: 'false' }, 'flipY', false],
    [{ type: 'flipY', value: true }, 'flipY', true],
    [{ type: 'mirror', value: 1 }, 'mirror', true],
    [{ type: 'mirror', value: null }, 'mirror', false],
    [{ type: 'focus', value: 'true' }, 'focus', true],
  ];
  for (const [msg, field, want] of cases) {
    const before = (await stageState(stage))[field];
    await stage.evaluate((m) => handleRemote(m), msg);
    const got = (await stageState(stage))[field];
    assert.equal(got, want === null ? before : want, JSON.stringify(msg));
    await stage.waitForTimeout(360); // past the duplicate window for the next case
  }
  // Messages that are no commands at all, through the relay.
  const junk = [{ nope: 1 }, { type: 5 }, { type: 'launchMissiles' }, { type: 'append', id: { x: 1 }, text: 3 },
    { type: 'load', text: 42 }, { type: '_pend', q: 'not a list' }, { type: 'scrollBy', value: null }];
  for (const m of junk) await env.post('odd', m);
  await env.post('odd', { type: 'scrollBy', value: 7 });
  await waitFor(() => stage.evaluate(() => tpState.scrollY === 7));
  assert.deepEqual(env.errors(), []);
});

test('load from the phone puts the script in the stage editor and survives a reload', async () => {
  const stage = await env.stage({ code: 'load' });
  const phone = await env.phone('?code=load');
  await waitFor(() => phone.locator('#lightPc').textContent().then((t) => t.includes('电脑端已开')));
  const text = '【新稿】\n手机发来的<b>稿子</b>';
  await phone.fill('#scriptText', text);
  await phone.tap('#btnSendScript');
  await waitFor(() => stage.evaluate((t) => document.getElementById('editor').value === t, text));
  await stage.reload();
  await stage.waitForSelector('html[data-stage-ready="1"]');
  assert.equal(await stage.locator('#editor').inputValue(), text);
  assert.equal(await stage.locator('#script b').count(), 0);
});

test('the phone section keys and the follow warning bar follow the stage', async () => {
  const stage = await env.stage({ code: 'secs' });
  const phone = await env.phone('?code=secs');
  await waitFor(() => phone.locator('#lightPc').textContent().then((t) => t.includes('电脑端已开')));
  const steps = [
    // [phone control, section the stage lands in, scrolled to the very start]
    ['#btnNextSec', 1, false],
    ['#btnNextSec', 2, false],
    ['#btnPrevSec', 1, false],
    ['#btnHome', 0, true],
  ];
  for (const [sel, sec, atStart] of steps) {
    await phone.waitForTimeout(360); // two equal presses inside 350 ms count once
    await tap(phone, sel);
    await waitFor(() => stage.evaluate((n) => tpReadState().curSection === n, sec));
    assert.equal((await stageState(stage)).scrollY === 0, atStart, sel);
    await waitFor(async () => (await phone.locator('#figSec').textContent()) === `${sec + 1} / 3`);
  }
  for (const on of [true, false]) {
    await stage.evaluate((g) => TP_SET_GUARD(g), on);
    await waitFor(async () => (await phone.locator('#guardBar').isVisible()) === on);
  }
});

test('the stage pill: connected while a phone is subscribed, reconnecting while the relay is away, off after a refusal', async () => {
  const local = await setup();
  try {
    const pill = (p) => p.locator('#rcPill').textContent();
    const stage = await local.stage({ code: 'pill' });
    assert.equal(await pill(stage), ' 遥控 未连接');
    const phone = await local.phone('?code=pill');
    await waitFor(async () => (await pill(stage)) === ' 遥控 已连接', { timeout: 6000 });
    await phone.context().close();
    await waitFor(async () => (await pill(stage)) === ' 遥控 未连接', { timeout: 6000 });

    // A stage whose relay refuses the stream closes it for good.
    const ctx = await local.browser.newContext({ locale: 'zh-CN' });
    await ctx.route('**/rc/events?*', (r) => r.fulfill({ status: 404, body: 'not found' }));
    const refused = await local.stage({ code: 'pill', context: ctx });
    await waitFor(() => refused.evaluate(() => document.getElementById('rcPill').dataset.state === 'off'));
    assert.equal(await pill(refused), ' 遥控 未连接');

    await local.svc.stop();
    await waitFor(async () => (await pill(stage)) === ' 遥控 重连中', { timeout: 6000 });
  } finally {
    await local.browser.close();
  }
});

test('a phone opened from the QR address (with ?code=) changes its pair code and joins the new channel', async () => {
  const phone = await env.phone('?code=qrA&tab=talk');
  await phone.locator('#pairCode').fill('  typedB ');
  await Promise.all([phone.waitForEvent('load'), phone.locator('#pairCode').dispatchEvent('change')]);
  await phone.waitForFunction(() => window.RC && window.RC.channel());
  assert.equal(await phone.evaluate(() => RC.channel().name), 'teleprompter-typedB');
  assert.equal(await phone.locator('#pairCode').inputValue(), 'typedB');
  const u = new URL(phone.url());
  assert.equal(u.searchParams.get('code'), 'typedB');
  assert.equal(u.searchParams.get('tab'), 'talk', 'the rest of the address stays');
  // Emptied: back to the default channel.
  await phone.locator('#pairCode').fill('');
  await Promise.all([phone.waitForEvent('load'), phone.locator('#pairCode').dispatchEvent('change')]);
  await phone.waitForFunction(() => window.RC && window.RC.channel());
  assert.equal(await phone.evaluate(() => RC.channel().name), 'teleprompter-default');
});

test('the computer light shows a stage only once a stage reported; a workbench alone does not light it', async () => {
  const phone = await env.phone('?code=bench');
  // Every text the light shows, from the start.
  await phone.evaluate(() => {
    window.__seen = [document.getElementById('lightPc').textContent];
    new MutationObserver(() => window.__seen.push(document.getElementById('lightPc').textContent))
      .observe(document.getElementById('lightPc'), { childList: true, subtree: true, characterData: true });
  });
  const bench = await env.listen('bench', 'main'); // a workbench: computer-side, but never sends _state
  await waitFor(() => phone.evaluate(() => RC.poll().then((main) => main === 1)));
  await waitFor(async () => (await phone.locator('#lightPc').textContent()) === ' 电脑端未开', { timeout: 10000 });
  assert.ok(!(await phone.evaluate(() => window.__seen)).some((t) => t.includes('已开')));
  assert.equal(await phone.locator('#hint').isVisible(), true);

  // A stage arriving is announced to the workbench too (both count as main), and its state lights the phone.
  const stage = await env.stage({ code: 'bench' });
  await bench.next((e) => e.json && e.json.type === 'connected');
  await waitFor(async () => (await phone.locator('#lightPc').textContent()) === ' 电脑端已开');
  assert.equal(await phone.locator('#hint').isVisible(), false);

  // The stage goes; the workbench stays: the light falls back once the stage's reports stop.
  await stage.context().close();
  await waitFor(async () => (await phone.locator('#lightPc').textContent()) === ' 电脑端未开', { timeout: 12000 });
  assert.equal((await phone.evaluate(() => RC.channel().status())).main, 1);
});

test('a stage hears of a workbench or phone arriving and shows its state at once', async () => {
  const stage = await env.stage({ code: 'arrive' });
  await stage.waitForTimeout(800); // past the start-up push
  // Stop the heartbeat so only the answer to the arrival can carry the state.
  await stage.evaluate(() => { window.TP_PUSH_STATE_IF_STALE = function () {}; });
  const bench = await env.listen('arrive', 'main');
  const st = await bench.next((e) => e.json && e.json.type === '_state', 3000);
  assert.equal(st.json.role, 'main');
});

test('big scripts and refused posts: 23 000 characters reach the stage; what the relay refuses is reported on the phone', async () => {
  const stage = await env.stage({ code: 'big' });
  const phone = await env.phone('?code=big');
  await waitFor(() => phone.locator('#lightPc').textContent().then((t) => t.includes('电脑端已开')));
  const text = '【长稿】\n' + '这是一份很长的直播稿，'.repeat(2300);
  assert.ok(text.length > 23000);
  await phone.fill('#scriptText', text);
  await phone.tap('#btnSendScript');
  await waitFor(() => stage.evaluate((n) => document.getElementById('editor').value.length === n, text.length));
  await waitFor(async () => (await notice(phone)) === '已发送');

  // Over the relay's 1 MiB: the phone says it failed instead of "已发送".
  await phone.evaluate(() => { document.getElementById('scriptText').value = '稿'.repeat(400000); });
  await phone.tap('#btnSendScript');
  await waitFor(async () => /^发送失败：.*1 MiB/.test(await notice(phone)));
  // A refusal by the relay itself (here: it takes no message that is not an object) is reported too.
  const r = await phone.evaluate(() => RC.channel().send([1, 2]));
  assert.equal(r.relay, 'refused');
  assert.match(r.err, /JSON 对象/);

  // The stage logs what the relay refuses.
  const warned = stage.waitForEvent('console', (m) => m.type() === 'warning' && /中转服务拒收 _export/.test(m.text()));
  await stage.evaluate(() => TP_RC.send({ type: '_export', text: '话'.repeat(400000) }));
  await warned;
});
