// Browser-test rig shared by every page area: the real test host on a temporary data folder,
// Debian's chromium through playwright-core, and helpers to call tools and take screenshots.
//
//   const rig = await startApp({ target: pdfPath });
//   await rig.page.waitForSelector('#pagesColumn .center-state');
//   await rig.close();
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const HOST_BIN = process.env.OSTRI_HOST_BIN || path.join(REPO_ROOT, 'build/ostrivane-host');
export const SCREENSHOT_DIR = process.env.OSTRI_SCREENSHOT_DIR || path.join(REPO_ROOT, 'build/e2e-screenshots');

// The page's npm packages live in web/node_modules.
const webRequire = createRequire(path.join(REPO_ROOT, 'web/package.json'));
export function requireWeb(name) {
  return webRequire(name);
}

export function makeTempDir(prefix = 'ostri-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      const p = execFileSync('which', [name], { encoding: 'utf8' }).trim();
      if (p) return p;
    } catch (_) { /* try the next name */ }
  }
  throw new Error('chromium not found on PATH');
}

// Starts build/ostrivane-host --port 0. `dialogAnswers` is an array of lines (paths or
// "cancel"); `target` the optional start-up target; `env` is laid over process.env;
// `launcher` runs the host through a wrapper (e.g. [tests/support/with_keyring]), which then
// gets a process group of its own so that stop() ends the wrapper with everything it started.
export async function startHost({ dataDir, dialogAnswers, target, env, timeoutMs = 15000, launcher = [] } = {}) {
  const dir = dataDir || makeTempDir('ostri-data-');
  const args = ['--data-dir', dir, '--port', '0'];
  let answersFile = null;
  if (dialogAnswers) {
    answersFile = path.join(makeTempDir('ostri-dialogs-'), 'answers.txt');
    fs.writeFileSync(answersFile, dialogAnswers.map((l) => `${l}\n`).join(''));
    args.push('--dialog-answers', answersFile);
  }
  if (target) args.push(target);
  const [program, ...lead] = [...launcher, HOST_BIN];
  const child = spawn(program, [...lead, ...args], {
    env: { ...process.env, ...(env || {}) },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: launcher.length > 0,
  });
  const stderr = [];
  child.stderr.on('data', (d) => stderr.push(d.toString()));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`host did not listen in time: ${stderr.join('')}`)), timeoutMs);
    const rl = readline.createInterface({ input: child.stdout });
    rl.on('line', (line) => {
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`host exited (${code}) before listening: ${stderr.join('')}`));
    });
  });
  const host = {
    url,
    dataDir: dir,
    child,
    exited,
    stderr: () => stderr.join(''),
    // POST /invoke/NAME: the command's JSON answer, raw bytes as a Buffer, or throws the refusal.
    async invoke(cmd, cmdArgs = {}) {
      const res = await fetch(`${url}/invoke/${cmd}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(cmdArgs),
      });
      const type = res.headers.get('content-type') || '';
      if (res.status !== 200) throw new Error(await res.text());
      if (type.startsWith('application/octet-stream')) return Buffer.from(await res.arrayBuffer());
      return res.json();
    },
    // dispatch_tool: the ToolResult envelope.
    callTool(name, toolArgs = {}) {
      return host.invoke('dispatch_tool', { name, arguments: toolArgs });
    },
    readState() {
      try {
        return JSON.parse(fs.readFileSync(path.join(dir, 'state.json'), 'utf8'));
      } catch (_) {
        return null;
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const signal = (sig) => {
          try {
            if (launcher.length) process.kill(-child.pid, sig); else child.kill(sig);
          } catch (_) { /* already gone */ }
        };
        signal('SIGTERM');
        const t = setTimeout(() => signal('SIGKILL'), 3000);
        await exited;
        clearTimeout(t);
      }
    },
  };
  return host;
}

export async function launchBrowser({ colorScheme } = {}) {
  const { chromium } = requireWeb('playwright-core');
  const userDataDir = makeTempDir('ostri-chromium-');
  const args = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,
    args,
    viewport: { width: 1440, height: 900 },
    colorScheme: colorScheme || 'light',
  });
  return {
    context,
    userDataDir,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Opens the host's page; collects console errors and uncaught page errors.
export async function openPage(context, host, { pathname = '/', waitUntil = 'load' } = {}) {
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
  page.on('pageerror', (err) => consoleErrors.push(String(err && err.stack || err)));
  await page.goto(`${host.url}${pathname}`, { waitUntil, timeout: 60000 });
  page.consoleErrors = consoleErrors;
  return page;
}

export async function screenshot(page, name, opts = {}) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = path.join(SCREENSHOT_DIR, `${name}.png`);
  await page.screenshot({ path: file, ...opts });
  return file;
}

// Host + browser + page in one call, torn down by close(). Options: dataDir, dialogAnswers,
// target, env (for the host), colorScheme, pathname, beforeLoad(context) (e.g. add init scripts).
export async function startApp(opts = {}) {
  const host = await startHost(opts);
  let browser = null;
  try {
    browser = await launchBrowser(opts);
    if (opts.beforeLoad) await opts.beforeLoad(browser.context, host);
    const page = await openPage(browser.context, host, opts);
    return {
      host,
      browser,
      context: browser.context,
      page,
      consoleErrors: page.consoleErrors,
      async reload() { await page.reload({ waitUntil: 'load' }); },
      async close() {
        await browser.close();
        await host.stop();
      },
    };
  } catch (e) {
    if (browser) await browser.close();
    await host.stop();
    throw e;
  }
}

// Writes a fixture file, creating its folders.
export function writeFile(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  return file;
}
