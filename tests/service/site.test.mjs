// The site's paths of the real veltra-service: the administrator's site configuration
// (site.json, re-read on change, field by field) and feedback (limits, per-address rate,
// `veltra-service feedback list`).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startService, serviceBin } from '../support/service.mjs';

// One JSON request, optionally from another loopback address (a second visitor).
function call(svc, method, p, body, { from, type = 'application/json', token } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const req = http.request({ host: '127.0.0.1', port: svc.port, method, path: p, localAddress: from,
      headers: { ...(data ? { 'Content-Type': type, 'Content-Length': data.length } : {}),
        ...(token ? { Authorization: 'Bearer ' + token } : {}) } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, body: text ? JSON.parse(text) : {} }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

async function until(fn, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 100));
  }
}

const listFeedback = (dataDir) => execFileSync(serviceBin, ['feedback', 'list', '--data-dir', dataDir], { encoding: 'utf8' });

describe('site configuration', () => {
  let svc, file;
  before(async () => {
    svc = await startService();
    file = path.join(svc.dataDir, 'site.json');
  });
  after(() => svc.stop());

  test('without a file the reply holds nothing but ok, so the page keeps its defaults', async () => {
    assert.deepEqual((await call(svc, 'GET', '/api/public-config')).body, { ok: true });
  });

  test('known fields of the right shape are served; others are left out; changes are seen without a restart', async () => {
    const site = {
      svc: { wx: 'nuvra_kf', hours: '10:00 - 22:00', notices: [{ t: '<b>新版</b>', on: true }] },
      contact: { qq: '12345' }, downloads: [{ t: '桌面版', link: '/dl/a.zip?v=2' }],
      multi: { on: true, channels: [] }, hot_sources: [{ key: 'douyin', name: '抖音', url: 'https://hot.example/v2/douyin' }],
      hot_hosts: { primary: 'https://hot.example', alternate: 'https://hot2.example' }, faq: [{ q: 'Q', a: 'A' }],
      site: { site_name: '<i>站</i>', beian_gov: '京公网安备 1101050200 号' }, maintain: { on: false },
      head_html: '<meta name="x" content="1">',
      secret: 'not for visitors', maintainX: 1,
    };
    fs.writeFileSync(file, JSON.stringify({ ...site, contact: 'wrong shape' }));
    const first = await until(async () => {
      const r = await call(svc, 'GET', '/api/public-config');
      return r.body.svc ? r : null;
    });
    const { secret, maintainX, contact, ...served } = site;
    assert.deepEqual(first.body, { ok: true, ...served });
    assert.match(svc.output(), /站点配置项 contact 应为对象，已忽略/);

    fs.writeFileSync(file, JSON.stringify({ maintain: { on: true, msg: '今晚升级' } }));
    const second = await until(async () => {
      const r = await call(svc, 'GET', '/api/public-config');
      return r.body.maintain?.on ? r : null;
    });
    assert.deepEqual(second.body, { ok: true, maintain: { on: true, msg: '今晚升级' } });
  });

  test('the addresses the page calls are checked entry by entry', async () => {
    const sri = 'sha384-' + 'A'.repeat(64);
    fs.writeFileSync(file, JSON.stringify({
      hot_sources: [
        { key: 'weibo', name: '微博', url: 'javascript:alert(1)' }, { name: '无键' }, { key: 'weibo', url: 'https://x.example/a' },
        { key: 'bili', name: 'B站'.repeat(20), url: 'https://hot.example/v2/bili' }, { key: '<b>' }, 'text',
      ],
      hot_hosts: { primary: 'https://hot.example/', alternate: 'ftp://hot2.example' },
      ocr_mirrors: [
        { script: 'https://m1.example/tesseract.min.js', integrity: sri, lang: 'https://m1.example/lang' },
        { script: 'https://m2.example/tesseract.min.js', lang: 'https://m2.example/lang' },
        { script: 'https://m3.example/t.js', integrity: 'md5-abc', lang: 'https://m3.example/lang' },
      ],
    }));
    const r = await until(async () => {
      const x = await call(svc, 'GET', '/api/public-config');
      return x.body.hot_hosts ? x : null;
    });
    assert.deepEqual(r.body, {
      ok: true,
      hot_sources: [{ key: 'weibo', name: '微博' }, { key: 'bili', url: 'https://hot.example/v2/bili' }],
      hot_hosts: { primary: 'https://hot.example' },
      ocr_mirrors: [{ script: 'https://m1.example/tesseract.min.js', integrity: sri, lang: 'https://m1.example/lang' }],
    });
    // The object form: key to {name, url} or to the address (an object keeps no order: by key).
    fs.writeFileSync(file, JSON.stringify({ hot_sources: { zhihu: 'https://hot2.example/v2/zhihu', kr: { name: '36氪' } } }));
    const o = await until(async () => {
      const x = await call(svc, 'GET', '/api/public-config');
      return x.body.hot_sources?.[1]?.key === 'zhihu' ? x : null;
    });
    assert.deepEqual(o.body.hot_sources, [{ key: 'kr', name: '36氪' }, { key: 'zhihu', url: 'https://hot2.example/v2/zhihu' }]);
  });

  test('a broken file gives the defaults and a log line, never an error reply', async () => {
    fs.writeFileSync(file, '{"svc": {"wx": ');
    await until(async () => Object.keys((await call(svc, 'GET', '/api/public-config')).body).length === 1);
    assert.match(svc.output(), /站点配置 .*site\.json 不是有效的 JSON 对象/);
    fs.writeFileSync(file, JSON.stringify({ head_html: 'x'.repeat(300 * 1024) }));
    // The file is read when asked for, at most once a second.
    await until(async () => (await call(svc, 'GET', '/api/public-config')) && /超过 256 KB/.test(svc.output()));
    assert.deepEqual((await call(svc, 'GET', '/api/public-config')).body, { ok: true });
  });
});

describe('phrase templates', () => {
  let svc, file;
  before(async () => {
    svc = await startService();
    file = path.join(svc.dataDir, 'templates.json');
  });
  after(() => svc.stop());
  const list = async () => {
    const r = await call(svc, 'GET', '/api/templates');
    assert.equal(r.status, 200);
    return r.body;
  };
  const good = { cat: 'daihuo', icon: '🛍', title: '<b>秋季</b>上新', desc: '3分钟', words: 476, text: '【开场】\n家人们好' };

  test('no file: an empty list, for anyone without a login', async () => {
    assert.deepEqual(await list(), { ok: true, templates: [] });
  });

  test('entries are checked field by field, the file is bounded, changes are seen without a restart', async () => {
    fs.writeFileSync(file, JSON.stringify({ templates: [
      good, { title: '只有标题' }, { ...good, words: '476' }, { ...good, cat: 'Dai Huo' }, { ...good, text: 'x'.repeat(20001) },
      { ...good, title: '标\u0007题' }, { title: '  空白分类  ', text: '  正文  ' }, 7,
    ] }));
    const first = await until(async () => ((await list()).templates.length ? list() : null));
    assert.deepEqual(first.templates, [good, { cat: '', icon: '', title: '空白分类', desc: '', text: '正文' }]);
    assert.match(svc.output(), /话术模板第 2 条：缺少 title 或 text，已忽略/);
    assert.match(svc.output(), /话术模板第 3 条：words 应为/);

    // A bare list works too; past 100 entries the rest are left out.
    fs.writeFileSync(file, JSON.stringify(Array.from({ length: 130 }, (_, i) => ({ ...good, title: '模板' + i }))));
    const many = await until(async () => { const b = await list(); return b.templates.length === 100 ? b : null; });
    assert.equal(many.templates[99].title, '模板99');

    for (const [bad, log] of [['{"templates": ', /应为模板列表/], [JSON.stringify({ templates: { a: 1 } }), /应为模板列表/],
      [JSON.stringify([{ ...good, text: 'x'.repeat(1100 * 1024) }]), /超过 1 MB/]]) {
      fs.writeFileSync(file, JSON.stringify([{ ...good, title: '先有的' }]));
      await until(async () => (await list()).templates[0]?.title === '先有的');
      fs.writeFileSync(file, bad);
      await until(async () => (await list()).templates.length === 0);
      assert.match(svc.output(), log);
    }
  });
});

describe('feedback', () => {
  let svc;
  before(async () => {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-fb-'));
    fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ slider: false }));
    svc = await startService({ dataDir });
    svc.tmp = dataDir;
  });
  after(async () => { await svc.stop(); fs.rmSync(svc.tmp, { recursive: true, force: true }); });

  test('an entry is stored with its type, contact, time and address, and the administrator lists it', async () => {
    const r = await call(svc, 'POST', '/api/feedback', { text: '  滚动卡顿\n第二行\u001b[31m  ', type: '体验问题', contact: 'wx: abc' });
    assert.equal(r.status, 200);
    assert.equal(r.body.ok, true);
    assert.ok(Number.isInteger(r.body.id));
    const out = listFeedback(svc.dataDir);
    assert.match(out, /共 1 条反馈/);
    assert.match(out, new RegExp(`#${r.body.id}  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  \\[体验问题\\]  来自 127\\.0\\.0\\.1  联系 wx: abc`));
    // Trimmed, line kept, the escape sequence shown instead of reaching the terminal.
    assert.match(out, /\n {4}滚动卡顿\n {4}第二行\\x1b\[31m\n/);
    assert.doesNotMatch(out, /\u001b/);
  });

  test('bad entries are refused with a clear text and nothing is stored', async () => {
    const cases = [
      [{ text: '   ' }, 400, '请先描述你的问题'],
      [{}, 400, '请先描述你的问题'],
      [{ text: '字'.repeat(2001) }, 400, '反馈内容太长了（最多 2000 字）'],
      [{ text: 'ok', contact: '1'.repeat(101) }, 400, '联系方式太长了（最多 100 字）'],
      [{ text: 'ok', type: 3 }, 400, '字段 type 应为文本'],
      ['[1]', 400, '请求体必须是 JSON 对象'],
    ];
    for (const [body, status, err] of cases) {
      const r = await call(svc, 'POST', '/api/feedback', body);
      assert.equal(r.status, status, JSON.stringify(body).slice(0, 40));
      assert.equal(r.body.err, err);
    }
    const plain = await call(svc, 'POST', '/api/feedback', JSON.stringify({ text: 'x' }), { type: 'text/plain' });
    assert.equal(plain.status, 415);
    // 2000 characters of Chinese are 6000 bytes: the limit counts characters.
    assert.equal((await call(svc, 'POST', '/api/feedback', { text: '字'.repeat(2000) })).status, 200);
    assert.match(listFeedback(svc.dataDir), /共 2 条反馈/);
  });

  test('one address may send five entries in ten minutes; another address is not held back', async () => {
    const from = '127.0.0.3';
    for (let i = 0; i < 5; i++) assert.equal((await call(svc, 'POST', '/api/feedback', { text: `第 ${i} 条` }, { from })).status, 200);
    const sixth = await call(svc, 'POST', '/api/feedback', { text: '第 6 条' }, { from });
    assert.equal(sixth.status, 429);
    assert.equal(sixth.body.err, '反馈提交得太频繁了，请 10 分钟后再试');
    assert.equal((await call(svc, 'POST', '/api/feedback', { text: '别人的' }, { from: '127.0.0.4' })).status, 200);
    assert.doesNotMatch(listFeedback(svc.dataDir), /第 6 条/);
  });

  test('the entry of a logged-in visitor names the account; a void session counts as none', async () => {
    const login = await call(svc, 'POST', '/api/register', { email: 'fb@example.com', password: 'abcd1234', agree: true, slide_sid: '' });
    assert.equal(login.status, 200, JSON.stringify(login.body));
    const from = '127.0.0.5';
    assert.equal((await call(svc, 'POST', '/api/feedback', { text: '登录后的反馈' }, { from, token: login.body.token })).status, 200);
    assert.equal((await call(svc, 'POST', '/api/feedback', { text: '过期会话的反馈' }, { from, token: 'revoked-token' })).status, 200);
    const out = listFeedback(svc.dataDir);
    assert.match(out, /来自 127\.0\.0\.5  账号 fb@example\.com\n {4}登录后的反馈/);
    assert.match(out, /来自 127\.0\.0\.5\n {4}过期会话的反馈/);
  });

  test('the list command names its usage on bad arguments', () => {
    assert.throws(() => execFileSync(serviceBin, ['feedback'], { encoding: 'utf8', stdio: 'pipe' }),
      (e) => e.status === 2 && /用法: veltra-service feedback list/.test(e.stderr));
  });
});
