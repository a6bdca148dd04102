// The writing-style assistant on the real Codex CLI, Claude Code and Gemini CLI, through the
// back end's style tools against each agent's loopback provider server: a clarify and a
// polish come back as the job's reply, a polish streams into the job while the model is
// still answering, a stop in the middle of that stream ends the agent at once, and no run
// leaves its work folder or a process behind.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { startAgentRig } from './agent_rig.mjs';
import { STOPPED } from './agent_cases.mjs';

const AGENTS = [
  { kind: 'codex', provider: 'codex_cli', name: 'Codex CLI' },
  { kind: 'claude', provider: 'claude_cli', name: 'Claude Code' },
  { kind: 'gemini', provider: 'gemini_cli', name: 'Gemini CLI' },
];

const DRAFT = '# Proof Style\nKeep proofs short.';
const GUIDE = '# Proof Style\n\n- Proofs fit on one line.';
// The stage the job shows from its start until the engine reports.
const POLISH_START = 'AI 正在结合你的想法润色写作风格规范...';

describe('the writing-style assistant on each agent', { concurrency: AGENTS.length }, () => {
  for (const agent of AGENTS) {
    describe(agent.name, { concurrency: 1 }, () => {
      let rig;
      before(async () => { rig = await startAgentRig(agent.kind); });
      after(async () => { await rig?.close(); });

      const callsOf = async () => (await rig.usage()).buckets
        .filter((b) => b.provider === agent.provider).reduce((n, b) => n + b.calls, 0);

      test('a clarify asks the model with the clarify prompt and gives its questions', async () => {
        const calls = await callsOf();
        const questions = { intro: 'Two things first', questions: [{ question: 'How short is short?', options: ['One line', 'A paragraph'] }] };
        const { job, workFolders } = await rig.styleAssist('clarify', DRAFT, [{ text: JSON.stringify(questions) }]);
        assert.equal(job.status, 'done', job.error);
        assert.equal(job.summaryShort, 'clarify');
        assert.deepEqual(JSON.parse(job.replyText).questions.map((q) => [q.question, q.options]),
          [['How short is short?', ['One line', 'A paragraph']]]);
        const asked = JSON.stringify(rig.mock.turnRequests().at(-1).body);
        assert.ok(asked.includes('interviewing the author') && asked.includes('Keep proofs short.'), 'the model got the clarify prompt');
        assert.deepEqual(workFolders, []);
        assert.equal(await callsOf(), calls + 1);
      });

      test('a polish streams the guide into the job while the model answers, then gives it unfenced', async () => {
        const calls = await callsOf();
        // The model's text arrives at once and its answer ends a second later: the job must
        // show the text in between.
        const { job, shown, workFolders } = await rig.styleAssist('polish', DRAFT,
          [{ text: '```markdown\n' + GUIDE + '\n```', holdMs: 1000 }]);
        assert.equal(job.status, 'done', job.error);
        assert.equal(job.replyText, GUIDE);
        assert.equal(job.streamText, '');
        assert.ok(shown.some((s) => s.stage !== POLISH_START && s.streamText === ''), `the agent's own stages reach the job: ${JSON.stringify(shown)}`);
        assert.ok(shown.some((s) => s.streamText.includes('- Proofs fit on one line.')), `the streamed guide reaches the job: ${JSON.stringify(shown)}`);
        assert.deepEqual(workFolders, []);
        assert.deepEqual(rig.leftovers(), [], 'no process of the run is left');
        assert.equal(await callsOf(), calls + 1);
      });

      // The model holds its answer open for half a minute: a stop that waited for the agent's
      // next line, or for its end, shows as a job that ends far later than the bound below
      // (the quarter-second target itself is a figure to measure, not to time here).
      test('a stop in the middle of the stream ends the agent at once and keeps no reply', async () => {
        let stopAt = 0;
        const { job, workFolders } = await rig.styleAssist('polish', DRAFT, [{ text: GUIDE, holdMs: 30000 }], {
          async onState(running) {
            if (stopAt || !running.streamText) return;
            stopAt = Date.now();
            const { cancelling } = await rig.cancelStyleAssist();
            assert.equal(cancelling, true);
          },
        });
        assert.ok(stopAt, 'the stream reached the job before the stop');
        assert.equal(job.status, 'error');
        assert.equal(job.error, STOPPED);
        assert.equal(job.replyText, '');
        assert.equal(job.streamText, '');
        const tookMs = job.finishedAt * 1000 - stopAt;
        if (process.env.OSTRI_SHOW_STOP_MS) console.log(`${agent.name}: the job ended ${Math.round(tookMs)} ms after the stop`);
        assert.ok(tookMs < 2000, `the job ended ${Math.round(tookMs)} ms after the stop`);
        assert.deepEqual(workFolders, []);
        assert.deepEqual(rig.leftovers(), [], 'no process of the run is left');
      });
    });
  }
});
