// Auto-hiding top bar and pane subbars: hidden until the pointer comes near the top edge.
import { state, els, storageGet, storageSet, showStatus } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { isZh } from '../frame/ui_lang.js';
import { on, EVENTS } from '../frame/events.js';

export const TOPBAR_AUTOHIDE_KEY = 'twv_autohide_topbar_v1';
export const SUBBAR_AUTOHIDE_KEY = 'twv_autohide_subbar_v1';

const PANE_IDS = ['aiChatPane', 'editorPane', 'pdfPane'];

// Button label and status text for each combination, [English, Chinese].
export function autoHideTexts(topbar, subbar) {
  if (topbar && subbar) {
    return {
      label: ['▾ Hide: Both', '▾ 隐藏: 双层'],
      status: ['Auto-hide enabled for both bars (hover top edge to reveal)', '已开启双层自动隐藏（鼠标移至窗口顶部即可唤出顶栏与分栏工具条）'],
      ms: 2200,
    };
  }
  if (topbar) {
    return {
      label: ['▾ Hide: Top', '▾ 隐藏: 顶栏'],
      status: ['Auto-hide enabled for main top bar (hover top edge to reveal)', '已开启主顶栏自动隐藏（鼠标移至顶部边缘或蓝色拉手即可唤出）'],
      ms: 2200,
    };
  }
  if (subbar) {
    return {
      label: ['▾ Hide: Bars', '▾ 隐藏: 次栏'],
      status: ['Auto-hide enabled for pane subbars (hover pane top to reveal)', '已开启第二层导航栏自动隐藏（鼠标移至各栏顶部即可唤出）'],
      ms: 2000,
    };
  }
  return { label: ['▴ Auto-Hide', '▴ 自动隐藏'], status: ['All bars pinned visible', '已恢复全部导航栏固定显示'], ms: 1600 };
}

const nextFrame = (fn) => (globalThis.requestAnimationFrame || ((cb) => setTimeout(cb, 16)))(fn);

function popoverOpen() {
  return !!(els.autoHidePopover && els.autoHidePopover.classList.contains('visible'));
}

export function syncTopbarPeekOffset() {
  const shell = els.appShell;
  const bar = els.mainToolbar;
  if (!shell || !bar) return;
  const h = bar.getBoundingClientRect().height || bar.offsetHeight || 37;
  shell.style.setProperty('--topbar-peek-h', `${Math.max(34, Math.round(h))}px`);
}

function panes() {
  return PANE_IDS.map((id) => els[id]).filter(Boolean).map((pane) => ({
    pane,
    sensor: Array.from(pane.children).find((c) => c.classList.contains('pane-subbar-sensor')) || null,
    subbar: Array.from(pane.children).find((c) => c.classList.contains('pane-subbar')) || null,
  }));
}

export function applyBarsAutoHide({
  topbar = state.autoHideTopbar, subbar = state.autoHideSubbar, persist = true, silent = false,
} = {}) {
  state.autoHideTopbar = !!topbar;
  state.autoHideSubbar = !!subbar;
  const top = state.autoHideTopbar;
  const sub = state.autoHideSubbar;
  if (persist) {
    storageSet(TOPBAR_AUTOHIDE_KEY, top ? '1' : '0');
    storageSet(SUBBAR_AUTOHIDE_KEY, sub ? '1' : '0');
  }
  const shell = els.appShell;
  if (shell) {
    syncTopbarPeekOffset();
    shell.classList.toggle('topbar-autohide', top);
    shell.classList.toggle('both-autohide', top && sub);
    shell.classList.toggle('topbar-peek', top && popoverOpen());
  }
  if (els.workspacePanes) els.workspacePanes.classList.toggle('subbar-autohide', sub);
  for (const { pane } of panes()) pane.classList.remove('subbar-peek');
  for (const id of ['chkAutoHideTopbar', 'settingsAutoHideTopbarCheck']) if (els[id]) els[id].checked = top;
  for (const id of ['chkAutoHideSubbar', 'settingsAutoHideSubbarCheck']) if (els[id]) els[id].checked = sub;
  const texts = autoHideTexts(top, sub);
  const col = isZh() ? 1 : 0;
  const btn = els.btnAutoHideSubbar;
  if (btn) {
    btn.classList.toggle('active', top || sub);
    btn.setAttribute('aria-pressed', top || sub ? 'true' : 'false');
    btn.textContent = texts.label[col];
  }
  if (state.editor.cmView) {
    nextFrame(() => { const v = state.editor.cmView; if (v && v.requestMeasure) v.requestMeasure(); });
  }
  if (state.layout && state.layout.visible.pdf && state.fitWidth && state.pdfDoc) {
    nextFrame(() => {
      const s = callArea('reader', 'computeFitWidthScale');
      if (typeof s === 'number') callArea('reader', 'applyNewScale', s, true);
    });
  }
  if (!silent) showStatus(texts.status[col], texts.ms);
}

let topbarHideTimer = null;

export function closeAutoHidePopover() {
  if (els.autoHidePopover) els.autoHidePopover.classList.remove('visible');
}

function isHovered(el) {
  return !!el && typeof el.matches === 'function' && el.matches(':hover');
}

function hasFocusWithin(el) {
  const active = globalThis.document.activeElement;
  return !!el && !!active && el.contains(active) && active !== globalThis.document.body;
}

function isSubbarHeld(subbar) {
  return !!subbar && (isHovered(subbar) || hasFocusWithin(subbar));
}

function isAnySubbarHoveredOrFocused() {
  return panes().some(({ subbar }) => isSubbarHeld(subbar));
}

function shouldHoldTopbarOpen() {
  if (!state.autoHideTopbar) return false;
  if (popoverOpen()) return true;
  if (els.sharePopover && els.sharePopover.classList.contains('visible')) return true;
  if (isHovered(els.mainToolbar) || isHovered(els.topbarAutoHideSensor) || isHovered(els.topbarPullTab)) return true;
  if (hasFocusWithin(els.mainToolbar)) return true;
  return state.autoHideSubbar && isAnySubbarHoveredOrFocused();
}

function isShown(el) {
  return !!el && globalThis.getComputedStyle(el).display !== 'none';
}

function revealSubbarAtX(x) {
  if (!state.autoHideSubbar) return;
  for (const { pane, subbar } of panes()) {
    if (!isShown(pane) || !isShown(subbar)) continue;
    const r = pane.getBoundingClientRect();
    if (x >= r.left && x <= r.right) pane.classList.add('subbar-peek');
    else if (!isSubbarHeld(subbar)) pane.classList.remove('subbar-peek');
  }
}

function showTopbar(event) {
  if (!state.autoHideTopbar) return;
  clearTimeout(topbarHideTimer);
  syncTopbarPeekOffset();
  if (els.appShell) els.appShell.classList.add('topbar-peek');
  if (state.autoHideSubbar && event && typeof event.clientX === 'number') revealSubbarAtX(event.clientX);
}

function scheduleTopbarHide() {
  if (!state.autoHideTopbar) return;
  clearTimeout(topbarHideTimer);
  topbarHideTimer = setTimeout(() => {
    if (shouldHoldTopbarOpen()) return;
    if (els.appShell) els.appShell.classList.remove('topbar-peek');
    if (state.autoHideSubbar) {
      for (const { pane, subbar } of panes()) if (!isSubbarHeld(subbar)) pane.classList.remove('subbar-peek');
    }
  }, 200);
}

function placePopover() {
  const pop = els.autoHidePopover;
  const btn = els.btnAutoHideSubbar;
  if (!pop || !btn) return;
  const r = btn.getBoundingClientRect();
  const maxLeft = globalThis.innerWidth - 260;
  const left = Math.round(Math.max(8, Math.min(r.left, maxLeft)));
  pop.style.top = `${Math.round(r.bottom + 5)}px`;
  pop.style.left = `${left}px`;
}

function toggleBoth() {
  closeAutoHidePopover();
  const both = state.autoHideTopbar && state.autoHideSubbar;
  applyBarsAutoHide({ topbar: !both, subbar: !both });
}

export function isAutoHideChord(e) {
  return !!((e.ctrlKey || e.metaKey) && e.shiftKey && String(e.key || '').toLowerCase() === 'h');
}

function wirePaneSubbar({ pane, sensor, subbar }) {
  if (!subbar) return;
  let hideTimer = null;
  const showBar = (event) => {
    if (!state.autoHideSubbar) return;
    clearTimeout(hideTimer);
    if (globalThis.getComputedStyle(subbar).display === 'none') return;
    if (state.autoHideTopbar) showTopbar(event);
    pane.classList.add('subbar-peek');
  };
  const scheduleHide = () => {
    if (!state.autoHideSubbar) return;
    clearTimeout(hideTimer);
    if (state.autoHideTopbar) scheduleTopbarHide();
    hideTimer = setTimeout(() => {
      if (!state.autoHideSubbar) return;
      if (isHovered(subbar) || isHovered(sensor) || hasFocusWithin(subbar)) return;
      pane.classList.remove('subbar-peek');
    }, 190);
  };
  if (sensor) {
    sensor.addEventListener('pointerenter', showBar);
    sensor.addEventListener('pointerleave', scheduleHide);
  }
  subbar.addEventListener('pointerenter', showBar);
  subbar.addEventListener('focusin', showBar);
  subbar.addEventListener('pointerleave', scheduleHide);
  subbar.addEventListener('focusout', scheduleHide);
  pane.addEventListener('pointermove', (e) => {
    if (!state.autoHideSubbar || pane.classList.contains('subbar-peek')) return;
    if (e.clientY - pane.getBoundingClientRect().top <= 8) showBar(e);
  });
}

let wired = false;

// The bars' buttons and tooltips speak the new language, before the areas redraw.
on(EVENTS.languageChanged, () => {
  applyBarsAutoHide({
    topbar: !!state.autoHideTopbar, subbar: !!state.autoHideSubbar, persist: false, silent: true,
  });
}, { by: 'workspace' });

export function initBarsAutoHideControls() {
  if (wired) return;
  wired = true;
  applyBarsAutoHide({
    topbar: storageGet(TOPBAR_AUTOHIDE_KEY, '0') === '1',
    subbar: storageGet(SUBBAR_AUTOHIDE_KEY, '0') === '1',
    persist: false,
    silent: true,
  });
  const sensor = els.topbarAutoHideSensor;
  if (sensor) {
    sensor.addEventListener('pointerenter', showTopbar);
    sensor.addEventListener('pointermove', showTopbar);
    sensor.addEventListener('pointerleave', scheduleTopbarHide);
  }
  const pull = els.topbarPullTab;
  if (pull) {
    pull.addEventListener('pointerenter', showTopbar);
    pull.addEventListener('click', showTopbar);
  }
  const bar = els.mainToolbar;
  if (bar) {
    bar.addEventListener('pointerenter', showTopbar);
    bar.addEventListener('pointermove', (e) => {
      const peeking = els.appShell && els.appShell.classList.contains('topbar-peek');
      if (state.autoHideTopbar && state.autoHideSubbar && peeking) revealSubbarAtX(e.clientX);
    });
    bar.addEventListener('pointerleave', scheduleTopbarHide);
    bar.addEventListener('focusin', showTopbar);
    bar.addEventListener('focusout', scheduleTopbarHide);
  }
  const btn = els.btnAutoHideSubbar;
  const pop = els.autoHidePopover;
  if (btn && pop) {
    btn.addEventListener('click', (e) => {
      e.stopPropagation();
      if (popoverOpen()) {
        closeAutoHidePopover();
        scheduleTopbarHide();
        return;
      }
      placePopover();
      pop.classList.add('visible');
    });
    pop.addEventListener('pointerleave', scheduleTopbarHide);
  }
  const onTop = (checked) => applyBarsAutoHide({ topbar: checked, subbar: state.autoHideSubbar });
  const onSub = (checked) => applyBarsAutoHide({ topbar: state.autoHideTopbar, subbar: checked });
  for (const id of ['chkAutoHideTopbar', 'settingsAutoHideTopbarCheck']) {
    if (els[id]) els[id].addEventListener('change', (e) => onTop(e.target.checked));
  }
  for (const id of ['chkAutoHideSubbar', 'settingsAutoHideSubbarCheck']) {
    if (els[id]) els[id].addEventListener('change', (e) => onSub(e.target.checked));
  }
  if (els.btnAutoHideAllOn) {
    els.btnAutoHideAllOn.addEventListener('click', () => {
      closeAutoHidePopover();
      applyBarsAutoHide({ topbar: true, subbar: true });
    });
  }
  if (els.btnAutoHideAllOff) {
    els.btnAutoHideAllOff.addEventListener('click', () => {
      closeAutoHidePopover();
      applyBarsAutoHide({ topbar: false, subbar: false });
    });
  }
  globalThis.document.addEventListener('mousedown', (e) => {
    if (!popoverOpen()) return;
    if (pop && pop.contains(e.target)) return;
    if (btn && btn.contains(e.target)) return;
    closeAutoHidePopover();
    scheduleTopbarHide();
  });
  // On the document, so it acts before the window's global key handler.
  globalThis.document.addEventListener('keydown', (e) => {
    if (!isAutoHideChord(e)) return;
    e.preventDefault();
    toggleBoth();
  });
  for (const p of panes()) wirePaneSubbar(p);
}
