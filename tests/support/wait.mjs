// The one wait of the tests: polls `fn` (sync or async) until it returns a truthy value and
// returns that value. A throw counts as "not yet" until the deadline, then it is rethrown.
//
//   await waitFor(() => page.evaluate(() => tpState.playing), { timeout: 5000, what: 'playing' });
export async function waitFor(fn, { timeout = 5000, interval = 25, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}; last: ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// The same wait on a condition inside a page: `fn(arg)` is evaluated in the page at each poll
// and its value returned; a navigation in between counts as "not yet". Page conditions often
// wait on the browser's own work (a load, a reload, the speech engine warming up), hence the
// longer default.
//
//   await waitInPage(page, (i) => tpState.follower.targetIdx === i, idx, { timeout: 15000 });
export function waitInPage(page, fn, arg, { timeout = 20000, interval = 50, what } = {}) {
  return waitFor(() => page.evaluate(fn, arg), { timeout, interval, what: what || String(fn).replace(/\s+/g, ' ').slice(0, 120) });
}
