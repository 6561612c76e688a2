'use strict';
// Viewer-account profiles: one persistent browser user-data folder per account, on this computer
// only. The platform's login lives in cookies, storage, IndexedDB and service workers together,
// so the whole browser profile is kept rather than a copy of its cookies.
const fs = require('fs');
const path = require('path');
const { dataDir } = require('./settings');

const ROOT = path.join(dataDir(), 'profiles');
const MARKER = '.DO_NOT_DELETE';
const MARKER_TEXT = '此目录保存用户登录态，软件更新时必须保留，禁止清理。\n';
// Only cookies a logged-in session gets; anonymous visitors receive the CSRF cookie too.
const LOGIN_COOKIE_KEYS = ['sessionid_ss', 'sessionid', 'sid_tt', 'sid_guard'];
const LOGIN_ITEMS = [
  'Default/Cookies', 'Default/Cookies-journal', 'Default/Local Storage', 'Default/Session Storage',
  'Default/IndexedDB', 'Default/Service Worker', 'Default/Network', 'Default/Web Data',
  'Default/Preferences', 'Default/Sessions', 'Default/Partitions', 'Local State',
];
const SKIP_DIRS = new Set(['Cache', 'Code Cache']);

function markProtected() {
  try {
    fs.mkdirSync(ROOT, { recursive: true });
    const f = path.join(ROOT, MARKER);
    if (!fs.existsSync(f)) fs.writeFileSync(f, MARKER_TEXT);
  } catch (_) { /* a read-only folder shows up when a profile is used */ }
}
markProtected();

// A profile name becomes a folder name: one plain path component, never a way out of ROOT.
function profileDir(name) {
  const n = String(name === undefined || name === null ? '' : name);
  if (!/^[\p{L}\p{N}_.-]{1,64}$/u.test(n) || /^\.+$/.test(n)) throw new Error('观众号名称无效：' + n.slice(0, 64));
  return path.join(ROOT, n);
}

function listProfiles() {
  try {
    return fs.readdirSync(ROOT, { withFileTypes: true }).filter((d) => d.isDirectory()).map((d) => d.name).sort();
  } catch (_) {
    return [];
  }
}

function profileExists(name) {
  try {
    return fs.readdirSync(profileDir(name)).length > 0;
  } catch (_) {
    return false;
  }
}

function readStatus(name) {
  const dir = profileDir(name);
  const st = { exists: profileExists(name), logged: false, cookies: 0, updated: 0, dir };
  const walk = (d, depth) => {
    let entries;
    try { entries = fs.readdirSync(d, { withFileTypes: true }); } catch (_) { return; }
    for (const e of entries) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) {
        if (depth < 3 && !SKIP_DIRS.has(e.name)) walk(p, depth + 1);
        continue;
      }
      let s;
      try { s = fs.statSync(p); } catch (_) { continue; }
      if (s.mtimeMs > st.updated) st.updated = Math.floor(s.mtimeMs);
      if (e.name === 'Cookies' && s.size > st.cookies) st.cookies = s.size;
    }
  };
  if (st.exists) {
    walk(dir, 1);
    walk(path.join(dir, 'Default'), 1);
  }
  st.logged = st.cookies > 0;
  return st;
}

// Entry by entry: a folder's entries first, then the folder; links are unlinked, not followed.
function removeTree(p) {
  let s;
  try { s = fs.lstatSync(p); } catch (_) { return; }
  if (s.isDirectory()) {
    let names = [];
    try { names = fs.readdirSync(p); } catch (_) { /* removal below reports it */ }
    for (const n of names) removeTree(path.join(p, n));
    try { fs.rmdirSync(p); } catch (_) {
      try { fs.chmodSync(p, 0o700); fs.rmdirSync(p); } catch (_) { /* reported by the caller */ }
    }
    return;
  }
  try { fs.unlinkSync(p); } catch (_) {
    try { fs.chmodSync(p, 0o600); fs.unlinkSync(p); } catch (_) { /* reported by the caller */ }
  }
}

const present = (p) => {
  try { fs.lstatSync(p); return true; } catch (_) { return false; }
};

function resetLogin(name) {
  const dir = profileDir(name);
  let removed = 0;
  const left = [];
  for (const item of LOGIN_ITEMS) {
    const p = path.join(dir, ...item.split('/'));
    if (!present(p)) continue;
    removeTree(p);
    if (present(p)) left.push(item); else removed++;
  }
  if (left.length) console.error('[resetLogin] 以下项目未能删除（登录态可能没清干净）：' + left.join(', '));
  return removed;
}

module.exports = { ROOT, LOGIN_COOKIE_KEYS, listProfiles, profileDir, profileExists, readStatus, resetLogin, markProtected };
