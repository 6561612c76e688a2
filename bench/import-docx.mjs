// Import benchmark in real Chromium: a 5 MB .docx (deflated document.xml) through the
// workbench's conversion (sclImport.convert), against the same conversion done in one
// synchronous pass after inflating, measured in the same run. Reports the longest task on the
// page's main thread (long-task observer; target: no task over 100 ms) and the total time.
//
// node bench/import-docx.mjs
import { launchBrowser, newPage } from '../tests/support/browser.mjs';
import { startStaticServer } from '../tests/support/static-server.mjs';
import { makeDocx } from '../tests/workbench/docx-fixture.mjs';

const TARGET = 5 * 1024 * 1024;

// Paragraphs of varied Chinese text, so that the file does not deflate to nothing.
function bigDocx() {
  const paras = [];
  let seed = 7, size = 0, n = 0;
  const rnd = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  while (size < TARGET * 3.1) {
    let line = '';
    for (let k = 0; k < 60; k++) line += String.fromCharCode(0x4e00 + (rnd() % 3000));
    const p = `<w:p w:rsidR="00${n % 997}"><w:pPr><w:spacing w:after="120"/></w:pPr><w:r><w:t>${line}</w:t></w:r></w:p>`;
    paras.push(p);
    size += p.length * 2;
    n++;
  }
  const xml = '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="x"><w:body>' + paras.join('') + '</w:body></w:document>';
  return makeDocx({ 'word/document.xml': xml }, { method: 8 });
}

const server = await startStaticServer();
const browser = await launchBrowser();
try {
  const bytes = bigDocx();
  const page = await newPage(browser);
  await page.goto(server.url + '/manifest.webmanifest');
  await page.addScriptTag({ url: server.url + '/console/scl-import.js' });
  const run = (mode) => page.evaluate(async ([b64, m]) => {
    const bin = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const tasks = [];
    const obs = new PerformanceObserver((l) => l.getEntries().forEach((e) => tasks.push(e.duration)));
    obs.observe({ type: 'longtask', buffered: false });
    await new Promise((r) => setTimeout(r, 50));
    const t0 = performance.now();
    let chars;
    if (m === 'ours') {
      chars = (await window.sclImport.convert('big.docx', bin)).text.length;
    } else {
      // Baseline: inflate, then every step over the whole document in one go.
      const b = bin;
      const u16 = (i) => b[i] | (b[i + 1] << 8), u32 = (i) => (u16(i) | (u16(i + 2) << 16)) >>> 0;
      let eocd = b.length - 22;
      while (u32(eocd) !== 0x06054b50) eocd--;
      let p = u32(eocd + 16);
      for (;;) {
        const nameLen = u16(p + 28);
        const name = new TextDecoder().decode(b.subarray(p + 46, p + 46 + nameLen));
        if (name === 'word/document.xml') break;
        p += 46 + nameLen + u16(p + 30) + u16(p + 32);
      }
      const local = u32(p + 42), size = u32(p + 20);
      const start = local + 30 + u16(local + 26) + u16(local + 28);
      const ds = new DecompressionStream('deflate-raw');
      const out = new Response(new Blob([b.subarray(start, start + size)]).stream().pipeThrough(ds));
      const xml = new TextDecoder().decode(new Uint8Array(await out.arrayBuffer()));
      chars = xml.replace(/<w:p(?=[ >])/g, '\n$&').replace(/<w:tab\b[^>]*>/g, '\t').replace(/<[^>]*>/g, '')
        .replace(/&(lt|gt|amp|quot|apos);/g, (x) => x).replace(/\n{3,}/g, '\n\n').trim().length;
    }
    const total = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 100));
    obs.disconnect();
    return { total, longest: Math.max(0, ...tasks), count: tasks.length, chars };
  }, [Buffer.from(bytes).toString('base64'), mode]);

  const base = await run('baseline');
  const ours = await run('ours');
  const f = (x) => x.toFixed(0);
  console.log(`import of a ${(bytes.length / 1048576).toFixed(1)} MB .docx (${ours.chars} characters of text)`);
  console.log(`  baseline (one pass):  total ${f(base.total)} ms, longest task ${f(base.longest)} ms, ${base.count} long tasks`);
  console.log(`  sclImport.convert:    total ${f(ours.total)} ms, longest task ${f(ours.longest)} ms, ${ours.count} long tasks`);
  console.log(`  longest-task ratio ${(ours.longest / Math.max(1, base.longest)).toFixed(2)}; target no task over 100 ms: ${ours.longest <= 100 ? 'met' : 'MISSED'}`);
} finally {
  await browser.close();
  await server.close();
}
