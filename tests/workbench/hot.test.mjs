// The hot-topics board in the real workbench (Chromium, the real service serving the site
// configuration) against two stand-ins for the trending-list aggregator, its primary and its
// alternate host: the fall-back chains, an empty list counted as a failure, the one automatic
// retry, the cache, list mode, hot_sources from the configuration, and outside text kept text.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { workbenchEnv, openLoggedOut, waitShown } from './support.mjs';
import { waitInPage } from '../support/wait.mjs';

// One aggregator host: `plan[key]` is a list of answers, one per request (the last repeats):
// a number is that status, 'empty' a success with no data, else {data}.
async function aggregator() {
  const agg = { plan: {}, hits: [] };
  agg.server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    const key = u.pathname.replace(/^\/v2\//, '');
    agg.hits.push({ key, t: u.searchParams.get('t') });
    const plan = agg.plan[key] || [404];
    const n = agg.hits.filter((h) => h.key === key).length;
    const a = plan[Math.min(n, plan.length) - 1];
    const h = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' };
    if (typeof a === 'number') { res.writeHead(a, h); return res.end('{}'); }
    res.writeHead(200, h);
    res.end(JSON.stringify(a === 'empty' ? { data: [] } : a));
  });
  await new Promise((r) => agg.server.listen(0, '127.0.0.1', r));
  agg.url = `http://127.0.0.1:${agg.server.address().port}`;
  agg.count = (key) => agg.hits.filter((h) => !key || h.key === key).length;
  return agg;
}

const list = (tag, n, heat = (i) => 5000 + i * 10000) =>
  ({ data: Array.from({ length: n }, (_, i) => ({ title: `${tag}热点${i + 1}`, link: `https://news.example/${tag}/${i}`, hot_value: heat(i) })) });

let primary, alternate;
before(async () => { primary = await aggregator(); alternate = await aggregator(); });
after(() => Promise.all([primary, alternate].map((a) => new Promise((r) => a.server.close(r)))));
beforeEach(() => { for (const a of [primary, alternate]) { a.plan = {}; a.hits = []; } });

const hostsCfg = () => ({ hot_hosts: { primary: primary.url, alternate: alternate.url } });
const cardOf = (page, key) => page.evaluate((k) => {
  const c = document.querySelector(`#hotBoard [data-hot="${k}"]`);
  return c && { name: c.querySelector('b').textContent, count: c.querySelector('.hot-count').textContent,
    body: c.querySelector('.hot-body').textContent, rows: [...c.querySelectorAll('li')].map((li) => [...li.children].map((x) => x.textContent)),
    links: [...c.querySelectorAll('a.hot-t')].map((a) => [a.getAttribute('href'), a.target, a.rel, a.title]) };
}, key);
const settled = (page, keys) => waitInPage(page, (ks) => ks.every((k) => {
  const c = document.querySelector(`#hotBoard [data-hot="${k}"] .hot-count`);
  return c && c.textContent !== '加载中…';
}), keys);

describe('board', () => {
  test('chains, an empty list as failure, one retry, the cache, markup and links from outside', async (t) => {
    const env = await workbenchEnv(t, { site: hostsCfg() });
    primary.plan.toutiao = ['empty'];
    alternate.plan.toutiao = [list('头条', 30)];
    primary.plan.douyin = [{ data: [
      { title: '<img src=x onerror="window.__xss=1">抖音', link: 'javascript:alert(1)', hot_value: 123456 },
      { title: '普通', link: 'https://www.douyin.example/1', hot_value: 9999 }, { title: '', link: 'https://x.example' }, { link: 'https://y.example' },
    ] }];
    primary.plan.weibo = [500];
    alternate.plan.weibo = [500];
    alternate.plan.zhihu = [list('知乎', 5)];
    const page = await openLoggedOut(env, { url: '#/hot' });
    await settled(page, ['toutiao', 'douyin', 'weibo', 'zhihu']);

    assert.deepEqual(await page.$$eval('#hotBoard .hot-card b', (b) => b.map((x) => x.textContent)), ['头条', '抖音', '微博', '知乎']);
    const tt = await cardOf(page, 'toutiao');
    assert.equal(tt.count, 'Top 20');
    assert.deepEqual(tt.rows[0], ['1', '头条热点1', '5000', '出稿']);
    assert.deepEqual(tt.rows[1], ['2', '头条热点2', '1.5万', '出稿']);
    assert.deepEqual(tt.links[0], ['https://news.example/头条/0', '_blank', 'noopener noreferrer nofollow', '头条热点1']);
    assert.deepEqual([primary.count('toutiao'), alternate.count('toutiao')], [1, 1]);
    assert.ok(primary.hits.every((h) => /^\d{13}$/.test(h.t)), 'each request carries the time');

    const dy = await cardOf(page, 'douyin');
    assert.deepEqual(dy.rows, [['1', '<img src=x onerror="window.__xss=1">抖音', '12.3万', '出稿'], ['2', '普通', '9999', '出稿']]);
    assert.deepEqual(dy.links.map((l) => l[0]), ['https://www.douyin.example/1'], 'a javascript: link is no link');
    assert.equal(await page.evaluate(() => window.__xss), undefined);

    // Down on both hosts: the chain, a pause, the chain once more, then the failure texts.
    const wb = await cardOf(page, 'weibo');
    assert.deepEqual([wb.count, wb.body], ['取不到', '暂时取不到，点「全部刷新」重试']);
    assert.deepEqual([primary.count('weibo'), alternate.count('weibo')], [2, 2]);
    assert.equal((await cardOf(page, 'zhihu')).count, 'Top 5');
    assert.deepEqual([primary.count('zhihu'), alternate.count('zhihu')], [0, 1], 'zhihu asks the alternate host first');

    // Within 10 minutes the board comes from the cache; the failed platform is not asked again.
    const before = primary.count() + alternate.count();
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.evaluate(() => { location.hash = '#/hot'; });
    await settled(page, ['toutiao', 'douyin', 'weibo', 'zhihu']);
    assert.equal((await cardOf(page, 'toutiao')).count, 'Top 20');
    assert.equal((await cardOf(page, 'weibo')).count, '取不到');
    assert.equal(primary.count() + alternate.count(), before);

    // 全部刷新 asks everything again, without the automatic retry.
    alternate.plan.weibo = [500, 500, list('微博', 3)];
    await page.click('#hotRefreshAll');
    await settled(page, ['toutiao', 'douyin', 'weibo', 'zhihu']);
    assert.equal((await cardOf(page, 'weibo')).count, 'Top 3');
    assert.equal(primary.count() + alternate.count(), before + 6);

    // 出稿: the title, cut to 60 characters, into the AI view's hot-topic generation.
    const long = '长'.repeat(70);
    primary.plan.toutiao = [{ data: [{ title: long, link: 'https://a.example/1' }] }];
    await page.click('#hotRefreshAll');
    await waitInPage(page, () => document.querySelector('#hotBoard [data-hot="toutiao"] .hot-count').textContent === 'Top 1');
    await page.click('#hotBoard [data-hot="toutiao"] .hot-ai');
    await waitInPage(page, () => location.hash === '#/ai');
    assert.equal(await page.inputValue('#aiTopic'), '长'.repeat(60));
    assert.deepEqual(page.errors, []);
  });

  test('hot_sources: configured order fixed locally, the alternate host falls back to the primary; no hosts: said so', async (t) => {
    const env = await workbenchEnv(t, { site: { ...hostsCfg(), hot_sources: [
      { key: 'bili', name: 'B站', url: alternate.url + '/v2/bili' }, { key: 'zhihu' }, { key: 'nourl' }, { key: 'toutiao', name: '今日头条' },
    ] } });
    alternate.plan.bili = ['empty'];
    primary.plan.bili = [list('B站', 2)];
    alternate.plan.zhihu = [list('知乎', 1)];
    alternate.plan.toutiao = [list('头条', 1)];
    const page = await openLoggedOut(env, { url: '#/hot' });
    await settled(page, ['toutiao', 'zhihu', 'bili']);
    assert.deepEqual(await page.$$eval('#hotBoard .hot-card', (c) => c.map((x) => x.getAttribute('data-hot'))), ['toutiao', 'zhihu', 'bili']);
    assert.equal((await cardOf(page, 'toutiao')).name, '今日头条');
    assert.equal((await cardOf(page, 'bili')).count, 'Top 2');
    assert.deepEqual([alternate.count('bili'), primary.count('bili')], [1, 1]);
    assert.equal(primary.count('toutiao'), 0, 'a source without url uses the alternate address alone');

    const bare = await workbenchEnv(t, {});
    const p2 = await openLoggedOut(bare, { url: '#/hot' });
    await waitShown(p2, '#hotNote');
    assert.match(await p2.textContent('#hotNote'), /热点数据源还没有配置/);
    assert.equal(await p2.$$eval('#hotBoard .hot-card', (c) => c.length), 0);
  });
});

describe('list mode', () => {
  test('tabs, the first address only, 50 rows, the failure with its retry, the cache', async (t) => {
    const env = await workbenchEnv(t, { site: hostsCfg() });
    primary.plan.toutiao = [list('头条', 60)];
    primary.plan.douyin = ['empty', 'empty', list('抖音', 4)];
    alternate.plan.douyin = [list('备用', 1)];
    const page = await openLoggedOut(env, { url: '#/hot' });
    await settled(page, ['toutiao']);
    await page.click('[data-hot-mode="list"]');
    assert.deepEqual(await page.$$eval('#hotTabs button', (b) => b.map((x) => x.textContent)), ['头条热点', '抖音热点', '微博热点', '知乎热点', '↻ 刷新']);
    // The board's 20 are fresh: drawn from the cache.
    const rows = () => page.$$eval('#hotRows li', (l) => l.map((li) => [li.className, ...[...li.children].map((x) => x.textContent)]));
    await waitInPage(page, () => document.querySelectorAll('#hotRows li').length > 0);
    assert.equal((await rows()).length, 20);
    const asked = primary.count('toutiao');
    await page.click('#hotListRefresh');
    await waitInPage(page, () => document.querySelectorAll('#hotRows li').length === 50);
    const r = await rows();
    assert.deepEqual(r.slice(0, 4).map((x) => x[0]), ['top', 'top', 'top', '']);
    assert.deepEqual(r[1], ['top', '2', '头条热点2', '1.5万', '✦ 出稿']);
    assert.equal(primary.count('toutiao'), asked + 1);

    const douyinAsked = primary.count('douyin') + alternate.count('douyin');
    await page.click('[data-hot-tab="douyin"]');
    // The board had douyin from the alternate host, still fresh; the list's refresh asks the first address only.
    await waitInPage(page, () => document.querySelector('#hotRows li .hot-t')?.textContent === '备用热点1');
    assert.equal(alternate.count('douyin') + primary.count('douyin'), douyinAsked);
    await page.click('#hotListRefresh');
    await waitInPage(page, () => /热点数据加载失败/.test(document.getElementById('hotRows').textContent));
    assert.equal(alternate.count('douyin') + primary.count('douyin'), douyinAsked + 1);
    await page.click('#hotRows button');
    await waitInPage(page, () => document.querySelectorAll('#hotRows li').length === 4);
    assert.equal(await page.textContent('[data-hot-tab].on'), '抖音热点');
    assert.deepEqual(page.errors, []);
  });
});
