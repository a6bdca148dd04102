// Records the real agent command lines' output for the parsers' unit tests
// (tests/fixtures/agents/*): each CLI of this folder's package, run with the arguments the
// back end gives it, against the loopback wire servers, in a throw-away home folder.
// Run it again after a version bump: `node tests/agents/record_fixtures.mjs`. The
// throw-away folder's path is written as /home/author, and this folder's node_modules as
// /usr/lib/node_modules, in the recordings.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { cliPath } from './agent_rig.mjs';
import { startResponsesMock } from '../servers/responses_wire.mjs';
import { startMessagesMock } from '../servers/messages_wire.mjs';
import { startGeminiMock } from '../servers/gemini_wire.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const OUT = path.join(HERE, '..', 'fixtures', 'agents');
const ROOT = fs.mkdtempSync(path.join(HERE, '..', '..', 'build', 'record-'));
const EDIT = "sed -i 's/old/new/' main.tex";

function run(exe, args, { cwd, env, input }) {
  return new Promise((resolve) => {
    const child = spawn(exe, args, { cwd, env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.stdin.end(input);
    child.on('exit', (code) => resolve({ out, err, code }));
  });
}

function fresh(name) {
  const home = path.join(ROOT, name, 'home');
  const project = path.join(ROOT, name, 'paper');
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(path.join(project, 'main.tex'), 'old\n');
  return { home, project };
}

function save(file, text) {
  const anonymous = text.split(ROOT).join('/home/author').split(path.join(HERE, 'node_modules')).join('/usr/lib/node_modules');
  fs.writeFileSync(path.join(OUT, file), anonymous);
  console.log(`${file}: ${anonymous.split('\n').filter(Boolean).length} lines`);
}

async function codex() {
  const mock = await startResponsesMock();
  const { home, project } = fresh('codex');
  const codexHome = path.join(home, '.codex');
  fs.mkdirSync(codexHome, { recursive: true });
  fs.writeFileSync(path.join(codexHome, 'config.toml'), [
    'model = "mock-codex-model"', 'model_provider = "loopback"', 'check_for_update_on_startup = false',
    '[model_providers.loopback]', 'name = "Loopback"', `base_url = "${mock.origin}/v1"`,
    'env_key = "OSTRI_TEST_OPENAI_KEY"', 'wire_api = "responses"', 'request_max_retries = 0', 'stream_max_retries = 2',
    '[features]', 'plugins = false', '[analytics]', 'enabled = false', '',
  ].join('\n'));
  const env = { HOME: home, CODEX_HOME: codexHome, OSTRI_TEST_OPENAI_KEY: 'sk-test' };
  const fresh_args = (sandbox) => ['exec', '--json', '--skip-git-repo-check', '-c', 'approval_policy="never"', '-s', sandbox, '-'];
  mock.script({ shell: EDIT }, { text: 'I changed the word.' });
  const edit = await run(cliPath('codex'), fresh_args('danger-full-access'), { cwd: project, env, input: 'Change the word.' });
  save('codex_edit_turn.jsonl', edit.out);
  const thread = /"thread_id":"([^"]+)"/.exec(edit.out)[1];
  mock.script({ text: 'Second answer.' });
  const resumed = await run(cliPath('codex'), ['exec', 'resume', '--json', '--skip-git-repo-check', thread, '-'], { cwd: project, env, input: 'And now?' });
  save('codex_resumed_turn.jsonl', resumed.out);
  const refusal = { status: 401, message: 'Incorrect API key provided: sk-te***est.' };
  mock.script(refusal, refusal, refusal);
  save('codex_refused_key.jsonl', (await run(cliPath('codex'), fresh_args('read-only'), { cwd: project, env, input: 'Hello?' })).out);
  mock.script({ status: 404, code: 'model_not_found', message: 'The model `mock-codex-model` does not exist or you do not have access to it.' });
  save('codex_model_missing.jsonl', (await run(cliPath('codex'), fresh_args('read-only'), { cwd: project, env, input: 'Hello?' })).out);
  await mock.close();
}

async function claude() {
  const mock = await startMessagesMock();
  const { home, project } = fresh('claude');
  const env = {
    HOME: home, ANTHROPIC_BASE_URL: mock.origin, ANTHROPIC_API_KEY: 'sk-ant-test', CLAUDE_CODE_MAX_RETRIES: '1',
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
  };
  const args = (mode) => ['-p', '--output-format', 'stream-json', '--verbose', '--permission-mode', mode];
  mock.script({ shell: EDIT }, { text: 'I changed the word.' });
  save('claude_edit_turn.jsonl', (await run(cliPath('claude'), args('auto'), { cwd: project, env, input: 'Change the word.' })).out);
  mock.script({ shell: EDIT }, { text: 'Suggestion: say "new".' });
  save('claude_plan_refused_tool.jsonl', (await run(cliPath('claude'), args('plan'), { cwd: project, env, input: 'Suggest.' })).out);
  const refusal = { status: 401, message: 'invalid x-api-key' };
  mock.script(refusal, refusal);
  save('claude_refused_key.jsonl', (await run(cliPath('claude'), args('auto'), { cwd: project, env, input: 'Hello?' })).out);
  await mock.close();
}

async function gemini() {
  const mock = await startGeminiMock();
  const { home, project } = fresh('gemini');
  fs.mkdirSync(path.join(home, '.gemini'), { recursive: true });
  fs.writeFileSync(path.join(home, '.gemini', 'settings.json'), JSON.stringify({
    security: { auth: { selectedType: 'gemini-api-key' } }, privacy: { usageStatisticsEnabled: false },
    general: { disableAutoUpdate: true, disableUpdateNag: true },
  }));
  const env = { HOME: home, TMPDIR: home, GOOGLE_GEMINI_BASE_URL: mock.origin, GEMINI_API_KEY: 'gemini-test-key' };
  const instruction = ['-p', 'Follow all instructions provided via stdin.'];
  save('gemini_untrusted_folder.stderr', (await run(cliPath('gemini'), ['--yolo', ...instruction], { cwd: project, env, input: 'Hello?' })).err);
  mock.script({ status: 401, message: 'API key not valid. Please pass a valid API key.' });
  save('gemini_refused_key.stderr', (await run(cliPath('gemini'), ['--skip-trust', '--yolo', '-m', 'gemini-2.5-pro', ...instruction], { cwd: project, env, input: 'Hello?' })).err);
  await mock.close();
}

fs.mkdirSync(OUT, { recursive: true });
try {
  await codex();
  await claude();
  await gemini();
} finally {
  fs.rmSync(ROOT, { recursive: true, force: true });
}
