// Markup of the history and proposal dialogs' cards and of a proposal's diff.
import { escapeHtml, formatBytes } from '../frame/state.js';

export function renderDiffHtml(diffText) {
  const text = String(diffText || '');
  if (!text) return '<div class="diff-line">(No line changes)</div>';
  return text.split('\n').map((line) => {
    let cls = 'diff-line';
    if (line.startsWith('+') && !line.startsWith('+++')) cls += ' diff-add';
    else if (line.startsWith('-') && !line.startsWith('---')) cls += ' diff-del';
    else if (line.startsWith('@@')) cls += ' diff-hunk';
    return `<div class="${cls}">${escapeHtml(line)}</div>`;
  }).join('');
}

export function localeTime(createdAt) {
  const secs = Number(createdAt);
  if (!secs || !Number.isFinite(secs)) return '';
  try {
    return new Date(secs * 1000).toLocaleString();
  } catch (_) {
    return '';
  }
}

export function snapshotCardHtml(snap, index) {
  const s = snap || {};
  return `<div class="snap-item" data-index="${index}">`
    + '<div class="review-head">'
    + `<span><b>${escapeHtml(s.relPath || '')}</b> · ${escapeHtml(localeTime(s.createdAt))}</span>`
    + `<span class="review-meta">${escapeHtml(s.author || 'host')} · ${escapeHtml(s.reason || 'edit')} · ${escapeHtml(formatBytes(s.size))}</span>`
    + '</div>'
    + '<div class="review-actions"><button type="button" class="btn" data-action="restore">Restore This Version</button></div>'
    + '</div>';
}

function statusTone(status) {
  if (status === 'accepted') return 'accepted';
  if (status === 'rejected') return 'rejected';
  return 'pending';
}

export function proposalCardHtml(p, index) {
  const pr = p || {};
  const status = String(pr.status || '');
  const when = localeTime(pr.createdAt);
  const tag = `${status} (+${Number(pr.addedLines) || 0} / -${Number(pr.removedLines) || 0})`;
  let html = `<div class="proposal-item" data-index="${index}">`
    + '<div class="review-head">'
    + `<span><b>${escapeHtml(pr.relPath || '')}</b> · by <b>${escapeHtml(pr.author || 'Collaborator')}</b>`
    + ` <span class="review-meta">(${escapeHtml(when)})</span></span>`
    + `<span class="status-tag proposal-status ${statusTone(status)}">${escapeHtml(tag)}</span>`
    + '</div>';
  if (pr.note) html += `<div class="proposal-note">${escapeHtml(pr.note)}</div>`;
  html += `<pre class="diff-view">${renderDiffHtml(pr.diffText)}</pre>`;
  if (status === 'pending') {
    html += '<div class="review-actions">'
      + '<button type="button" class="btn danger-text" data-action="reject">Reject</button>'
      + '<button type="button" class="btn primary" data-action="accept">Accept &amp; Recompile</button>'
      + '</div>';
  }
  return `${html}</div>`;
}
