// The editor library (CodeMirror and Yjs), evaluated the first time the editor view or a
// room needs it rather than before the first paint; one load, its members put into CM6,
// the one object every editor and room module reads them from.
import { CM6 } from '../frame/state.js';
import { needLibrary, afterFirstPaint } from '../../libs/need.js';

export { afterFirstPaint };

let load = null;
let isIn = false;

export const editorLibraryIn = () => isIn;

export function loadEditorLibrary() {
  if (!load) {
    load = needLibrary('editor').then((lib) => {
      for (const [k, v] of Object.entries(lib)) if (!(k in CM6)) CM6[k] = v;
      isIn = true;
      return CM6;
    }).catch((e) => {
      // The next need tries again.
      load = null;
      console.warn('[tavrin] The editor library could not be loaded:', e);
      throw e;
    });
  }
  return load;
}
