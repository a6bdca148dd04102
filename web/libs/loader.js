// The page loader, the last block of the head: takes the live interface folder's style,
// body and script when the back end offers them, else starts the built-in page script.
//
// It also offers whichever page script it starts the libraries (__TWV_LIBRARIES__.load):
// none of them runs before the first paint; each is fetched and evaluated the first time
// the page asks for it, once, with one promise a library. web/build.mjs fills in the table.
const LIBRARIES = /*@LIBRARIES*/null;
const libraryLoads = new Map();

const runLibraryFile = ({ id, file, classic }) => new Promise((resolve, reject) => {
  const el = document.createElement('script');
  el.id = id;
  if (!classic) el.type = 'module';
  el.src = `/lib/${file}`;
  // A script element's load event comes after its text has run.
  el.onload = () => resolve(el);
  el.onerror = () => {
    el.remove();
    reject(new Error(`the library file /lib/${file} could not be loaded`));
  };
  document.head.appendChild(el);
});

async function loadLibraryFiles(name, row) {
  const added = [];
  try {
    for (const f of row.files) added.push(await runLibraryFile(f));
    const lib = globalThis[row.global];
    if (!lib) throw new Error(`the library ${name} did not start`);
    return lib;
  } catch (e) {
    // The next request tries again from the start.
    for (const el of added) el.remove();
    libraryLoads.delete(name);
    throw e;
  }
}

function loadLibrary(name) {
  const row = LIBRARIES && Object.hasOwn(LIBRARIES, name) ? LIBRARIES[name] : null;
  if (!row) return Promise.reject(new Error(`unknown library ${name}`));
  if (globalThis[row.global]) return Promise.resolve(globalThis[row.global]);
  if (!libraryLoads.has(name)) libraryLoads.set(name, loadLibraryFiles(name, row));
  return libraryLoads.get(name);
}

// Settles once the page script has booted and a frame after that is drawn: what can wait
// for the first paint waits for this.
let firstPainted;
const afterFirstPaint = new Promise((resolve) => { firstPainted = resolve; });

globalThis.__TWV_LIBRARIES__ = Object.freeze({ load: loadLibrary, afterFirstPaint });

// The reader's and the editor's libraries are what the author reaches for first: after the
// first paint they come in while the page is idle, one at a time, so a document opened
// later does not wait for them. KaTeX and the TeX engine wait for their first use.
const WARM_AFTER_FIRST_PAINT = ['pdfjs', 'editor'];
const whenIdle = (fn) => (typeof globalThis.requestIdleCallback === 'function'
  ? globalThis.requestIdleCallback(fn, { timeout: 1000 }) : setTimeout(fn, 50));
function warmLibraries(i = 0) {
  if (i >= WARM_AFTER_FIRST_PAINT.length) return;
  whenIdle(() => loadLibrary(WARM_AFTER_FIRST_PAINT[i]).catch(() => {}).finally(() => warmLibraries(i + 1)));
}
function watchFirstPaint() {
  const check = () => {
    if (globalThis.__TWV_APP_BOOTED__) requestAnimationFrame(() => setTimeout(firstPainted, 100));
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}
// The head sent the question already (libs/live_check.js).
const liveCheck = globalThis.__TWV_LIVE_CHECK__;
let usedLive = false;
if (liveCheck) {
  try {
    const { bundle, error } = await liveCheck;
    if (error) throw error;
    if (bundle && bundle.live === true && typeof bundle.js === 'string') {
      const style = document.getElementById('twvAppStyle');
      if (style && typeof bundle.css === 'string') {
        style.textContent = bundle.css;
        // The head trimmed the built-in sheet's font stacks; the live sheet keeps its own.
        for (const hook of globalThis.__TWV_FONT_HOOKS__ || []) document.documentElement.style.removeProperty(hook);
      }
      if (typeof bundle.body === 'string') document.body.innerHTML = bundle.body;
      globalThis.__TWV_LIVE_UI__ = true;
      globalThis.__TWV_LIVE_UI_DIR__ = bundle.dir || '';
      const url = URL.createObjectURL(new Blob([bundle.js], { type: 'text/javascript' }));
      try {
        await import(url);
      } finally {
        URL.revokeObjectURL(url);
      }
      usedLive = true;
    }
  } catch (e) {
    console.warn('[twv] live UI override check failed, falling back to embedded bundle:', e);
  }
}
if (!usedLive) await import('./app.embedded.js');
watchFirstPaint();
afterFirstPaint.then(() => warmLibraries());
