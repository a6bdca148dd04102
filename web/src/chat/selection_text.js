// A selection inside a rendered reply, turned back into Markdown text: formulas give their
// TeX source between dollar signs, tables, lists and code blocks keep their shape.

const TEXT = 3;
const ELEMENT = 1;

export function formulaTex(el) {
  const ann = el.querySelector('annotation[encoding="application/x-tex"]');
  return String((ann ? ann.textContent : el.textContent) || '').trim();
}

const inner = (node) => Array.from(node.childNodes).map(serializeAiSelectionNode).join('');

export function serializeAiSelectionNode(node) {
  if (!node) return '';
  if (node.nodeType === TEXT) return node.textContent;
  if (node.nodeType !== ELEMENT && node.nodeType !== 11) return '';
  if (node.nodeType === 11) return inner(node);
  const tag = node.tagName.toUpperCase();
  switch (tag) {
    case 'BR': return '\n';
    case 'LI': return `\n- ${inner(node).trim()}\n`;
    case 'PRE': return `\n\`\`\`\n${node.textContent.trim()}\n\`\`\`\n`;
    case 'TD': case 'TH': return `${inner(node).trim()} | `;
    case 'P': case 'DIV': case 'H1': case 'H2': case 'H3': case 'H4': case 'H5': case 'H6':
    case 'BLOCKQUOTE': case 'TR': case 'TABLE': case 'UL': case 'OL':
      return `\n${inner(node)}\n`;
    default: return inner(node);
  }
}

// Formulas become their source, code heads (language label and copy button) and the
// stream cursor go, since they are not reply text; then the text is
// tidied: no blanks before a line break, at most one empty line, trimmed.
export function selectionContainerToText(container) {
  const doc = container.ownerDocument;
  for (const el of container.querySelectorAll('.ai-code-head, .ai-code-copy, .ai-stream-cursor')) el.remove();
  for (const el of container.querySelectorAll('.katex-display')) {
    el.replaceWith(doc.createTextNode(`\n$$\n${formulaTex(el)}\n$$\n`));
  }
  for (const el of container.querySelectorAll('.katex')) {
    el.replaceWith(doc.createTextNode(`$${formulaTex(el)}$`));
  }
  return serializeAiSelectionNode(container)
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
