// The model check, the not-configured guide and the model settings popup in the real workbench
// (Chromium, real service and login), with a stand-in local model server for the connection test.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { workbenchEnv, openConsole, register, sessionKeys, waitShown, waitToast, shown } from './support.mjs';
import { startFakeAI, MARKUP } from '../support/fake-ai.mjs';

const text = (page, sel) => page.evaluate((s) => document.querySelector(s).textContent, sel);
const value = (page, sel) => page.evaluate((s) => document.querySelector(s).value, sel);
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tp_ai_cfg_v1') || 'null'));
const GUIDE_EMPTY = '点一个服务商卡片，服务地址会自动填好；也可以在「高级设置」里手动填。';

async function loggedIn(env, email, opts = {}) {
  const login = await register(env.svc, email);
  return openConsole(env, { ...opts, local: { ...sessionKeys(email, login), ...(opts.local || {}) } });
}

describe('aiNeedCfg and the not-configured guide', () => {
  test('logged out: the login dialog; logged in: the guide with the contact line, its two buttons', async (t) => {
    const env = await workbenchEnv(t, { site: { svc: { wx: 'veltra_cs' }, contact: { qq: '12345', phone: '', email: 'cs@example.com' } } });
    const anon = await openConsole(env);
    assert.equal(await anon.evaluate(() => aiNeedCfg()), false);
    await waitShown(anon, '#mLogin');
    assert.equal(await shown(anon, '#mAiNeed'), false);

    const page = await loggedIn(env, 'need@example.com');
    await page.waitForFunction(() => siteCfg().loaded);
    assert.equal(await page.evaluate(() => aiNeedCfg()), false);
    await waitShown(page, '#mAiNeed');
    assert.equal(await text(page, '#mAiNeed .modal-h b'), '先配置你的 AI 模型');
    assert.equal(await text(page, '#aicNeedContact'), '客服联系方式：微信：veltra_cs ／ QQ：12345 ／ 邮箱：cs@example.com');
    assert.match(await text(page, '#mAiNeed'), /没配置之前 AI 功能不可用；拿不准怎么配？联系客服，我们帮你配。/);
    await page.click('#aicNeedCs');
    await waitShown(page, '#csPop');
    assert.equal(await shown(page, '#mAiNeed'), false);
    await page.keyboard.press('Escape');
    await page.evaluate(() => aiNeedCfg());
    await page.click('#aicNeedGo');
    await waitShown(page, '#aiCfgPop');
    assert.equal(await shown(page, '#mAiNeed'), false);
    // a model name alone is configured: the check passes and opens nothing
    await page.evaluate(() => AIConfig.save({ model: 'qwen2.5:7b' }));
    assert.equal(await page.evaluate(() => aiNeedCfg()), true);
    assert.deepEqual(page.errors, []);
  });

  test('without a contact in the site configuration the line says it comes later', async (t) => {
    const env = await workbenchEnv(t);
    const page = await loggedIn(env, 'nocs@example.com');
    await page.evaluate(() => aiNeedCfg());
    await waitShown(page, '#mAiNeed');
    assert.equal(await text(page, '#aicNeedContact'), '客服联系方式稍后补充 —— 也可在右下角「联系客服」弹窗留言。');
  });
});

describe('the model settings popup', () => {
  test('from the account popup: modes, presets, tabs, guide texts, the model the user typed stays', async (t) => {
    const env = await workbenchEnv(t);
    const page = await loggedIn(env, 'pop@example.com');
    await page.click('#acctRow');
    await waitShown(page, '#acctPop');
    await page.click('#acctPop [data-ap="aic"]');
    await waitShown(page, '#aiCfgPop');
    assert.equal(await text(page, '#aicStatus'), '还没配置你自己的模型 —— AI 功能暂不可用，配置后即可使用（或联系客服协助）');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('aicDot')).backgroundColor), 'rgb(245, 158, 11)');
    assert.equal(await text(page, '#aicGuide'), GUIDE_EMPTY);
    assert.equal(await page.locator('#aicCards .aic-card').count(), 8, 'the 国内 presets, none chosen');
    assert.equal(await page.locator('#aicCards .aic-card.on').count(), 0);

    await page.click('[data-aic-kind="local"]');
    assert.equal(await value(page, '#aicUrl'), 'http://127.0.0.1:11434');
    assert.equal(await value(page, '#aicModel'), 'qwen2.5:14b');
    assert.equal(await shown(page, '#aicKeyRow'), false, 'local presets need no key');
    assert.equal(await text(page, '#aicGuide'), '已选 Ollama 本机：本地模型不需要 Key。确认电脑上已运行该软件并加载了模型，最后点 保存并测试 即可。');

    await page.click('[data-aic-kind="cloud"]');
    assert.equal(await value(page, '#aicUrl'), 'https://api.deepseek.com/v1');
    assert.equal(await value(page, '#aicModel'), 'deepseek-chat', 'an auto-filled model follows the preset');
    assert.equal(await shown(page, '#aicKeyRow'), true);
    assert.equal(await page.getAttribute('#aicKeyLink', 'href'), 'https://platform.deepseek.com/api_keys');
    assert.equal(await text(page, '#aicGuide'), '已选 DeepSeek 深度求索：① 点上方「去申请 Key」注册并复制 → ② 粘贴到 API Key → ③ 模型名默认 deepseek-chat 即可 → 点 保存并测试。');
    assert.deepEqual(await page.locator('#aicChips .aic-chip').allTextContents(), ['deepseek-chat', 'deepseek-reasoner']);
    // a model picked from a chip is the preset's: another preset replaces it
    await page.click('#aicChips [data-aic-model="deepseek-reasoner"]');
    await page.click('[data-aic-preset="zhipu"]');
    assert.equal(await value(page, '#aicModel'), 'glm-4-plus', 'a chip\'s model does not stay with another provider');
    await page.click('[data-aic-preset="deepseek"]');

    await page.fill('#aicModel', 'my-own-model');
    await page.click('[data-aic-preset="kimi"]');
    assert.equal(await value(page, '#aicModel'), 'my-own-model', 'a typed model is the user\'s');
    assert.equal(await value(page, '#aicUrl'), 'https://api.moonshot.cn/v1');
    await page.click('[data-aic-group="海外"]');
    assert.deepEqual(await page.locator('#aicCards .aic-card b').allTextContents(), ['OpenAI', 'Groq', 'OpenRouter', 'Mistral AI']);
    await page.keyboard.press('Escape');
    await waitShown(page, '#aiCfgPop', false);
    assert.deepEqual(page.errors, []);
  });

  test('keys: saved only when typed, shown masked, never in full; 清除配置 after confirming', async (t) => {
    const env = await workbenchEnv(t);
    const page = await loggedIn(env, 'key@example.com');
    await page.evaluate(() => aicOpen());
    await page.click('[data-aic-preset="deepseek"]');
    assert.equal(await page.getAttribute('#aicKey', 'placeholder'), 'sk-••••••••••••');
    await page.fill('#aicKey', 'sk-abcdef1234567890xyz');
    await page.click('#aicKeyEye');
    assert.equal(await page.getAttribute('#aicKey', 'type'), 'text');
    assert.equal(await text(page, '#aicKeyEye'), '隐藏');
    await page.click('#aicSave');
    await waitToast(page, '已保存');
    assert.deepEqual(await stored(page), { baseUrl: 'https://api.deepseek.com/v1', apiKey: 'sk-abcdef1234567890xyz', model: 'deepseek-chat',
      prefer: 'auto', ollamaUrl: 'http://127.0.0.1:11434' });
    assert.equal(await value(page, '#aicKey'), '');
    assert.equal(await page.getAttribute('#aicKey', 'placeholder'), 'sk-ab****xyz（已保存，留空不改）');
    assert.equal(await text(page, '#aicStatus'), '正在用你的模型：deepseek-chat');
    assert.ok(!(await text(page, '#aiCfgPop')).includes('sk-abcdef1234567890xyz'));

    // reopened: filled from the configuration, the key field empty; saving keeps the stored key
    await page.keyboard.press('Escape');
    await page.evaluate(() => aicOpen());
    assert.equal(await value(page, '#aicKey'), '');
    assert.equal(await page.locator('#aicCards .aic-card.on b').textContent(), 'DeepSeek 深度求索');
    await page.fill('#aicModel', 'deepseek-reasoner');
    await page.click('#aicSave');
    assert.equal((await stored(page)).apiKey, 'sk-abcdef1234567890xyz');
    assert.equal((await stored(page)).model, 'deepseek-reasoner');

    let asked = '';
    page.once('dialog', (d) => { asked = d.message(); d.accept(); });
    await page.click('#aicClear');
    await waitToast(page, '已清除');
    assert.equal(asked, '确定清除你配置的 AI 模型吗？清除后 AI 功能将不可用，需要重新配置才能使用。');
    assert.equal(await stored(page), null);
    assert.equal(await page.locator('#aicCards .aic-card.on b').textContent(), 'DeepSeek 深度求索');
    assert.match(await text(page, '#aicStatus'), /^还没配置/);
  });

  test('a custom address opens the advanced section; 保存并测试 reports success with the reply as text, and failure with its hint', async (t) => {
    const ai = await startFakeAI({ cors: true });
    t.after(() => ai.close());
    const env = await workbenchEnv(t);
    const page = await loggedIn(env, 'test@example.com', { local: { tp_ai_cfg_v1: { baseUrl: ai.url + '/v1', model: 'markup' } } });
    await page.evaluate(() => aicOpen());
    assert.equal(await page.evaluate(() => document.getElementById('aicAdv').open), true);
    assert.equal(await page.locator('[data-aic-kind="local"].on').count(), 1);
    await page.click('#aicSaveTest');
    await page.waitForFunction(() => /^连接成功/.test(document.getElementById('aicMsg').textContent));
    assert.match(await text(page, '#aicMsg'), new RegExp('^连接成功 · \\d+ms · 本地模型（markup） · 回复「' + MARKUP.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '」$'));
    assert.equal(await page.evaluate(() => window.__xss), undefined, 'markup stays text');
    assert.equal(await page.evaluate(() => document.getElementById('aicMsg').className), 'aic-msg ok');

    await page.fill('#aicModel', 'e404');
    await page.click('#aicSaveTest');
    await page.waitForFunction(() => /^失败/.test(document.getElementById('aicMsg').textContent));
    assert.equal(await text(page, '#aicMsg'), '失败：本地模型不可用（404） —— 确认本地服务（LM Studio / vLLM 等）已启动并在该地址提供 OpenAI 兼容接口，且已加载模型');
    assert.equal(await page.evaluate(() => document.getElementById('aicMsg').className), 'aic-msg bad');
    assert.equal(await page.evaluate(() => document.getElementById('aicSaveTest').disabled), false);

    // connected is not working: a web page, or an answer broken off by an error, is a failure
    for (const [model, msg] of [['html', /^失败：读不懂 AI 接口的回答/], ['errmid', /^失败：overloaded —— /]]) {
      await page.fill('#aicModel', model);
      await page.click('#aicSaveTest');
      await page.waitForFunction(() => /^(失败|连接成功)/.test(document.getElementById('aicMsg').textContent));
      assert.match(await text(page, '#aicMsg'), msg, model);
    }
    assert.deepEqual(page.errors, []);
  });

  test('a provider that repeats the key: the popup, the status line and the toast never show it', async (t) => {
    const ai = await startFakeAI();
    t.after(() => ai.close());
    const env = await workbenchEnv(t, { args: ['--unsafe-ai-relay-to-loopback-for-tests'] });
    const key = 'sk-live-0123456789abcdefXYZ';
    // An address the page does not count as local, so the answer goes through the relay with the key.
    const page = await loggedIn(env, 'echo@example.com', { url: '#/ai',
      local: { tp_ai_cfg_v1: { baseUrl: ai.url.replace('127.0.0.1', '[::ffff:127.0.0.1]') + '/v1', model: 'echo401', apiKey: key } } });
    await page.fill('#aiProduct', '免手洗拖把');
    await page.click('#aiGo');
    await page.waitForFunction(() => /^出错/.test(document.getElementById('aiStatus').textContent));
    await waitShown(page, '#aiCfgPop');
    const seen = await page.evaluate(() => document.body.innerText);
    assert.equal(seen.includes(key.slice(5, -3)), false, seen);
    assert.match(await text(page, '#aicMsg'), /Incorrect API key provided: \*\*\*\*/);
  });

  test('a local preset shows the installed models and takes the first when its own default is missing', async (t) => {
    const env = await workbenchEnv(t);
    const page = await loggedIn(env, 'tags@example.com');
    // The preset's own address is the user's model server: answered in the browser, so that the
    // test neither binds the real port nor breaks on a model server running on this machine.
    await page.route('http://127.0.0.1:11434/api/tags', (route) => route.fulfill({
      status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' },
      body: JSON.stringify({ models: [{ name: 'qwen2.5:7b' }, { name: 'llama3.1' }] }),
    }));
    await page.evaluate(() => aicOpen());
    await page.click('[data-aic-kind="local"]');
    await page.waitForFunction(() => document.getElementById('aicModel').value === 'qwen2.5:7b');
    assert.deepEqual(await page.locator('#aicChips .aic-chip').allTextContents(), ['qwen2.5:7b', 'llama3.1']);
  });
});
