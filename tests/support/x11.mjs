// A private X display (Xvfb with the openbox window manager) and the X11 tools that read the
// window system's view of our windows: xprop, xdotool, xwininfo.
import { spawn, execFileSync } from 'node:child_process';
import { waitFor } from './wait.mjs';

export async function startX({ width = 1600, height = 1000 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let wm = null;
  // A failed start must not leave a server behind: it would keep the test process alive forever.
  const kill = () => { wm?.kill(); xvfb.kill(); };
  try {
    const display = await new Promise((resolve, reject) => {
      let buf = '';
      const t = setTimeout(() => reject(new Error('Xvfb did not start')), 20000);
      xvfb.stdio[3].on('data', (d) => {
        buf += d;
        if (buf.includes('\n')) { clearTimeout(t); resolve(':' + buf.trim()); }
      });
      xvfb.on('exit', (c) => { clearTimeout(t); reject(new Error('Xvfb exited ' + c)); });
    });
    // Nothing of the server may keep the test process alive, and it goes when the process does.
    xvfb.stdio[2].destroy();
    xvfb.stdio[3].destroy();
    xvfb.unref();
    process.once('exit', kill);
    const env = { ...process.env, DISPLAY: display };
    const x = {
      display,
      env,
      run(cmd, ...args) { return execFileSync(cmd, args, { env, encoding: 'utf8', timeout: 10000 }).trim(); },
      tryRun(cmd, ...args) { try { return x.run(cmd, ...args); } catch { return ''; } },
      // Managed client windows whose title is exactly `title` (wmctrl reads the UTF-8 titles).
      windowsNamed(title) {
        return x.tryRun('wmctrl', '-l').split('\n').map((l) => l.match(/^(0x[0-9a-f]+)\s+\S+\s+\S+\s(.*)$/))
          .filter((m) => m && m[2] === title).map((m) => m[1]);
      },
      // The id of the one managed window titled `title`, once the window manager has it.
      async window(title, timeout = 10000) {
        const ids = await waitFor(() => { const w = x.windowsNamed(title); return w.length ? w : null; }, { timeout, what: `window "${title}"` });
        return ids[0];
      },
      prop(id, name) { return x.tryRun('xprop', '-id', id, name); },
      geometry(id) {
        const out = x.run('xdotool', 'getwindowgeometry', '--shell', id);
        return Object.fromEntries(out.split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
      },
      activeWindow() { return x.tryRun('xdotool', 'getactivewindow'); },
      async stop() { kill(); },
    };
    // The window manager is started again if it dies before it has taken the display.
    await waitFor(() => {
      if (!wm || wm.exitCode !== null) { wm = spawn('openbox', [], { env, stdio: 'ignore' }); wm.unref(); }
      return x.tryRun('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').includes('window id');
    }, { timeout: 30000, what: 'openbox' });
    return x;
  } catch (e) {
    kill();
    throw e;
  }
}
