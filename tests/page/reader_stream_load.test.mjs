// Opening a PDF by path in the page while it streams, with real pdf.js (its Node build) and a
// stand-in back end over a file the test rewrites: a file that changes while it is read is
// read again and shown as its new version alone; a stream the back end refuses is read whole
// through the bridge instead; the bytes kept for the tab are the version on show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { installDom, installFakeShell, installPagePdfjs, webModule, REPO_ROOT } from './frame_dom.mjs';
import { tinyPdf } from '../fixtures/reader/tiny_pdf.mjs';

const pane = fs.readFileSync(`${REPO_ROOT}/web/src/reader/pane.html`, 'utf8');
installDom(`<!doctype html><html><body><div id="statusPill"></div><div id="docTitle"></div>
  <section id="pdfPane">${pane}</section><div id="panelOutline"></div><div id="filesList"></div></body></html>`);
await installPagePdfjs();

const A = tinyPdf({ pages: 3, label: 'A', padding: 70000 });
const B = tinyPdf({ pages: 5, label: 'B', padding: 70000 });
const disk = { bytes: A, mtime: 10 };
const log = [];
let streamGate = null;   // the whole read's last piece waits for it
let refuseWhole = false;
const versionOf = (a) => ({ size: a.size, mtime: a.mtime });
const same = (v) => v.size === disk.bytes.length && v.mtime === disk.mtime;

installFakeShell({
  stat_pdf_meta: () => ({ size: disk.bytes.length, mtime: disk.mtime, name: 'paper.pdf' }),
  read_pdf_bytes: (args) => {
    log.push(args.offset === undefined ? 'whole' : 'range');
    if (args.size !== undefined && !same(versionOf(args))) throw 'PDF changed';
    if (args.offset !== undefined) return disk.bytes.slice(args.offset, args.offset + args.length);
    if (refuseWhole) throw 'refused by the test';
    const bytes = disk.bytes;
    let at = 0;
    return new ReadableStream({
      async pull(ctl) {
        if (at >= bytes.length) { ctl.close(); return; }
        const end = Math.min(bytes.length, at + 50000);
        if (end === bytes.length && streamGate) await streamGate;
        ctl.enqueue(bytes.slice(at, end));
        at = end;
      },
    });
  },
  dispatch_tool: ({ name, arguments: a }) => {
    if (name !== 'read_pdf_chunk') return { structuredContent: { annotations: [] } };
    log.push('chunk');
    const data = disk.bytes.slice(a.offset, a.offset + a.length);
    return {
      structuredContent: {
        data: Buffer.from(data).toString('base64'), bytesRead: data.length, totalSize: disk.bytes.length,
        mtime: disk.mtime, name: 'other.pdf', done: a.offset + data.length >= disk.bytes.length,
      },
    };
  },
});
const { state } = await import(webModule('frame/state.js'));
const viewer = await import(webModule('reader/viewer.js'));
const { normalizePdfTabId } = await import(webModule('reader/paths.js'));

const text = async (n) => (await (await state.pdfDoc.getPage(n)).getTextContent()).items.map((i) => i.str).join('');

test('a file rewritten while it streams is read again and shown as the new version alone', async () => {
  let open;
  streamGate = new Promise((r) => { open = r; });
  const loading = viewer.loadPdfFromPath('/docs/paper.pdf');
  // The first version is on show before its last byte...
  while (!state.pdfDoc) await new Promise((r) => setTimeout(r, 10));
  assert.equal(state.numPages, 3);
  // ...then a compile rewrites the file, and the rest of the read is of the new file.
  Object.assign(disk, { bytes: B, mtime: 11 });
  streamGate = null;
  open();
  await loading;
  // The load ended with the first version on show; its rest found the change, and the file
  // is read again in place.
  const until = Date.now() + 10000;
  while (state.numPages !== 5 || state.loading) {
    assert.ok(Date.now() < until, 'the new version came');
    await new Promise((r) => setTimeout(r, 20));
  }
  await viewer.whenLoadSettles();
  while (!state.pdfBytesCache.has(normalizePdfTabId('/docs/paper.pdf'))) await new Promise((r) => setTimeout(r, 20));
  assert.equal(state.numPages, 5, 'the new version is on show');
  assert.deepEqual([await text(1), await text(5)], ['B page 1', 'B page 5']);
  assert.deepEqual([state.size, state.mtime], [B.length, 11]);
  const kept = state.pdfBytesCache.get(normalizePdfTabId('/docs/paper.pdf'));
  assert.ok(Buffer.from(kept.bytes).equals(Buffer.from(B)), 'the kept bytes are the new file, not a mix');
  assert.equal(state.loading, false);
});

test('a refused stream reads the file whole instead', async () => {
  Object.assign(disk, { bytes: A, mtime: 12 });
  refuseWhole = true;
  const warn = console.warn;
  console.warn = () => {};
  try {
    log.length = 0;
    await viewer.loadPdfFromPath('/docs/other.pdf');
    // The document shows from its ranges; the whole read, refused once its pages are drawn,
    // brings a read of the whole file in place.
    const until = Date.now() + 10000;
    while (!log.includes('chunk') || state.loading) {
      assert.ok(Date.now() < until, 'the file was read whole');
      await new Promise((r) => setTimeout(r, 20));
    }
    await viewer.whenLoadSettles();
  } finally {
    console.warn = warn;
    refuseWhole = false;
  }
  // The bridge's direct read is refused too, so the chunks bring it.
  assert.ok(log.includes('whole'));
  assert.equal(state.numPages, 3);
  assert.equal(await text(2), 'A page 2');
  assert.equal(state.path, '/docs/other.pdf');
});
