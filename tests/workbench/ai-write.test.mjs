// The AI writing view in the real workbench (Chromium, real service building the prompts),
// with a stand-in for the user's own model on a loopback port answering fixed texts: the form
// and its cards, generating in each mode, the checks, stopping at either step, the error paths,
// the result's buttons, hot topics, the source picker and the review's retry through the model.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { workbenchEnv, openConsole, register, sessionKeys, waitShown, waitToast, shown } from './support.mjs';
import { startFakeAI, MARKUP } from '../support/fake-ai.mjs';

let env, fake;
before(async () => {
  env = await workbenchEnv();
  fake = await startFakeAI({ cors: true });
});
after(async () => { await env.close(); await fake.close(); });

const SCRIPT = '【开场】家人们晚上好！\n这款拖把最好用，去主页看看。';
let accounts = 0;

// A page on the AI view: logged in unless `guest`, with the stand-in as the model unless `model` is null.
async function aiPage({ guest = false, model = 'writer', cfg } = {}) {
  const local = {};
  let login = null, email = '';
  if (!guest) {
    email = `writer${++accounts}@example.com`;
    login = await register(env.svc, email);
    Object.assign(local, sessionKeys(email, login));
  }
  if (cfg) local.tp_ai_cfg_v1 = cfg;
  else if (model) local.tp_ai_cfg_v1 = { baseUrl: fake.url + '/v1', model };
  const page = await openConsole(env, { url: '#/ai', local });
  page.login = login;
  if (guest) {
    await waitShown(page, '#mLogin');
    await page.keyboard.press('Escape');
    await waitShown(page, '#mLogin', false);
  }
  return page;
}
const status = (page) => page.textContent('#aiStatus');
const chats = () => fake.requests.filter((r) => r.path.endsWith('/chat/completions'));
const lastUser = () => { const c = chats(); return c.length ? c[c.length - 1].body.messages.map((m) => m.content).join('\n') : ''; };
async function generate(page) {
  await page.click('#aiGo');
  await page.waitForFunction(() => /^(完成|出错|已停止|回答中断)/.test(document.getElementById('aiStatus').textContent));
}

describe('the form', () => {
  test('start: the first card lit with its description, the default chips; cards set fields and modes', async () => {
    const page = await aiPage();
    const lit = (box) => page.evaluate((b) => [...document.querySelectorAll(`#v-ai [data-ai-chips="${b}"] .on`)].map((x) => x.textContent), box);
    assert.equal(await page.textContent('#aiCards .on b'), '直播间话术');
    assert.match(await page.textContent('#aiCardDesc'), /^说清产品 \+ 卖点/);
    assert.deepEqual([await lit('plat'), await lit('style'), await lit('len')], [['通用'], ['激情带货'], ['中（1-2分钟）']]);
    assert.equal(await shown(page, '#aiLinkBar'), true);
    assert.equal(await shown(page, '#aiGuest'), false);
    assert.equal(await page.textContent('#aiModelTag'), '当前模型：writer（本地模型）');
    assert.equal(await page.textContent('#aiChip'), '本地模型：writer');

    await page.click('[data-ai-card="shunkou"]');
    assert.deepEqual([await lit('plat'), await lit('style'), await lit('len')], [['抖音'], ['幽默搞笑'], ['短（30秒）']]);
    assert.equal(await page.inputValue('#aiSelling'), '留人话术');
    assert.equal(await page.getAttribute('#aiProduct', 'placeholder'), '要讲的内容，如：拖把');
    assert.equal(await shown(page, '#aiRefRow'), true);
    await page.click('[data-ai-card="weike"]');
    assert.equal(await shown(page, '#aiRefRow'), false);
    assert.equal(await page.inputValue('#aiSelling'), '学科：\n年级：\n授课对象：');
    assert.deepEqual(await lit('plat'), ['通用']);
    await page.click('[data-ai-card="zhugao"]');
    await waitToast(page, '把已写好的稿贴进下方文本框，AI 帮你提前审稿');
    assert.deepEqual([await shown(page, '#aiSrcRow'), await shown(page, '#aiProductRow'), await shown(page, '#aiSellingRow')], [true, false, false]);
    await page.click('[data-ai-card="gaigao"]');
    await waitToast(page, '把已写好的稿贴进下方文本框，或点「选择台词」');
    await page.evaluate(() => aiMode('hot'));
    assert.deepEqual([await shown(page, '#aiTopicRow'), await shown(page, '#aiSrcRow'), await shown(page, '#aiProductRow')], [true, false, true]);
    assert.deepEqual(page.errors, []);
  });

  test('the checks: the first failure is shown, nothing is sent', async () => {
    const page = await aiPage();
    const before = chats().length;
    const cases = [
      ['gen', '', '#aiProduct', '先填「产品 / 主题」——空着点生成，AI 只能凭空编，写出来跟你要卖的东西没关系'],
      ['gen', '拖', '#aiProduct', '写得太短了，至少 2 个字，比如「秋季新款针织衫」'],
      ['gen', '😀', '#aiProduct', '写得太短了，至少 2 个字，比如「秋季新款针织衫」'],
      ['hot', '', '#aiTopic', '先填要借势的热点，不然没东西可借'],
      ['rewrite', '', '#aiSrc', '先把已有文稿贴进去，或点「选择台词」取稿'],
    ];
    for (const [mode, product, field, msg] of cases) {
      await page.evaluate(([m, p]) => { aiMode(m); document.getElementById('aiProduct').value = p; }, [mode, product]);
      await page.click('#aiGo');
      await waitToast(page, msg);
      assert.equal(await status(page), '请检查一下：' + msg);
      assert.equal(await page.evaluate(() => document.activeElement.id), field.slice(1));
      assert.equal(await page.evaluate((f) => document.querySelector(f).classList.contains('ai-warn'), field), true);
    }
    assert.equal(chats().length, before);
  });
});

describe('generating', () => {
  test('each mode: the service builds the prompt from the form, the result is shown and reviewed', async () => {
    const page = await aiPage();
    fake.say(SCRIPT);
    await page.fill('#aiProduct', '免手洗拖把');
    await page.fill('#aiSelling', '不用弯腰');
    await page.click('#v-ai [data-ai-chips="plat"] [data-v="快手"]');
    await page.click('#v-ai [data-ai-chips="style"] [data-v="专业测评"]');
    await page.click('#v-ai [data-ai-chips="len"] [data-v="长"]');
    await generate(page);
    assert.equal(await page.inputValue('#aiOut'), SCRIPT);
    assert.equal(await page.textContent('#aiCount'), SCRIPT.replace(/\s/g, '').length + ' 字');
    for (const want of ['免手洗拖把', '不用弯腰', '快手', '专业测评']) assert.ok(lastUser().includes(want), want);
    // 家人们 and 主页 of 快手 (which joined the selection quietly) and 最好
    assert.equal(await status(page), '完成 ✓检出 3 处风险词，下面点替代词一键改掉');
    assert.deepEqual(await page.evaluate(() => bnPlats()), ['kuaishou']);
    await waitShown(page, '#aiBn');
    assert.equal(await shown(page, '#aiStop'), false);
    assert.equal(await page.isDisabled('#aiGo'), false);

    const modes = [
      ['hot', '#aiTopic', '某明星官宣冲上热搜'],
      ['continue', '#aiSrc', '上半段稿子：开场已经讲完了'],
      ['rewrite', '#aiSrc', '要改写的稿子：这个锅很好用'],
      ['review', '#aiSrc', '要审的稿子：今天全场包邮'],
    ];
    fake.say('今天天气不错，大家好。');
    for (const [mode, field, value] of modes) {
      await page.evaluate((m) => aiMode(m), mode);
      await page.fill(field, value);
      await generate(page);
      assert.equal(await status(page), '完成 ✓（用的是你自己的模型）', mode);
      assert.ok(lastUser().includes(value), mode);
      assert.equal(await page.inputValue('#aiOut'), '今天天气不错，大家好。');
    }
    assert.deepEqual(page.errors, []);
  });

  test('the jingle\'s reference style goes into the points; an answer with markup stays text', async () => {
    const page = await aiPage({ model: 'markup' });
    await page.click('[data-ai-card="shunkou"]');
    await page.fill('#aiProduct', '拖把');
    await page.selectOption('#aiRef', '接地气');
    await generate(page);
    assert.ok(lastUser().includes('留人话术') && lastUser().includes('参考风格：接地气'));
    assert.equal(await page.inputValue('#aiOut'), MARKUP);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#v-ai img').length), 0);
  });

  test('stop during the prompt request and during the model call: "已停止", the form as it was', async () => {
    const page = await aiPage({ model: 'slow' });
    await page.fill('#aiProduct', '免手洗拖把');
    // hold the prompt request at the service's door until the stop
    let held;
    await page.route('**/api/ai-prompt', (route) => { held = route; });
    const before = chats().length;
    await page.click('#aiGo');
    await waitShown(page, '#aiStop');
    assert.equal(await status(page), '生成中…');
    while (!held) await new Promise((r) => setTimeout(r, 20));
    await page.click('#aiStop');
    await page.waitForFunction(() => document.getElementById('aiStatus').textContent === '已停止');
    await held.continue().catch(() => {});
    await page.unroute('**/api/ai-prompt');
    assert.equal(chats().length, before);
    assert.equal(await page.inputValue('#aiProduct'), '免手洗拖把');
    assert.equal(await shown(page, '#aiStop'), false);

    // now the model holds its answer
    const closed = fake.stats.closed;
    await page.click('#aiGo');
    const deadline = Date.now() + 10000;
    while (chats().length === before && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    await page.click('#aiStop');
    await page.waitForFunction(() => document.getElementById('aiStatus').textContent === '已停止');
    while (fake.stats.closed === closed && Date.now() < deadline + 10000) await new Promise((r) => setTimeout(r, 20));
    assert.equal(fake.stats.closed, closed + 1);
    fake.release();
    assert.equal(await page.inputValue('#aiProduct'), '免手洗拖把');
    assert.equal(await page.inputValue('#aiOut'), '');
    assert.equal(await page.isDisabled('#aiGo'), false);
    assert.deepEqual(page.errors, []);
  });

  test('no model: the guide, buttons usable; a 401 from the relay opens the login dialog', async () => {
    const page = await aiPage({ model: null });
    await page.fill('#aiProduct', '免手洗拖把');
    await page.click('#aiGo');
    await waitShown(page, '#mAiNeed');
    assert.equal(await status(page), '');
    assert.equal(await page.isDisabled('#aiGo'), false);
    assert.equal(await shown(page, '#aiStop'), false);

    // a guest with a cloud model: the relay wants a login
    const guest = await aiPage({ guest: true, cfg: { baseUrl: 'https://api.deepseek.com/v1', model: 'deepseek-chat', apiKey: 'sk-test-1234567890' } });
    assert.equal(await shown(guest, '#aiGuest'), true);
    assert.equal(await shown(guest, '#aiLinkBar'), false);
    await guest.fill('#aiProduct', '免手洗拖把');
    await generate(guest);
    assert.equal(await status(guest), '出错：请先登录：登录后才能用你配置的云端模型', 'nothing expired for a guest');
    await waitShown(guest, '#mLogin');
    assert.equal(await guest.isDisabled('#aiGo'), false);
  });

  test('errors: one with a hint opens the model settings with it; an empty answer is an error', async () => {
    const page = await aiPage({ model: 'e500' });
    await page.fill('#aiProduct', '免手洗拖把');
    await generate(page);
    assert.equal(await status(page), '出错：本地模型不可用（500）');
    await waitShown(page, '#aiCfgPop');
    assert.match(await page.textContent('#aicMsg'), /^本地模型不可用（500） —— 确认本地服务/);
    await page.keyboard.press('Escape');

    // the service refusing the request is no matter for the model settings
    await page.evaluate(() => { document.getElementById('aiStyle').value = '阴阳怪气'; });
    await generate(page);
    assert.equal(await status(page), '出错：未知的风格：阴阳怪气');
    await waitToast(page, '未知的风格：阴阳怪气');
    assert.equal(await shown(page, '#aiCfgPop'), false);
    await page.evaluate(() => { document.getElementById('aiStyle').value = '激情带货'; });

    fake.say('');
    await page.evaluate((u) => AIConfig.save({ baseUrl: u, model: 'writer' }), fake.url + '/v1');
    await generate(page);
    assert.match(await status(page), /^出错：模型没有返回内容/);
    assert.equal(await page.inputValue('#aiProduct'), '免手洗拖把');
  });

  test('a cut answer: what arrived is kept and marked, said to be cut, and not saved as a finished record', async () => {
    fake.say(null);
    // Broken off by an error record, as the relay ends every cut stream (a bare cut may lose
    // its last bytes in the browser).
    const page = await aiPage({ model: 'errmid' });
    await page.fill('#aiProduct', '免手洗拖把');
    await generate(page);
    assert.equal(await status(page), '回答中断…，已保留收到的部分');
    assert.equal(await page.inputValue('#aiOut'), '你好');
    assert.equal(await shown(page, '#aiCut'), true);
    assert.equal(await page.isDisabled('#aiGo'), false);
    // a whole answer next: the mark goes, and the history holds that one only
    await page.evaluate(() => AIConfig.save({ model: 'writer' }));
    await generate(page);
    assert.match(await status(page), /^完成/);
    assert.equal(await shown(page, '#aiCut'), false);
    await page.waitForFunction(() => document.querySelectorAll('#aiHistList .ai-hist-row').length > 0);
    assert.equal(await page.locator('#aiHistList .ai-hist-row').count(), 1);
  });
});

// A small judged set: a deterministic stand-in writer answers each prompt's task lines, and
// every card's three requests must ask for that card's intent and for nothing of the others'.
describe('what each card asks for', () => {
  const INTENT = { zbj: /写直播间话术/, weike: /微课逐字稿/, shunkou: /写顺口溜/, zhugao: /【修改后全文】/, gaigao: /改写上面的原稿/ };
  const SETS = {
    zbj: [
      { product: '免手洗拖把', selling: '话术类型：促单\n吸水快', has: /\n促单：/, not: /开场：|留人：/ },
      { product: '保温杯', selling: '留人', has: /\n留人：/, not: /开场：|促单：/ },
      { product: '针织衫', selling: '不起球', has: /\n开场：[\s\S]*\n留人：[\s\S]*\n促单：/ },
    ],
    weike: [
      { product: '三年级数学·分数的初步认识', has: /不是带货稿/ },
      { product: '初二物理·浮力', has: /一步步讲清概念/ },
      { product: '古诗《静夜思》', has: /小结/ },
    ],
    shunkou: [
      { product: '拖把', has: /押韵/ },
      { product: '保温杯', ref: '接地气', has: /参考风格/ },
      { product: '洗衣液', has: /好念好记/ },
    ],
    zhugao: [{ src: '家人们好，这款最好' }, { src: '全网最低价，赶紧下单' }, { src: '今天天气不错' }],
    gaigao: [{ src: '这个锅很好用' }, { src: '拖把吸水快' }, { src: '保温杯能保温一整天' }],
  };
  for (const [id, sets] of Object.entries(SETS)) {
    test(`${id}: three requests, each asking for the card's own intent`, async () => {
      const page = await aiPage({ model: 'echo' });
      for (const set of sets) {
        await page.click(`[data-ai-card="${id}"]`);
        if (set.product) await page.fill('#aiProduct', set.product);
        if (set.selling !== undefined) await page.fill('#aiSelling', set.selling);
        if (set.ref) await page.selectOption('#aiRef', set.ref);
        if (set.src) await page.fill('#aiSrc', set.src);
        await generate(page);
        const out = await page.inputValue('#aiOut');
        assert.match(out, INTENT[id], JSON.stringify(set));
        for (const [other, re] of Object.entries(INTENT)) if (other !== id) assert.doesNotMatch(out, re, `${id} asks for ${other}`);
        if (set.has) assert.match(out, set.has, JSON.stringify(set));
        if (set.not) assert.doesNotMatch(out, set.not, JSON.stringify(set));
      }
    });
  }

  test('a disaster topic asks for no selling; the offer and persona go to the service', async () => {
    const page = await aiPage({ model: 'echo' });
    await page.fill('#aiOffer', '到手价 59 元');
    await page.fill('#aiPersona', '宝妈主播小林');
    await page.fill('#aiProduct', '保温杯');
    await generate(page);
    assert.ok(lastUser().includes('到手价 59 元') && lastUser().includes('宝妈主播小林'));
    await page.evaluate(() => hotToAi('某地发生6级地震'));
    await page.waitForFunction(() => /^完成/.test(document.getElementById('aiStatus').textContent) && /灾害/.test(document.getElementById('aiOut').value));
    assert.match(await page.inputValue('#aiOut'), /不借它卖货/);
    assert.equal(lastUser().includes('保温杯'), false);
    // a lesson takes no price
    await page.click('[data-ai-card="weike"]');
    assert.equal(await shown(page, '#aiOfferRow'), false);
  });
});

describe('the result', () => {
  test('insert into the editor through the repository with source ai; copy', async () => {
    const page = await aiPage();
    await page.click('#aiInsert');
    await waitToast(page, '先生成点内容');
    await page.click('#aiCopy');
    await waitToast(page, '还没有内容');
    fake.say(SCRIPT);
    await page.fill('#aiProduct', '免手洗拖把');
    await generate(page);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.svc.url });
    await page.click('#aiCopy');
    await waitToast(page, '已复制');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), SCRIPT);
    await page.click('#aiInsert');
    // One notice: what was done and where the script went, never replaced by a second one.
    const said = '已插入到编辑器并入库 · 已同步云端。' + await page.evaluate((x) => bnGate(x).msg, SCRIPT);
    await waitToast(page, said);
    assert.deepEqual([...new Set(page.toasts.filter((m) => /入库/.test(m)))], [said]);
    await page.waitForFunction(() => location.hash === '#/editor');
    assert.equal(await page.textContent('#edHead'), '编辑台词');
    assert.equal(await page.inputValue('#edTitle'), '免手洗拖把');
    assert.equal(await page.inputValue('#edText'), SCRIPT);
    const rec = await page.evaluate(() => Repo.getLocal('免手洗拖把'));
    assert.equal(rec.source, 'ai');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tp_handoff')).title), '免手洗拖把');
  });

  test('a review inserts only its corrected script, never its notes', async () => {
    const page = await aiPage();
    await page.click('[data-ai-card="zhugao"]');
    await page.fill('#aiSrc', '这款最好用');
    fake.say('【审稿意见】\n“最好” → 极限词 → 改成“很好”\n【修改后全文】\n【开场】\n这款很好用。');
    await generate(page);
    await page.click('#aiInsert');
    await waitToast(page, '已插入到编辑器并入库 · 已同步云端');
    assert.equal(await page.inputValue('#edText'), '【开场】\n这款很好用。');
    await page.evaluate(() => { location.hash = '#/ai'; });
    fake.say('【审稿意见】\n未发现明显问题');
    await generate(page);
    await page.click('#aiInsert');
    await waitToast(page, '审稿结果里没有「修改后全文」，请把要念的部分复制到编辑器');
    fake.say(null);
  });

  test('hot topics: the topic is taken and generated; one started while a generation runs only fills the topic', async () => {
    const page = await aiPage({ model: 'slow' });
    await page.evaluate(() => { location.hash = '#/home'; });
    const before = chats().length;
    await page.evaluate(() => hotToAi('某明星官宣冲上热搜，' + '全网都在讨论'.repeat(10)));
    await waitToast(page, '已带入热点「某明星官宣冲上热搜，全网…」，生成中');
    await page.waitForFunction(() => location.hash === '#/ai');
    assert.equal((await page.inputValue('#aiTopic')).length, 60);
    assert.equal(await shown(page, '#aiTopicRow'), true);
    await waitShown(page, '#aiStop');
    const deadline = Date.now() + 10000;
    while (chats().length === before && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    await page.evaluate(() => hotToAi('第二个热点'));
    assert.equal(await page.inputValue('#aiTopic'), '第二个热点');
    fake.say('热点稿子');
    fake.release();
    await page.waitForFunction(() => /^完成/.test(document.getElementById('aiStatus').textContent));
    assert.equal(chats().length, before + 1);
    fake.say(null);
  });

  test('the source picker: a guest is asked to log in; the library\'s script fills the source text', async () => {
    const page = await aiPage();
    const put = await fetch(env.svc.url + '/api/script', { method: 'PUT', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + page.login.token },
      body: JSON.stringify({ title: '九月二十八日晚场珠宝专场返场', text: '上一场的稿子', source: 'hand' }) });
    assert.equal(put.status, 200);
    await page.evaluate(() => aiMode('continue'));
    await page.click('#aiPick');
    await waitShown(page, '#aiPickPop');
    await page.click('#aiPickList .ai-pick-row');
    await waitToast(page, '已填入「九月二十八日晚场珠宝专场」，可续写 / 改写 / 审稿');
    assert.equal(await page.inputValue('#aiSrc'), '上一场的稿子');
    assert.equal(await shown(page, '#aiPickPop'), false);

    const guest = await aiPage({ guest: true });
    await guest.evaluate(() => aiMode('rewrite'));
    await guest.click('#aiPick');
    await waitToast(guest, '请先登录，登录后才能从你的台词库取稿');
    await waitShown(guest, '#mLogin');
  });

  test('retry asks the model for the words without a recommendation; a numbered reply line is read', async () => {
    const page = await aiPage();
    await page.evaluate(() => { bnPlats(['kuaishou']); document.getElementById('aiOut').value = '去主页看看，主页有惊喜'; aiBnScan(false); });
    assert.match(await page.textContent('#aiBn .ai-bn-row .ai-bn-rec'), /暂无推荐词/);
    fake.say('好的，替代词如下：\n1. 主页 → 个人页面\n');
    await page.click('#aiBn [data-rv="retry"] >> nth=0');
    await waitToast(page, '已补上 1 个推荐词');
    assert.ok(lastUser().includes('主页'));
    assert.match(await page.textContent('#aiBn .ai-bn-row .ai-bn-rec'), /个人页面/);
    await page.click('#aiBn [data-rv="all"]');
    await waitToast(page, '已替换全部 2 处');
    assert.equal(await page.inputValue('#aiOut'), '去个人页面看看，个人页面有惊喜');
    fake.say('这个我也不太清楚该怎么替换');
    await page.evaluate(() => { bnPlats(['sph']); document.getElementById('aiOut').value = '关注公众号'; aiBnScan(false); });
    await page.click('#aiBn [data-rv="retry"] >> nth=0');
    await waitToast(page, 'AI 没给出可用替代词：回复里没有能用的替代词');
    fake.say(null);
  });
});

describe('history', () => {
  test('a generation is saved and listed; load, reuse and delete; the columns follow', async () => {
    const page = await aiPage();
    const columns = () => page.evaluate(() => getComputedStyle(document.getElementById('aiGrid')).gridTemplateColumns.split(' ').length);
    await page.waitForFunction(() => /还没有生成记录，生成一篇后自动保存/.test(document.getElementById('aiHistList').textContent));
    assert.equal(await columns(), 2);
    fake.say(SCRIPT);
    await page.fill('#aiProduct', '免手洗拖把');
    await page.fill('#aiSelling', '不用弯腰');
    await page.click('#v-ai [data-ai-chips="plat"] [data-v="快手"]');
    await generate(page);
    await page.waitForSelector('#aiHistList .ai-hist-row');
    assert.equal(await columns(), 3);
    assert.equal(await page.textContent('#aiHistList .ai-hist-t'), '免手洗拖把');
    assert.match(await page.textContent('#aiHistList .ai-hist-m'), new RegExp(`^\\d{1,2}/\\d{1,2} \\d\\d:\\d\\d · ${SCRIPT.replace(/\s/g, '').length} 字$`));
    const stored = await (await fetch(env.svc.url + '/api/ai-records', { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + page.login.token }, body: '{}' })).json();
    assert.equal(stored.records.length, 1);
    assert.deepEqual({ ...stored.records[0].meta }, { mode: 'gen', product: '免手洗拖把', selling: '不用弯腰', platform: '快手', style: '激情带货', length: '中', topic: '' });

    // change everything, then load and reuse
    await page.click('[data-ai-card="weike"]');
    await page.fill('#aiOut', '');
    await page.click('#aiHistList .ai-hist-t');
    await waitToast(page, '已载入历史记录');
    assert.equal(await page.inputValue('#aiOut'), SCRIPT);
    await page.click('#aiHistList .ai-hist-row button:text("复用")');
    await waitToast(page, '已恢复参数，可直接重新生成');
    assert.equal(await page.inputValue('#aiProduct'), '免手洗拖把');
    assert.equal(await page.inputValue('#aiSelling'), '不用弯腰');
    assert.equal(await page.textContent('#v-ai [data-ai-chips="plat"] .on'), '快手');
    assert.equal(await page.textContent('#v-ai [data-ai-chips="style"] .on'), '激情带货');

    await page.click('#aiHistList .ai-hist-row button:text("删")');
    await waitToast(page, '已删除');
    await page.waitForFunction(() => /还没有生成记录/.test(document.getElementById('aiHistList').textContent));
    assert.equal(await columns(), 2);
    fake.say(null);

    const guest = await aiPage({ guest: true });
    assert.equal(await guest.textContent('#aiHistList'), '登录后自动保存生成历史');
  });
});

describe('text from a link', () => {
  test('a page served here fills subject and source and switches to rewrite; a private target is refused', async (t) => {
    const own = await workbenchEnv(t, { args: ['--unsafe-link-extract-to-loopback-for-tests'] });
    const site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<html><head><title>免手洗拖把测评</title></head><body><nav>首页</nav><article><p>第一段：吸水快。</p><p>第二段：不掉毛。</p></article></body></html>');
    });
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
    t.after(() => new Promise((r) => site.close(r)));
    const email = 'link@example.com';
    const page = await openConsole(own, { url: '#/ai', local: sessionKeys(email, await register(own.svc, email)) });
    await waitShown(page, '#aiLinkBar');
    await page.click('#aiLinkGo');
    await waitToast(page, '先粘贴商品页或文章链接');
    await page.fill('#aiLinkUrl', `http://127.0.0.1:${site.address().port}/article`);
    await page.click('#aiLinkGo');
    await waitToast(page, '正文已提取，已切到改写模式');
    const text = '第一段：吸水快。\n第二段：不掉毛。';
    assert.equal(await page.inputValue('#aiSrc'), text);
    assert.equal(await page.inputValue('#aiProduct'), '免手洗拖把测评');
    assert.equal(await page.textContent('#aiStatus'), `✓ 已抓取 ${text.length} 字 → 改写模式，点「生成口播稿」出稿`);
    assert.equal(await shown(page, '#aiSrcRow'), true);

    await page.fill('#aiLinkUrl', 'http://10.0.0.1/x');
    await page.click('#aiLinkGo');
    await page.waitForFunction(() => document.getElementById('aiStatus').textContent === '');
    await waitToast(page, '不能抓取这个地址：它指向本机或内网');  // the service's own reason
    assert.equal(await page.inputValue('#aiSrc'), text);
  });
});
