// The rig for the tests that run the real agent command lines (pinned in this folder's
// package.json) through the real back end (build/ostrivane-host) against a loopback server
// of ours that speaks the agent's provider wire format.
//
// Everything the agents read or write lives in one temporary folder: HOME, CODEX_HOME,
// TMPDIR and the XDG folders point into it, and each agent's own configuration there is
// the one its users would write to reach a provider of their own (kept off the network
// otherwise: no update checks, telemetry or plugin catalogs).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startHost, REPO_ROOT } from '../e2e/harness.mjs';
import { startResponsesMock } from '../servers/responses_wire.mjs';
import { startMessagesMock } from '../servers/messages_wire.mjs';
import { startGeminiMock } from '../servers/gemini_wire.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const IS_ROOT = process.getuid?.() === 0;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The installed program of a CLI. A CLI that is missing fails the test that needs it.
export function cliPath(bin) {
  const p = path.join(HERE, 'node_modules', '.bin', bin);
  if (!fs.existsSync(p)) throw new Error(`${bin} is not installed: run tests/agents/install`);
  return p;
}

// A folder outside the system's temporary folder: Codex declines to set up its helper
// programs under it.
function makeRoot() {
  const base = path.join(REPO_ROOT, 'build', 'agent-tests');
  fs.mkdirSync(base, { recursive: true });
  return fs.mkdtempSync(path.join(base, 'run-'));
}

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// Per agent: the wire server, the program, the settings that choose it, and the user
// configuration that points it at the server.
const AGENTS = {
  codex: {
    mock: startResponsesMock,
    bin: 'codex',
    settings: (exe) => ({ provider: 'codex_cli', codexCliPath: exe }),
    configure(home, mock, env) {
      env.CODEX_HOME = path.join(home, 'codex-home');
      env.OSTRI_TEST_OPENAI_KEY = 'sk-test-codex';
      write(path.join(env.CODEX_HOME, 'config.toml'), [
        'model = "mock-codex-model"',
        'model_provider = "loopback"',
        'check_for_update_on_startup = false',
        '',
        '[model_providers.loopback]',
        'name = "Loopback"',
        `base_url = "${mock.origin}/v1"`,
        'env_key = "OSTRI_TEST_OPENAI_KEY"',
        'wire_api = "responses"',
        'request_max_retries = 0',
        'stream_max_retries = 2',
        '',
        '[features]',
        'plugins = false',
        '',
        '[analytics]',
        'enabled = false',
        '',
      ].join('\n'));
    },
  },
  claude: {
    mock: startMessagesMock,
    bin: 'claude',
    settings: (exe) => ({ provider: 'claude_cli', claudeCliPath: exe }),
    configure(home, mock, env) {
      env.ANTHROPIC_BASE_URL = mock.origin;
      env.ANTHROPIC_API_KEY = 'sk-ant-test';
      env.CLAUDE_CODE_MAX_RETRIES = '2';
      env.CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC = '1';
      env.DISABLE_AUTOUPDATER = '1';
    },
  },
  gemini: {
    mock: startGeminiMock,
    bin: 'gemini',
    settings: (exe) => ({ provider: 'gemini_cli', geminiCliPath: exe, geminiCliModel: 'gemini-2.5-pro' }),
    configure(home, mock, env) {
      env.GOOGLE_GEMINI_BASE_URL = mock.origin;
      env.GEMINI_API_KEY = 'gemini-test-key';
      write(path.join(home, '.gemini', 'settings.json'), JSON.stringify({
        security: { auth: { selectedType: 'gemini-api-key' } },
        privacy: { usageStatisticsEnabled: false },
        general: { disableAutoUpdate: true, disableUpdateNag: true },
      }, null, 2));
    },
  },
};

export const MAIN_TEX = '\\documentclass{article}\n\\begin{document}\nThe old sentence.\n\\end{document}\n';

// Every process whose environment carries `mark` (the host's descendants), but the host.
export function processesWithMark(mark, exceptPid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === exceptPid) continue;
    try {
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'latin1');
      if (!env.split('\0').includes(`OSTRI_AGENT_TEST_MARK=${mark}`)) continue;
      const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, 'latin1').split('\0').join(' ').trim();
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      if (/\) Z /.test(stat)) continue;  // a zombie holds nothing open and runs nothing
      found.push({ pid: Number(entry), cmd });
    } catch (_) { /* gone meanwhile, or not ours to read */ }
  }
  return found;
}

// `extraEnv`: more of the host's environment (a fake browser for the sign-in, say).
export async function startAgentRig(kind, { extraEnv = {} } = {}) {
  const agent = AGENTS[kind];
  const exe = cliPath(agent.bin);
  const root = makeRoot();
  const home = path.join(root, 'home');
  const mock = await agent.mock();
  const mark = crypto.randomUUID();
  const env = {
    HOME: home,
    TMPDIR: path.join(root, 'tmp'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local', 'state'),
    TWV_SKIP_EXTERNAL_SYNC: '1',
    OSTRI_AGENT_TEST_MARK: mark,
    NO_COLOR: '1',
  };
  for (const d of [env.TMPDIR, env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_STATE_HOME]) fs.mkdirSync(d, { recursive: true });
  agent.configure(home, mock, env);
  Object.assign(env, extraEnv);
  // Nothing of the developer's own agent configuration reaches the agents (an undefined
  // value leaves the variable out of the child's environment).
  for (const k of Object.keys(process.env)) {
    if (/^(CODEX_|OPENAI_|ANTHROPIC_|CLAUDE_|GEMINI_|GOOGLE_)/.test(k) && !(k in env)) env[k] = undefined;
  }
  const host = await startHost({ dataDir: path.join(root, 'data'), env });
  await host.callTool('save_ai_settings', agent.settings(exe));

  let projects = 0;
  const rig = {
    kind, exe, root, home, env, mock, host, mark,
    // A fresh project folder with main.tex (and `files`), its path; the server's script
    // starts empty.
    project(files = {}) {
      mock.clearScript();
      const dir = path.join(root, `project-${++projects}`);
      write(path.join(dir, 'main.tex'), MAIN_TEX);
      for (const [rel, text] of Object.entries(files)) write(path.join(dir, rel), text);
      return dir;
    },
    // Sends one message on `tex` (a project's main.tex); the send answer's structuredContent.
    async send(tex, message, { threadId, reviewMode, ids } = {}) {
      const args = { path: tex, message };
      if (ids) args.ids = ids;
      if (threadId) args.threadId = threadId;
      if (reviewMode) args.reviewMode = reviewMode;
      const answer = await host.callTool('send_ai_chat', args);
      const sc = answer.structuredContent;
      if (!sc?.started) throw new Error(`send_ai_chat did not start: ${JSON.stringify(answer)}`);
      return sc;
    },
    async job(threadId) {
      return (await host.callTool('get_standalone_ai_job', { threadId })).structuredContent;
    },
    // Polls the turn's job until it is no longer running; gives it with every stage seen.
    async finish(threadId, { timeoutMs = 120000, onStage } = {}) {
      const stages = [];
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const job = await rig.job(threadId);
        if (job.stage && stages.at(-1) !== job.stage) {
          stages.push(job.stage);
          if (onStage) await onStage(job.stage, stages);
        }
        if (job.status !== 'running') return { job, stages };
        if (Date.now() > deadline) throw new Error(`the turn did not end; stages: ${JSON.stringify(stages)}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    async cancel(threadId) {
      return (await host.callTool('cancel_standalone_ai', { threadId })).structuredContent;
    },
    async messages(tex, threadId) {
      const answer = await host.callTool('get_ai_chat_history', { path: tex, threadId });
      return answer.structuredContent.messages;
    },
    async thread(tex, threadId) {
      const file = path.join(path.dirname(tex), '.tavrin', 'chats', 'threads', `${threadId}.json`);
      return JSON.parse(fs.readFileSync(file, 'utf8'));
    },
    async snapshots(tex) {
      return (await host.callTool('list_tex_snapshots', { path: tex })).structuredContent;
    },
    // One turn on a fresh project: the server scripted with `steps`, `message` sent, the
    // turn followed to its end. Gives main.tex's path, the send answer, the job and its stages.
    async turn(steps, message, opts = {}) {
      const tex = path.join(rig.project(), 'main.tex');
      rig.mock.script(...steps);
      const sent = await rig.send(tex, message, opts);
      const { job, stages } = await rig.finish(sent.threadId);
      return { tex, sent, job, stages };
    },
    // Saves settings over the agent's own (extraDirs, say).
    async saveSettings(more) {
      return (await host.callTool('save_ai_settings', { ...agent.settings(exe), ...more })).structuredContent;
    },
    async usage() {
      return (await host.callTool('get_ai_usage_stats')).structuredContent;
    },
    leftovers: () => processesWithMark(mark, host.child.pid),
    // One writing-style assist job on the agent, the server scripted with `steps`, followed
    // to its end: the job, each (stage, streamText) it showed while running, and the work
    // folders left in the temporary folder. `onState(job)` sees every poll of the running job.
    async styleAssist(mode, draft, steps, { timeoutMs = 120000, onState } = {}) {
      mock.clearScript();
      mock.script(...steps);
      const started = (await host.callTool('start_style_ai_assist', { mode, draft })).structuredContent;
      if (!started?.started) throw new Error(`start_style_ai_assist did not start: ${JSON.stringify(started)}`);
      const shown = [];
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const { job } = (await host.callTool('get_style_ai_assist_job', {})).structuredContent;
        if (job.status !== 'running') {
          const workFolders = fs.readdirSync(env.TMPDIR).filter((n) => n.startsWith('.assist_tmp_'));
          return { job, shown, workFolders };
        }
        const last = shown.at(-1);
        if (!last || last.stage !== job.stage || last.streamText !== job.streamText) shown.push({ stage: job.stage, streamText: job.streamText });
        if (onState) await onState(job);
        if (Date.now() > deadline) throw new Error(`the style job did not end: ${JSON.stringify(job)}`);
        await sleep(20);
      }
    },
    async cancelStyleAssist() {
      return (await host.callTool('cancel_style_ai_assist', {})).structuredContent;
    },
    // A turn with an extra reference folder in the settings: what the settings kept, the
    // job, the folder (canonical) and the text of the model request the agent made.
    async turnWithExtraFolder() {
      const refs = path.join(root, 'references');
      fs.mkdirSync(refs, { recursive: true });
      const saved = (await rig.saveSettings({ extraDirs: [refs] })).extraDirs;
      const { job } = await rig.turn([{ text: 'ok' }], 'Look at the references.');
      await rig.saveSettings({ extraDirs: [] });
      return { saved, job, refs: fs.realpathSync(refs), request: JSON.stringify(rig.mock.turnRequests().at(-1).body) };
    },
    // A turn whose agent runs a slow command that writes into main.tex at its end, stopped
    // once the command runs; waits past the moment it would have written. Gives the job,
    // main.tex before and after, and what of the run was still running.
    async stopWhileCommandRuns() {
      const tex = path.join(rig.project(), 'main.tex');
      const before = fs.readFileSync(tex, 'utf8');
      // The marker stays inside the project: Claude Code's auto mode asks before a write outside it.
      const started = path.join(path.dirname(tex), 'started.txt');
      rig.mock.script({ shell: 'touch started.txt; sleep 6; echo LATE >> main.tex' }, { text: 'done' });
      const sent = await rig.send(tex, 'Run the slow command.');
      const deadline = Date.now() + 90000;
      while (!fs.existsSync(started)) {
        if (Date.now() > deadline) throw new Error('the agent never ran the command');
        await sleep(50);
      }
      await rig.cancel(sent.threadId);
      const { job } = await rig.finish(sent.threadId);
      await sleep(7000);
      return { job, before, after: fs.readFileSync(tex, 'utf8'), left: rig.leftovers() };
    },
    async close() {
      await host.stop();
      await mock.close();
      if (!process.env.OSTRI_KEEP_AGENT_TESTS) fs.rmSync(root, { recursive: true, force: true });
    },
  };
  return rig;
}

