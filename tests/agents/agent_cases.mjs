// The checks every agent's suite makes the same way.
import assert from 'node:assert/strict';

export const STOPPED = '已手动停止 AI 生成。';

// A stop while the agent's own shell command runs ends the agent and the command: the turn
// fails with the stop text, nothing is written after it and nothing of the run is left.
export async function assertAStopEndsItAll(rig) {
  const { job, before, after, left } = await rig.stopWhileCommandRuns();
  assert.equal(job.status, 'error');
  assert.equal(job.error, STOPPED);
  assert.equal(after, before, 'nothing was written after the stop');
  assert.deepEqual(left, [], 'no process of the run is left');
}

// The settings' extra reference folders are kept and reach the agent, which names them to
// the model among its working folders.
export async function assertTheExtraFoldersReachTheAgent(rig) {
  const { saved, job, refs, request } = await rig.turnWithExtraFolder();
  assert.deepEqual(saved, [refs]);
  assert.equal(job.status, 'done', job.error);
  assert.ok(request.includes(refs), 'the agent tells the model about the extra folder');
}

// The writing-style assistant on the agent: a clarify and a polish, each answered by the
// model with the system text and the draft it was given, each leaving no work folder and
// no process, and each counted once in the agent's usage bucket.
export async function assertStyleClarifyAndPolish(rig, provider) {
  const callsOf = async () => (await rig.usage()).buckets.filter((b) => b.provider === provider).reduce((n, b) => n + b.calls, 0);
  const callsBefore = await callsOf();
  const draft = '# Proof Style\nKeep proofs short.';
  const questions = { intro: 'Two things first', questions: [{ question: 'How short is short?', options: ['One line', 'A paragraph'] }] };
  const clarify = await rig.styleAssist('clarify', draft, [{ text: JSON.stringify(questions) }]);
  assert.equal(clarify.job.status, 'done', clarify.job.error);
  assert.deepEqual(JSON.parse(clarify.job.replyText).questions.map((q) => [q.question, q.options]),
    [['How short is short?', ['One line', 'A paragraph']]]);
  const asked = JSON.stringify(rig.mock.turnRequests().at(-1).body);
  assert.ok(asked.includes('interviewing the author') && asked.includes('Keep proofs short.'), 'the model got the clarify prompt');
  assert.deepEqual(clarify.workFolders, []);

  const polish = await rig.styleAssist('polish', draft, [{ text: '```markdown\n# Proof Style\n\n- Proofs fit on one line.\n```' }]);
  assert.equal(polish.job.status, 'done', polish.job.error);
  assert.equal(polish.job.replyText, '# Proof Style\n\n- Proofs fit on one line.');
  assert.equal(polish.job.summaryShort, 'polish');
  assert.deepEqual(polish.workFolders, []);
  assert.deepEqual(rig.leftovers(), [], 'no process of the runs is left');
  assert.equal(await callsOf(), callsBefore + 2);
}
