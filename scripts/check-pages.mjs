#!/usr/bin/env node
// The page-module rule's mechanical half (docs/pages.md): every script a page loads exists,
// is one IIFE in strict mode with a head comment naming what it requires, and comes after the
// scripts that publish what it requires; names it calls only later are published on the page.
import globals from 'globals';
import { pages, publishes, requires, callsLater, optional } from './page-modules.mjs';

// Names a script may read on its global object without a page publishing them: the browser's
// own, and the optional parties that a page guards (the shell bridge, engine prefixes).
const BROWSER = new Set([...Object.keys(globals.browser), ...Object.keys(globals.builtin)]);
const OPTIONAL = new Set(['__VELTRA__', 'webkitSpeechRecognition', 'webkitAudioContext', 'createOnlineRecognizer', 'TOAST_CFG']);

// `root.NAME` / `window.NAME` reads (not assignments) in a script's code.
function reads(text) {
  const out = new Set();
  for (const m of text.matchAll(/\b(?:root|window)\.([A-Za-z_$][\w$]*)(?![\w$])(?!\s*=[^=])/g)) out.add(m[1]);
  return out;
}

const errors = [];
for (const { page, scripts } of pages()) {
  const before = new Set();
  const all = new Set();
  const loaded = new Set();
  for (const s of scripts) if (s.text) for (const n of publishes(s.text, s.file)) all.add(n);
  for (const s of scripts) {
    if (s.inline) { for (const n of publishes(s.text, s.file)) before.add(n); continue; }
    const where = `${page}: ${s.file}`;
    // A second copy runs its start-up again: duplicate ids, doubled requests, dead handlers.
    if (loaded.has(s.file)) errors.push(`${where}: 本页加载了两次`);
    loaded.add(s.file);
    if (s.text === null) { errors.push(`${where}: 文件不存在`); continue; }
    if (s.file.startsWith('web/vendor/')) { for (const n of publishes(s.text, s.file)) before.add(n); continue; }
    if (!/^\/\*[\s\S]*?\*\/\s*\n\(function\s*\([\w$]*\)\s*\{\s*\n\s*'use strict';/.test(s.text)) {
      errors.push(`${where}: 应以头注释开头，整个文件是一个带 'use strict' 的 IIFE`);
    }
    const req = requires(s.text);
    if (req === null) errors.push(`${where}: 头注释缺少 "Requires: …." 一行`);
    for (const n of req || []) {
      if (!before.has(n)) errors.push(`${where}: 需要 ${n}，但${all.has(n) ? '它在本脚本之后才加载' : '本页没有脚本发布它'}`);
    }
    for (const n of callsLater(s.text)) {
      if (!all.has(n)) errors.push(`${where}: 稍后调用 ${n}，但本页没有脚本发布它`);
    }
    for (const n of reads(s.text)) {
      if (!all.has(n) && !BROWSER.has(n) && !OPTIONAL.has(n) && !optional(s.text).includes(n)) errors.push(`${where}: 读取 ${n}，但本页没有脚本发布它`);
    }
    for (const n of publishes(s.text, s.file)) before.add(n);
  }
}
if (errors.length) {
  console.error('页面脚本不符合 docs/pages.md 的规则：\n  ' + errors.join('\n  '));
  process.exit(1);
}
