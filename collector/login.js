'use strict';
// The viewer account's QR login in a real browser window, and the checks around it. The login
// stays in the profile folder on this computer; nothing here sends it anywhere but the platform.
const fs = require('fs');
const path = require('path');
const pm = require('./profile_manager');
const { settings, http, contextOptions } = require('./settings');

const PROFILE_NAME = 'douyin_viewer_default';

async function checkLoggedIn(page) {
  const cookies = await page.context().cookies();
  return cookies.some((c) => pm.LOGIN_COOKIE_KEYS.includes(c.name) && c.value);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mainPage = () => http(settings.webHost) + '/';

function argValue(argv, flag) {
  const i = argv.indexOf(flag);
  return i >= 0 && i + 1 < argv.length ? argv[i + 1] : '';
}

function printStatus(name) {
  const st = pm.readStatus(name);
  const names = pm.listProfiles();
  console.log('=== 登录态状态 ===');
  console.log('账号标识 :', name);
  console.log('目录     :', st.dir);
  console.log('是否初始化:', st.exists ? '是' : '否（还没登录过）');
  console.log('Cookies  :', st.cookies ? st.cookies + ' 字节' : '无');
  if (st.updated) console.log('最近更新 :', new Date(st.updated).toLocaleString('zh-CN'));
  console.log('');
  console.log('全部账号:', names.length ? names.join(', ') : '无');
  console.log('');
  console.log(st.logged
    ? '→ 看起来已登录。直接运行 collect.js 即可；若报登录失效，用 --reset 重置后重扫。'
    : '→ 未登录。运行 node collector/login.js 扫码登录。');
  return st.logged ? 0 : 1;
}

function loadChromium() {
  const { resolvePlaywright } = require('./pw_resolver');
  return resolvePlaywright().chromium;
}

async function validate(name) {
  const dir = pm.profileDir(name);
  const hasCookies = ['Network/Cookies', 'Cookies'].some((f) => fs.existsSync(path.join(dir, 'Default', ...f.split('/'))));
  if (!hasCookies) {
    console.log(JSON.stringify({ valid: false, reason: 'no-cookie' }));
    return 1;
  }
  const chromium = loadChromium();
  let ctx = null;
  try {
    ctx = await chromium.launchPersistentContext(dir, contextOptions({ headless: true, height: 860 }));
    const page = ctx.pages()[0] || await ctx.newPage();
    try {
      await page.goto(mainPage(), { waitUntil: 'load', timeout: 30000 });
    } catch (e) {
      if (!e || e.name !== 'TimeoutError') throw e;
    }
    await sleep(1500);
    const url = page.url();
    const valid = !['passport', 'user/login', '/login'].some((s) => url.includes(s));
    console.log(JSON.stringify({ valid }));
    return valid ? 0 : 1;
  } catch (e) {
    console.log(JSON.stringify({ valid: null, err: String((e && e.message) || e).slice(0, 120) }));
    return 2;
  } finally {
    if (ctx) await ctx.close().catch(() => {});
  }
}

async function login(name) {
  const dir = pm.profileDir(name);
  console.log('=== 观众小号扫码登录 ===');
  console.log('账号标识:', name);
  console.log('存储目录:', dir);
  console.log('');
  console.log('即将打开浏览器窗口，请在页面里点「登录」→ 用手机抖音扫二维码。');
  console.log('（登录一次即可长期使用，登录态只存在本机）');
  console.log('');
  const chromium = loadChromium();
  fs.mkdirSync(dir, { recursive: true });
  const ctx = await chromium.launchPersistentContext(dir, contextOptions({ headless: false, height: 860 }));
  let closed = false;
  ctx.on('close', () => { closed = true; });
  // The user closing the last window ends the wait.
  const watch = (p) => p.on('close', () => { if (!ctx.pages().length) closed = true; });
  ctx.pages().forEach(watch);
  ctx.on('page', watch);
  let ok = false;
  try {
    const page = ctx.pages()[0] || await ctx.newPage();
    try {
      await page.goto(mainPage(), { waitUntil: 'domcontentloaded', timeout: 45000 });
    } catch (e) {
      console.log('打开页面异常:', String((e && e.message) || e).slice(0, 100));
    }
    if (await checkLoggedIn(page).catch(() => false)) {
      console.log('✓ 检测到已登录，无需扫码');
      return 0;
    }
    console.log('▶ 请在浏览器里完成扫码登录…');
    const end = Date.now() + settings.loginWaitMs;
    while (Date.now() < end && !closed) {
      await sleep(Math.min(3000, Math.max(0, end - Date.now())));
      if (closed) break;
      try {
        if (await checkLoggedIn(page)) { ok = true; break; }
      } catch (_) {
        if (closed || !ctx.pages().length) { closed = true; break; }
      }
      process.stdout.write('.');
    }
    if (closed && !ok) console.log('\n（登录窗口被关闭，中止等待）');
    if (ok) {
      const st = pm.readStatus(name);
      console.log('');
      console.log('✅ 登录成功，登录态已保存到本机目录：');
      console.log('   ' + dir);
      if (st.cookies) console.log('   Cookies: ' + st.cookies + ' 字节');
      console.log('');
      console.log('以后直接运行采集即可，无需再登录：');
      console.log('   node collector/collect.js --room <房间号> --profile ' + name);
    } else {
      console.log('\n❌ 超时未检测到登录。请确认：');
      console.log('   1) 页面里是否真的点了「登录」并完成扫码');
      console.log('   2) 小号能否正常在抖音网页端登录（有些账号被限制）');
      console.log('   3) 代理/网络是否正常（可临时去掉 --no-proxy-server 重试）');
    }
    return ok ? 0 : 1;
  } finally {
    await ctx.close().catch(() => {});
  }
}

async function main(argv) {
  const name = argValue(argv, '--profile') || PROFILE_NAME;
  pm.profileDir(name);
  if (argv.includes('--status')) return printStatus(name);
  if (argv.includes('--validate')) return validate(name);
  if (argv.includes('--reset')) {
    const n = pm.resetLogin(name);
    console.log('已重置', name, '的登录数据（清理 ' + n + ' 项）');
    console.log('请重新运行 node collector/login.js 扫码。');
    return 0;
  }
  if (argv.includes('--force')) pm.resetLogin(name);
  return login(name);
}

if (require.main === module) {
  main(process.argv.slice(2)).then((code) => process.exit(code), (e) => {
    if (e && e.code === 'PLAYWRIGHT_NOT_FOUND') {
      console.log(e.message);
      process.exit(2);
    }
    console.log('登录模块异常:', (e && e.message) || String(e));
    process.exit(1);
  });
}

module.exports = { checkLoggedIn, PROFILE_NAME };
