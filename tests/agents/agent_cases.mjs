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
