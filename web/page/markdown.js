// A small Markdown to DOM conversion for the texts the page shows: the
// hovers of the core's analysis and the tutorial's lessons. Every piece of
// text becomes a text node (never HTML); links keep only web addresses and
// the page's own anchors. Blocks: headings, paragraphs, fenced code, lists,
// tables; HTML comments are left out. Inline: `code`, **strong**, *em*,
// [links](to).

function Element(name, className, ...children) {
  const element = document.createElement(name);
  if (className) element.className = className;
  element.append(...children);
  return element;
}

// The inline parts of a line of text, as nodes.
export function Inline(text, linkTo = (href) => href) {
  const nodes = [];
  const pattern = /``\s?(.+?)\s?``|`([^`]+)`|\*\*(.+?)\*\*|\*(\S(?:.*?\S)?)\*|\[([^\]]+)\]\(([^)\s]+)\)/g;
  let at = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index > at) nodes.push(document.createTextNode(text.slice(at, match.index)));
    const code = match[1] ?? match[2];
    if (code !== undefined) nodes.push(Element('code', '', code));
    else if (match[3] !== undefined) nodes.push(Element('strong', '', ...Inline(match[3], linkTo)));
    else if (match[4] !== undefined) nodes.push(Element('em', '', ...Inline(match[4], linkTo)));
    else {
      const href = linkTo(match[6]);
      const children = Inline(match[5], linkTo);
      if (href && /^(https?:|#)/.test(href)) {
        const link = Element('a', '', ...children);
        link.href = href;
        if (!href.startsWith('#')) {
          link.rel = 'noopener';
          link.target = '_blank';
        }
        nodes.push(link);
      } else {
        nodes.push(...children);
      }
    }
    at = match.index + match[0].length;
  }
  if (at < text.length) nodes.push(document.createTextNode(text.slice(at)));
  return nodes;
}

function TableCells(line) {
  return line.trim().replace(/^\|/, '').replace(/\|$/, '').split(/(?<!\\)\|/).map((cell) => cell.trim().replace(/\\\|/g, '|'));
}

// The blocks of a Markdown text, as one fragment. linkTo(href) gives where
// a link goes (or null for none).
export function MarkdownToDom(markdown, linkTo) {
  const fragment = document.createDocumentFragment();
  const lines = markdown.replace(/<!--[\s\S]*?-->/g, '').split('\n');
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === '') {
      i++;
      continue;
    }
    const fence = /^(```+|~~~+)/.exec(line);
    if (fence) {
      const code = [];
      for (i++; i < lines.length && !lines[i].startsWith(fence[1]); i++) code.push(lines[i]);
      i++;
      fragment.append(Element('pre', '', Element('code', '', code.join('\n'))));
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    if (heading) {
      fragment.append(Element(`h${Math.min(6, heading[1].length + 1)}`, '', ...Inline(heading[2], linkTo)));
      i++;
      continue;
    }
    if (line.trim().startsWith('|') && i + 1 < lines.length && /^\s*\|?\s*:?-+/.test(lines[i + 1])) {
      const head = Element('tr', '', ...TableCells(line).map((cell) => Element('th', '', ...Inline(cell, linkTo))));
      const body = Element('tbody', '');
      for (i += 2; i < lines.length && lines[i].trim().startsWith('|'); i++) {
        body.append(Element('tr', '', ...TableCells(lines[i]).map((cell) => Element('td', '', ...Inline(cell, linkTo)))));
      }
      fragment.append(Element('table', '', Element('thead', '', head), body));
      continue;
    }
    const item = /^\s*([-*]|\d+\.)\s+/;
    if (item.test(line)) {
      const list = Element(/\d/.test(item.exec(line)[1]) ? 'ol' : 'ul', '');
      while (i < lines.length && item.test(lines[i])) {
        let text = lines[i].replace(item, '');
        for (i++; i < lines.length && lines[i].trim() !== '' && !item.test(lines[i]) && /^\s/.test(lines[i]); i++) text += ` ${lines[i].trim()}`;
        list.append(Element('li', '', ...Inline(text, linkTo)));
      }
      fragment.append(list);
      continue;
    }
    const paragraph = [];
    while (i < lines.length && lines[i].trim() !== '' && !/^(```|~~~|#{1,6}\s)/.test(lines[i]) && !item.test(lines[i])
      && !(lines[i].trim().startsWith('|') && i + 1 < lines.length && /^\s*\|?\s*:?-+/.test(lines[i + 1]))) {
      paragraph.push(lines[i].trim());
      i++;
    }
    fragment.append(Element('p', '', ...Inline(paragraph.join(' '), linkTo)));
  }
  return fragment;
}
