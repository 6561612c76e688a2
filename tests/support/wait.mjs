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
