// Errors raised by the engine wrapper. EngineError carries the interface's status code when
// there is one; EnginePoisonedError (-4) tells the caller to load a fresh instance.

export class EngineError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'EngineError';
    if (code !== undefined) this.code = code;
  }
}

export const POISONED_CODE = -4;

export class EnginePoisonedError extends EngineError {
  constructor() {
    super(
      'the TeX engine is no longer usable: an earlier compile crashed inside the module. ' +
        'Load a new engine instance to continue.',
      POISONED_CODE,
    );
    this.name = 'EnginePoisonedError';
  }
}

// Thrown by proc_exit; the module's own start-up exits this way.
export class ExitStatus extends Error {
  constructor(code) {
    super(`wasm exited with status ${code}`);
    this.name = 'ExitStatus';
    this.code = code;
  }
}

// Unwinds to the nearest invoke_* frame, which stands in for setjmp.
export class LongjmpError extends Error {
  constructor() {
    super('longjmp');
    this.name = 'LongjmpError';
  }
}

const REASONS = {
  [-1]: 'invalid pointer or length',
  [-2]: 'argument was not valid UTF-8',
  [-3]: 'options JSON could not be parsed',
  [-4]: 'the engine is spent — a previous compile trapped and left it unusable',
};

export function statusReason(code) {
  return REASONS[code] ?? `error ${code}`;
}

// The error for a failed interface call: poisoned for -4, else "<wording>: <reason>".
export function statusError(wording, code) {
  if (code === POISONED_CODE) return new EnginePoisonedError();
  return new EngineError(`${wording}: ${statusReason(code)}`, code);
}
