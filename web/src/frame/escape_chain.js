// The Escape chain: each area adds the floating things it owns, and one press closes the
// first open one in order (lowest first). A step without `isOpen` is a transient that every
// press reaching it closes on the way (a hover card, a selection pill). The orders in use
// are listed in area_contracts.js.
import { els } from './state.js';

export function createEscapeChain() {
  const steps = [];

  function addEscapeStep({ name, order, isOpen = null, close }) {
    if (typeof close !== 'function') throw new Error(`Escape step ${name} has no close`);
    if (typeof order !== 'number') throw new Error(`Escape step ${name} has no order`);
    const at = steps.findIndex((s) => s.order > order);
    const step = { name, order, isOpen, close };
    if (at < 0) steps.push(step); else steps.splice(at, 0, step);
    return () => {
      const i = steps.indexOf(step);
      if (i >= 0) steps.splice(i, 1);
    };
  }

  // Closes the first open step and answers its name, or null when nothing was open.
  function runEscapeChain() {
    for (const step of steps.slice()) {
      try {
        if (!step.isOpen) {
          step.close();
        } else if (step.isOpen()) {
          step.close();
          return step.name;
        }
      } catch (e) {
        console.error(`[tavrin] Escape step ${step.name} failed:`, e);
      }
    }
    return null;
  }

  const list = () => steps.map(({ name, order }) => ({ name, order }));

  return { addEscapeStep, runEscapeChain, list };
}

const chain = createEscapeChain();
export const { addEscapeStep, runEscapeChain } = chain;
// The steps in the chain, in order: {name, order}.
export const escapeSteps = chain.list;

// The common step: the element with that id is open while it has the class "visible".
export function addDialogEscapeStep(id, order, close = () => els[id].classList.remove('visible')) {
  return addEscapeStep({
    name: id, order, close, isOpen: () => !!els[id] && els[id].classList.contains('visible'),
  });
}
