// The streamed read of a PDF, with real pdf.js (its Node build) opening what arrives: the
// document opens before the last byte, ranges answered in any order land where they belong,
// a failed range is tried again, and a file that changes while it is read fails the read as
// changed instead of giving a document of two versions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { REPO_ROOT } from './frame_dom.mjs';
import { tinyPdf } from '../fixtures/reader/tiny_pdf.mjs';
import { startPdfStream, PdfChangedError, CHANGED_TEXT } from '../../web/src/reader/pdf_stream.js';

const webRequire = createRequire(`${REPO_ROOT}/web/package.json`);
globalThis.pdfjsWorker = await import(webRequire.resolve('pdfjs-dist/legacy/build/pdf.worker.mjs'));
const pdfjs = await import(webRequire.resolve('pdfjs-dist/legacy/build/pdf.mjs'));

const CHUNK = 65536;
const A = tinyPdf({ pages: 4, label: 'A', padding: 60000 });
const B = tinyPdf({ pages: 4, label: 'B', padding: 60000 });

// A stand-in back end over a file that the test can swap for another version. Range reads
// and the whole read check the version as the real back end does; `holdRange` and
// `holdStream` let the test decide when answers go out.
function backEnd(file, { mtime = 100 } = {}) {
  const disk = { bytes: file, mtime };
  const log = { ranges: [], stats: 0, rangeFailures: 0 };
  const gates = [];
  const be = {
    disk, log,
    holdRange: null,      // (begin) -> a promise the answer waits for
    failRange: null,      // (begin, attempt) -> an error to throw, or null
    pieceSize: 40000,
    streamGate: null,     // a promise the last piece waits for
    sleeps: [],
    deps: {
      stat: async () => { log.stats += 1; return { size: disk.bytes.length, mtime: disk.mtime, name: 'a.pdf' }; },
      readRange: async (_p, begin, end, v) => {
        const attempt = log.ranges.filter((r) => r[0] === begin).length + 1;
        log.ranges.push([begin, end]);
        if (be.holdRange) await be.holdRange(begin);
        const err = be.failRange && be.failRange(begin, attempt);
        if (err) { log.rangeFailures += 1; throw err; }
        if (v.size !== disk.bytes.length || v.mtime !== disk.mtime) throw CHANGED_TEXT;
        return disk.bytes.slice(begin, end);
      },
      readWhole: async (_p, v) => {
        if (v.size !== disk.bytes.length || v.mtime !== disk.mtime) throw CHANGED_TEXT;
        const bytes = disk.bytes;  // the file as it was when the read began
        let at = 0;
        return new ReadableStream({
          async pull(ctl) {
            if (at >= bytes.length) { ctl.close(); return; }
            const end = Math.min(bytes.length, at + be.pieceSize);
            if (end === bytes.length && be.streamGate) await be.streamGate;
            // A rewrite in place shows through to a reader of the open file.
            ctl.enqueue(disk.bytes.slice(at, end));
            at = end;
          },
        });
      },
      makeTransport: (size) => new pdfjs.PDFDataRangeTransport(size, null),
      sleep: async (ms) => { be.sleeps.push(ms); },
    },
    gate() { let open; const p = new Promise((r) => { open = r; }); gates.push(open); return { p, open }; },
  };
  return be;
}

async function open(be, { release = true } = {}) {
  const stream = await startPdfStream(be.deps, '/a.pdf', { keepUpTo: 1 << 30 });
  if (release) stream.release();
  const task = pdfjs.getDocument({ range: stream.transport, length: stream.version.size, rangeChunkSize: CHUNK, isEvalSupported: false });
  stream.complete.catch(() => task.destroy());
  // A destroyed loading task never settles: a failed read is the document's failure too.
  const opened = Promise.race([task.promise, stream.complete.then(() => task.promise)]);
  return { stream, task: { promise: opened } };
}

const pageText = async (doc, n) => (await (await doc.getPage(n)).getTextContent()).items.map((i) => i.str).join('');

test('the document opens and shows its pages before the last byte has arrived', async () => {
  const be = backEnd(A);
  const last = be.gate();
  be.streamGate = last.p;
  const { stream, task } = await open(be);
  let completed = false;
  stream.complete.then(() => { completed = true; });
  const doc = await task.promise;
  assert.equal(doc.numPages, 4);
  assert.equal(await pageText(doc, 1), 'A page 1');
  assert.equal(completed, false, 'the whole file was not needed for the first page');
  assert.ok(be.log.ranges.length > 0, 'the end of the file came as a range, out of turn');
  last.open();
  const res = await stream.complete;
  assert.ok(Buffer.from(res.bytes).equals(Buffer.from(A)), 'the kept bytes are the file, byte for byte');
  assert.deepEqual([res.totalSize, res.mtime, res.name], [A.length, 100, 'a.pdf']);
  await doc.destroy();
});

// Ranges asked for while the whole file streams wait behind it: the first pages come from
// ranges alone, and the stream starts only when released.
test('the whole read starts only on release; a stop before it reads nothing', async () => {
  const be = backEnd(A);
  let wholeReads = 0;
  const readWhole = be.deps.readWhole;
  be.deps.readWhole = (...a) => { wholeReads += 1; return readWhole(...a); };
  const { stream, task } = await open(be, { release: false });
  const doc = await task.promise;
  assert.equal(await pageText(doc, 3), 'A page 3');
  await new Promise((r) => { setTimeout(r, 50); });
  assert.equal(wholeReads, 0, 'the whole file was not asked for before release');
  stream.release();
  const res = await stream.complete;
  assert.ok(Buffer.from(res.bytes).equals(Buffer.from(A)));
  assert.equal(wholeReads, 1);
  await doc.destroy();

  const early = await open(be, { release: false });
  early.stream.stop();
  assert.equal(await early.stream.complete, null);
  assert.equal(wholeReads, 1, 'a read stopped before release never asked for the file');
});

test('ranges answered in reverse order each land where they belong', async () => {
  const be = backEnd(A);
  be.pieceSize = A.length;  // the stream is held whole until the end, so ranges do the work
  const last = be.gate();
  be.streamGate = last.p;
  // Answers wait until several are asked for, then go out last asked, first answered.
  const waiting = [];
  be.holdRange = (begin) => new Promise((r) => {
    waiting.push({ begin, r });
    setTimeout(() => { for (const w of waiting.splice(0).reverse()) w.r(); }, 20);
  });
  const { stream, task } = await open(be);
  const doc = await task.promise;
  for (let n = 1; n <= 4; n += 1) assert.equal(await pageText(doc, n), `A page ${n}`);
  last.open();
  await stream.complete;
  await doc.destroy();
});

test('a failed range is asked for again after 500 ms; three failures end the read with the last error', async () => {
  const be = backEnd(A);
  be.failRange = (_b, attempt) => (attempt === 1 ? new Error('channel closed') : null);
  let { stream, task } = await open(be);
  const doc = await task.promise;
  assert.equal(await pageText(doc, 2), 'A page 2');
  await stream.complete;
  assert.ok(be.log.rangeFailures > 0);
  assert.ok(be.sleeps.every((ms) => ms === 500));
  await doc.destroy();

  const bad = backEnd(A);
  bad.streamGate = new Promise(() => {});  // only ranges can bring the file's end
  bad.failRange = (_b, attempt) => new Error(`refused ${attempt}`);
  ({ stream, task } = await open(bad));
  await assert.rejects(stream.complete, /refused 3/);
  await assert.rejects(task.promise);
  assert.deepEqual(bad.sleeps.slice(0, 2), [500, 1200]);
});

test('a file that changes while it is read fails the read as changed, never as a mixed document', async () => {
  const cases = [
    // Rewritten in place (a compile) while the stream is under way: the end's stat sees it.
    ['rewritten during the stream', (be) => { be.disk.bytes = B; be.disk.mtime = 101; }],
    // The same size, only a new time.
    ['touched', (be) => { be.disk.mtime = 102; }],
    // Cut short: the stream brings fewer bytes than the version had.
    ['truncated', (be) => { be.disk.bytes = A.slice(0, 1000); }],
  ];
  for (const [what, change] of cases) {
    const be = backEnd(A);
    const last = be.gate();
    be.streamGate = last.p;
    const { stream, task } = await open(be);
    const doc = await task.promise;
    change(be);
    last.open();
    await assert.rejects(stream.complete, (e) => e instanceof PdfChangedError && e.changed === true, what);
    await doc.destroy().catch(() => {});
  }

  // Changed before pdf.js had what it needed: the range is refused for its version, and the
  // document never opens from pieces of both.
  const be = backEnd(A);
  be.streamGate = new Promise(() => {});
  be.holdRange = async () => { be.disk.bytes = B; be.disk.mtime = 103; };
  const { stream, task } = await open(be);
  await assert.rejects(stream.complete, PdfChangedError);
  await assert.rejects(task.promise);
});
