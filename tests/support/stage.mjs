// The one stage opener of the page suites: a stage page in real Chromium, its settings record
// seeded once per tab before the page's scripts run (a reload keeps what the page stored), and
// returned once the start-up order has run.
import { newPage } from './browser.mjs';

/* openStage(browser, base, opts): base is the origin serving web/. opts:
     settings  the tp_settings record to seed (none: storage is left as it is)
     page      an already open page to use; context  a browser context to open the page in
     viewport  for a new page (the browser's default when absent)
     before(page), init   run before the seeding / added as an init script after it
     query     appended to /teleprompter.html */
export async function openStage(browser, base, { settings, page, context, viewport, before, init, query = '' } = {}) {
  let p = page;
  if (!p && context) {
    p = await context.newPage();
    p.errors = [];
    p.on('pageerror', (e) => p.errors.push(String(e && e.stack || e)));
  }
  if (!p) p = await newPage(browser, viewport ? { viewport } : {});
  if (before) await before(p);
  if (settings) {
    await p.addInitScript((rec) => {
      if (!sessionStorage.getItem('stage-test-seeded')) {
        localStorage.setItem('tp_settings', JSON.stringify(rec));
        sessionStorage.setItem('stage-test-seeded', '1');
      }
    }, settings);
  }
  if (init) await p.addInitScript(init);
  await p.goto(base + '/teleprompter.html' + query);
  try {
    await p.waitForSelector('html[data-stage-ready="1"]', { state: 'attached' });
  } catch (e) {
    // A start-up that never got ready: say what the page threw, if anything.
    e.message += '\npage errors: ' + JSON.stringify(p.errors || []);
    throw e;
  }
  return p;
}
