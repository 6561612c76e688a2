'use strict';
// Finds the automation library: the collector needs only playwright-core's Chromium driver,
// wherever npm happened to put it.
const fs = require('fs');
const os = require('os');
const path = require('path');

function tryLoad(dir) {
  if (!fs.existsSync(path.join(dir, 'package.json'))) return null;
  const mod = require(dir);
  return mod && mod.chromium ? mod : null;
}

function resolvePlaywright() {
  const tried = [];
  const attempt = (dir) => {
    try { return tryLoad(dir); } catch (_) { return null; }
  };

  let dir = __dirname;
  for (let i = 0; i <= 7; i++) {
    const cand = path.join(dir, 'node_modules', 'playwright-core');
    const mod = attempt(cand);
    if (mod) return { chromium: mod.chromium, from: cand, tried };
    const up = path.dirname(dir);
    if (up === dir) break;
    dir = up;
  }

  for (const entry of (process.env.NODE_PATH || '').split(path.delimiter)) {
    if (!entry) continue;
    const cand = path.join(entry, 'playwright-core');
    const mod = attempt(cand);
    if (mod) return { chromium: mod.chromium, from: cand, tried };
  }

  const home = os.homedir();
  const globals = [
    path.join(home, 'AppData', 'Roaming', 'npm', 'node_modules'),
    path.join(home, '.npm-global', 'lib', 'node_modules'),
    '/usr/local/lib/node_modules',
    '/usr/lib/node_modules',
  ];
  for (const g of globals) {
    if (!fs.existsSync(g)) {
      tried.push(g + ' (不存在)');
      continue;
    }
    const cand = path.join(g, 'playwright-core');
    const mod = attempt(cand);
    if (mod) return { chromium: mod.chromium, from: cand, tried };
    tried.push(g + ' (装了但读不到)');
  }

  const err = new Error([
    '找不到 playwright-core。',
    '请在采集器目录执行一次：',
    '    cd ' + __dirname,
    '    npm install playwright-core',
    '（只需要这一个依赖，本项目自带弹幕解析，不装完整 playwright。）',
    '已尝试：',
    ...tried.map((t) => '  - ' + t),
  ].join('\n'));
  err.code = 'PLAYWRIGHT_NOT_FOUND';
  err.tried = tried;
  throw err;
}

module.exports = { resolvePlaywright };
