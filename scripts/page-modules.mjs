// The pages and their scripts, read from the HTML: which scripts each page loads in which
// order, what each script publishes (read from its code) and requires (read from its head
// comment's "Requires:" line). Shared by the lint configuration and the load-order check.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const web = path.join(root, 'web');

function* htmlFiles(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory() && e.name !== 'vendor') yield* htmlFiles(p);
    else if (e.isFile() && e.name.endsWith('.html')) yield p;
  }
}

const SCRIPT = /<script(?:\s+src="([^"]+)")?[^>]*>([\s\S]*?)<\/script>/g;
const IDENT = /^[A-Za-z_$][\w$]*/;

// Vendored bundles whose global their minified wrapper does not show plainly name it here.
const VENDORED = { 'web/vendor/pinyin-pro.js': ['pinyinPro'] };

// Names a script defines on the page: assignments to its global object (`root.X =`,
// `window.X =`, `w.X =`) and, in a script that is not wrapped, its top-level declarations;
// for a vendored file (`file`, repo-relative) also the global it is declared to publish.
export function publishes(text, file = null) {
  const out = new Set(VENDORED[file] || []);
  for (const m of text.matchAll(/\b(?:root|window|w)\.([A-Za-z_$][\w$]*)\s*=(?!=)/g)) out.add(m[1]);
  for (const m of text.matchAll(/^(?:var|let|const|function)\s+([A-Za-z_$][\w$]*)/gm)) out.add(m[1]);
  return out;
}

// The names after "Requires:" (or another label) in the head comment, up to the first full
// stop or semicolon outside parentheses; each comma-separated item gives its first word
// ("nothing" gives none). null when the head has no such line.
function listAfter(text, label) {
  const head = text.slice(0, text.indexOf('*/'));
  const at = head.indexOf(label + ':');
  if (at < 0) return null;
  const body = head.slice(at + label.length + 1).replace(/\([^)]*\)/g, '').split(/;|\.(?=\s|$)/)[0];
  return body.split(/,|\band\b/).map((s) => s.replace(/^[\s*]+/, '').trim())
    .map((s) => (s.match(IDENT) || [''])[0]).filter((s) => s && s !== 'nothing');
}
export const requires = (text) => listAfter(text, 'Requires');
export const callsLater = (text) => listAfter(text, 'Calls later') || [];
// Names a script reads only when a page provides them (another page's parts, a setting).
export const optional = (text) => listAfter(text, 'Optional') || [];

// Every page under web/: { page, scripts: [{ file (repo-relative or null), inline, text }] }.
export function pages() {
  const out = [];
  for (const file of htmlFiles(web)) {
    const html = fs.readFileSync(file, 'utf8');
    const scripts = [];
    for (const m of html.matchAll(SCRIPT)) {
      if (m[1]) {
        const p = path.join(path.dirname(file), m[1].replace(/[?#].*$/, ''));
        const rel = path.relative(root, p);
        scripts.push({ file: rel, inline: false, text: fs.existsSync(p) ? fs.readFileSync(p, 'utf8') : null });
      } else {
        scripts.push({ file: null, inline: true, text: m[2] });
      }
    }
    out.push({ page: path.relative(root, file), scripts });
  }
  return out;
}

// For every script file: the names published on the pages that load it (its lint globals).
export function pageGlobals() {
  const byFile = {};
  for (const p of pages()) {
    const all = new Set();
    for (const s of p.scripts) if (s.text) for (const n of publishes(s.text, s.file)) all.add(n);
    for (const s of p.scripts) {
      if (!s.file) continue;
      byFile[s.file] = byFile[s.file] || new Set();
      for (const n of all) byFile[s.file].add(n);
    }
  }
  return byFile;
}
