// A small Markdown reader for Help articles: headings, paragraphs, lists,
// quotes, code, bold, italic, inline code and links. It builds elements,
// never HTML text, so nothing in an article can run as script.
import type { ComponentChildren, VNode } from "preact";

function inline(text: string, key: string): ComponentChildren[] {
  const out: ComponentChildren[] = [];
  const re = /(\*\*([^*]+)\*\*|\*([^*]+)\*|_([^_]+)_|`([^`]+)`|\[([^\]]+)\]\(([^)\s]+)\))/g;
  let last = 0;
  let m: RegExpExecArray | null;
  let i = 0;
  while ((m = re.exec(text))) {
    if (m.index > last) out.push(text.slice(last, m.index));
    const k = `${key}-${i++}`;
    if (m[2] !== undefined) out.push(<strong key={k}>{m[2]}</strong>);
    else if (m[3] !== undefined || m[4] !== undefined) out.push(<em key={k}>{m[3] ?? m[4]}</em>);
    else if (m[5] !== undefined) out.push(<code key={k}>{m[5]}</code>);
    else out.push(link(m[6], m[7], k));
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

// Links to other articles and to the page's own screens ("#/ledger") stay
// in the page; outside addresses open apart; any other scheme is shown as text.
function link(label: string, href: string, key: string): VNode | string {
  const help = /^(?:help:|#\/help\/)?([a-z0-9-]{1,60})$/.exec(href);
  if (help) return <a key={key} href={`#/help/${help[1]}`}>{label}</a>;
  const screen = /^#\/([a-z][a-z0-9-]{0,40})$/.exec(href);
  if (screen) return <a key={key} href={`#/${screen[1]}`}>{label}</a>;
  if (/^https?:\/\//i.test(href))
    return (
      <a key={key} href={href} target="_blank" rel="noopener noreferrer">
        {label}
      </a>
    );
  return label;
}

export function Markdown({ text }: { text: string }) {
  const lines = (text ?? "").replace(/\r\n?/g, "\n").split("\n");
  const blocks: VNode[] = [];
  let i = 0;
  let n = 0;
  while (i < lines.length) {
    const line = lines[i];
    const key = `b${n++}`;
    if (/^\s*$/.test(line)) {
      i++;
      continue;
    }
    const h = /^(#{1,4})\s+(.*)$/.exec(line);
    if (h) {
      // The article's title is the page's h1: its sections ("##") are h2.
      const level = Math.max(2, h[1].length);
      const Tag = `h${level}` as "h2";
      blocks.push(<Tag key={key}>{inline(h[2], key)}</Tag>);
      i++;
      continue;
    }
    if (/^```/.test(line)) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !/^```/.test(lines[i])) body.push(lines[i++]);
      i++;
      blocks.push(
        <pre key={key}>
          <code>{body.join("\n")}</code>
        </pre>,
      );
      continue;
    }
    const bullet = /^\s*([-*+]|\d+[.)])\s+/;
    if (bullet.test(line)) {
      const ordered = /^\s*\d/.test(line);
      const items: VNode[] = [];
      while (i < lines.length && bullet.test(lines[i])) {
        const k = `${key}-${items.length}`;
        items.push(<li key={k}>{inline(lines[i].replace(bullet, ""), k)}</li>);
        i++;
      }
      blocks.push(ordered ? <ol key={key}>{items}</ol> : <ul key={key}>{items}</ul>);
      continue;
    }
    if (/^>\s?/.test(line)) {
      const body: string[] = [];
      while (i < lines.length && /^>\s?/.test(lines[i])) body.push(lines[i++].replace(/^>\s?/, ""));
      blocks.push(<blockquote key={key}>{inline(body.join(" "), key)}</blockquote>);
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && !/^\s*$/.test(lines[i]) && !/^(#{1,4}\s|```|>|\s*([-*+]|\d+[.)])\s)/.test(lines[i]))
      para.push(lines[i++].trim());
    blocks.push(<p key={key}>{inline(para.join(" "), key)}</p>);
  }
  return <div class="markdown">{blocks}</div>;
}
