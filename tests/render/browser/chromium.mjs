// Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe: the
// browser reads commands on its descriptor 3 and answers on 4, each message JSON ended by a NUL
// byte). No network port is opened and nothing is downloaded: the browser is the one installed
// on this machine (Debian's chromium), found on PATH or named by JOINBUL3_CHROMIUM.

import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';

export function findChromium() {
  if (process.env.JOINBUL3_CHROMIUM) return process.env.JOINBUL3_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

export class Chromium {
  // Starts the browser with a profile of its own; `env` is its environment.
  static async start(executable, env) {
    const profile = mkdtempSync(join(tmpdir(), 'joinbul3-chromium-'));
    const args = [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-extensions', '--hide-scrollbars', '--mute-audio',
      '--remote-debugging-pipe', `--user-data-dir=${profile}`,
    ];
    // Chromium will not start as root with its sandbox; only then is it turned off.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const child = spawn(executable, [...args, 'about:blank'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], env });
    const browser = new Chromium(child, profile);
    await browser.send('Browser.getVersion');
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.stderr = '';
    this.exited = false;
    let buffer = Buffer.alloc(0);
    child.stdio[4].on('data', (data) => {
      buffer = Buffer.concat([buffer, data]);
      for (let end; (end = buffer.indexOf(0)) >= 0; buffer = buffer.subarray(end + 1)) {
        this.receive(JSON.parse(buffer.subarray(0, end).toString('utf8')));
      }
    });
    child.stderr.on('data', (data) => { this.stderr += data; });
    child.on('exit', (code, signal) => {
      this.exited = true;
      const why = new Error(`chromium ended (${signal || code}): ${this.stderr.slice(-2000)}`);
      for (const { reject } of this.pending.values()) reject(why);
      this.pending.clear();
    });
  }

  receive(message) {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      if (!waiting) return;
      this.pending.delete(message.id);
      if (message.error) {
        waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      } else {
        waiting.resolve(message.result);
      }
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.exited) return Promise.reject(new Error('chromium has ended'));
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(`${JSON.stringify(message)}\0`);
    });
  }

  // Every event, as {method, params, sessionId}.
  on(listener) { this.listeners.push(listener); }

  // The first event for which `match` holds, from now on.
  waitFor(match) {
    return new Promise((resolve) => {
      const listener = (event) => {
        if (!match(event)) return;
        this.listeners.splice(this.listeners.indexOf(listener), 1);
        resolve(event);
      };
      this.listeners.push(listener);
    });
  }

  async close() {
    if (!this.exited) {
      const ended = new Promise((resolve) => this.child.once('exit', resolve));
      try {
        await this.send('Browser.close');
      } catch {
        // it ended on its own
      }
      await ended;
    }
    rmSync(this.profile, { recursive: true, force: true });
  }
}

// A tab of its own: its page events, and the evaluation of expressions in it.
export class Tab {
  static async open(browser) {
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    const tab = new Tab(browser, sessionId);
    for (const domain of ['Page', 'Runtime', 'Log']) await tab.send(`${domain}.enable`);
    return tab;
  }

  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  // Loads `url` and returns once its load event has fired.
  async load(url) {
    const loaded = this.browser.waitFor(
      (e) => e.sessionId === this.sessionId && e.method === 'Page.loadEventFired');
    const { errorText } = await this.send('Page.navigate', { url });
    if (errorText) throw new Error(`${url}: ${errorText}`);
    await loaded;
  }

  async evaluate(expression) {
    const { result, exceptionDetails } =
      await this.send('Runtime.evaluate', { expression, returnByValue: true });
    if (exceptionDetails) throw new Error(`evaluation failed: ${exceptionDetails.text}`);
    return result.value;
  }
}
