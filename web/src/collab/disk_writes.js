// Remote edits reach the disk once per file, a fixed delay after the last of them: each new
// request for a file restarts its timer, and leaving the room drops every pending write.
export const DISK_WRITE_DELAY_MS = 750;

// write(relPath) runs when a file's timer fires; timers are injectable for tests.
export function createDiskWriteScheduler({
  write, delayMs = DISK_WRITE_DELAY_MS, setTimer = globalThis.setTimeout, clearTimer = globalThis.clearTimeout,
}) {
  const timers = new Map();

  function schedule(relPath) {
    const old = timers.get(relPath);
    if (old !== undefined) clearTimer(old);
    timers.set(relPath, setTimer(() => {
      timers.delete(relPath);
      Promise.resolve().then(() => write(relPath)).catch(() => {});
    }, delayMs));
  }

  function cancelAll() {
    for (const t of timers.values()) clearTimer(t);
    timers.clear();
  }

  return { schedule, cancelAll, pending: () => [...timers.keys()] };
}
