// The back end's share mode and pending proposal count: the workspace keeps them and announces
// each time it takes them in, so the editor's controls and the rooms' controls follow.
import { state } from '../frame/state.js';
import { dispatch, on, EVENTS } from '../frame/events.js';

export function announceShareMode() {
  dispatch(EVENTS.shareModeChanged, {
    shareMode: state.shareMode, pendingProposalsCount: state.pendingProposalsCount,
  });
}

// Takes the fields an answer carries (either may be missing) and announces them.
export function adoptShareMode({ shareMode, pendingProposalsCount } = {}) {
  if (typeof shareMode === 'string') state.shareMode = shareMode;
  if (typeof pendingProposalsCount === 'number') state.pendingProposalsCount = pendingProposalsCount;
  announceShareMode();
}

// The editor reports what its tools' answers carry through frame/workspace_requests.js.
on(EVENTS.shareModeReported, (fields) => { adoptShareMode(fields); }, { by: 'workspace' });
