// The viewer's pages, drawn from the server's JSON. Everything that comes
// from the card (names above all) is put on the page as text nodes, never
// parsed as markup: there is no innerHTML in this file.
'use strict';

const SVG = 'http://www.w3.org/2000/svg';
const SECTOR = 512;

// ---- small helpers ---------------------------------------------------------

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k === 'on') for (const [ev, fn] of Object.entries(v)) e.addEventListener(ev, fn);
    else e.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined) continue;
    e.append(typeof c === 'string' || typeof c === 'number' ? document.createTextNode(String(c)) : c);
  }
  return e;
}

function svg(tag, attrs, text) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

async function getJson(url) {
  const r = await fetch(url, {credentials: 'same-origin'});
  if (!r.ok) throw new Error(url + ': ' + r.status + ' ' + (await r.text()));
  return r.json();
}

function mib(sectors) { return (sectors * SECTOR / 1048576).toFixed(1) + ' MiB'; }
function pct(part, whole) { return whole ? (100 * part / whole).toFixed(1) + ' %' : '–'; }
function clock(seconds) {
  if (!isFinite(seconds)) return '–';
  const s = Math.max(0, seconds);
  const m = Math.floor(s / 60);
  return m + ':' + (s - 60 * m).toFixed(2).padStart(5, '0');
}
function dateText(iso) { return iso ? iso.replace('T', ' ') : 'no time in name'; }
function timeOf(iso) { return iso ? Date.parse(iso + 'Z') : NaN; }  // camera clock, shown as is

const state = {card: null, recordings: null, timeline: null, player: null, seq: 0};
// Each route() takes the next number; a page whose reads from the server
// finish after the user has gone on to another page draws nothing.
const stale = seq => seq !== state.seq;

// Each asked for once: pages that want it at the same time share the
// answer; one that failed is asked for again by the next page.
function once(key, load) {
  return state[key] || (state[key] = load().catch(e => { state[key] = null; throw e; }));
}
function card() { return once('card', () => getJson('/api/card')); }
function recordings() {
  return once('recordings', () => getJson('/api/recordings').then(doc => {
    state.deep = doc.deep;
    return doc.types.flatMap(t => t.recordings);
  }));
}

function timeline() { return once('timeline', () => getJson('/api/timeline')); }

function show(...nodes) {
  const main = document.getElementById('main');
  main.replaceChildren(...nodes.filter(n => n !== null && n !== undefined));
}

// ---- the card ----------------------------------------------------------------

function ringBar(ring, recs, width) {
  const h = 46;
  const s = svg('svg', {viewBox: `0 0 ${width} ${h}`, class: 'ring', role: 'img',
                        'aria-label': `ring ${ring.type}: ${pct(ring.used_sectors, ring.sectors)} in use`});
  s.append(svg('rect', {x: 0, y: 10, width, height: 22, class: 'free'}));
  const scale = sector => (sector - ring.start) / Math.max(1, ring.sectors) * width;
  for (const r of recs) {
    for (const [a, b] of r.extents) {
      const x = scale(a), w = Math.max(2, scale(b + 1) - x);
      const rect = svg('rect', {x, y: 10, width: w, height: 22, class: 'used'});
      rect.append(svg('title', {}, r.name));
      s.append(rect);
    }
  }
  if (ring.newest_sector !== null && ring.sectors) {
    const x = Math.min(Math.max(scale(ring.newest_sector), 6), width - 6);
    s.append(svg('path', {d: `M${x - 6},0 L${x + 6},0 L${x},9 Z`, class: 'newest'}));
    s.append(svg('line', {x1: x, x2: x, y1: 9, y2: 34, class: 'newest-line'}));
    // On a wrapped ring the newest block is where the camera writes over
    // its oldest data: what follows it is the oldest still on the card.
    const label = ring.wrapped ? '▲ newest · wrapped: oldest follows →' : '▲ newest';
    const room = ring.wrapped ? 120 : 30;
    s.append(svg('text', {x: Math.min(Math.max(x, room), width - room), y: 45, class: 'mark',
                          'text-anchor': 'middle'}, label));
  }
  return s;
}

function cardLayout(c, width) {
  // The whole card to scale: the system area and each ring.
  const total = c.image_sectors || Math.max(...c.regions.map(r => r.end + 1));
  const h = 40;
  const s = svg('svg', {viewBox: `0 0 ${width} ${h}`, class: 'layout', role: 'img',
                        'aria-label': 'the card drawn to scale'});
  s.append(svg('rect', {x: 0, y: 4, width, height: 22, class: 'free'}));
  const x = sector => sector / total * width;
  for (const r of c.regions) {
    const ring = r.label.startsWith('ring ');
    const rect = svg('rect', {x: x(r.start), y: 4, width: Math.max(1, x(r.end + 1) - x(r.start)),
                              height: 22, class: ring ? 'region-ring' : 'region-system'});
    rect.append(svg('title', {}, `${r.label}: sectors ${r.start}–${r.end}`));
    s.append(rect);
    if (ring && x(r.end + 1) - x(r.start) > 24)
      s.append(svg('text', {x: (x(r.start) + x(r.end + 1)) / 2, y: 20, 'text-anchor': 'middle',
                            class: 'region-label'}, r.label.slice(5)));
  }
  const first = Math.min(...c.regions.map(r => r.start));
  if (x(first) > 60)
    s.append(svg('text', {x: x(first) / 2, y: 20, 'text-anchor': 'middle', class: 'mark'},
                 'not used by the camera'));
  s.append(svg('text', {x: 0, y: 38, class: 'mark'}, 'sector 0'));
  s.append(svg('text', {x: width, y: 38, class: 'mark', 'text-anchor': 'end'}, `${total} sectors`));
  return s;
}

async function pageCard(seq) {
  const [c, recs] = await Promise.all([card(), recordings()]);
  if (stale(seq)) return;
  const width = 800;
  const rings = c.rings.map(ring => {
    const mine = recs.filter(r => r.type === ring.type);
    const facts = [
      `${mine.length} recording${mine.length === 1 ? '' : 's'} on the card (${ring.files} listed by the viewer)`,
      `${pct(ring.used_sectors, ring.sectors)} in use (${mib(ring.used_sectors)} of ${mib(ring.sectors)})`,
      ring.newest_sector !== null ? `newest block at sector ${ring.newest_sector}` : 'no newest block',
      ring.wrapped ? 'wrapped: the camera went round past the ring\'s end; the oldest data follows the newest block'
                   : 'not wrapped',
    ];
    return el('section', {class: 'ring-box', id: `ring-${ring.type}`},
      el('h3', {}, `Ring ${ring.type}`, ring.enabled ? '' : ' (switched off)'),
      el('p', {class: 'muted'}, `sectors ${ring.start}–${ring.end}`),
      ringBar(ring, mine, width),
      el('ul', {class: 'facts'}, facts.map(f => el('li', {}, f))));
  });
  show(
    el('h2', {}, 'The card'),
    el('table', {class: 'kv'},
      el('tr', {}, el('th', {}, 'Signature'), el('td', {}, c.signature)),
      el('tr', {}, el('th', {}, 'Card stamps'), el('td', {}, `${c.card_date} ${c.card_version}`)),
      el('tr', {}, el('th', {}, 'Library stamps'), el('td', {}, `${c.lib_date} ${c.lib_version}`)),
      el('tr', {}, el('th', {}, 'Partition table'),
         el('td', {}, c.partition_table_valid ? 'valid' : '⚠ magic number missing')),
      el('tr', {}, el('th', {}, 'Image'),
         el('td', {}, c.image_sectors ? `${c.image_sectors} sectors (${mib(c.image_sectors)})` : 'size unknown'))),
    el('h3', {}, 'Layout to scale'),
    cardLayout(c, width),
    el('p', {class: 'legend'}, el('span', {class: 'key key-system'}, '▮'), ' system records ',
       el('span', {class: 'key key-ring'}, '▮'), ' rings ',
       el('span', {class: 'key key-used'}, '▮'), ' recordings ',
       el('span', {class: 'key key-free'}, '▯'), ' free'),
    ...rings);
}

// ---- the recordings ------------------------------------------------------------

// Rows of the list on one page.
const PAGE_ROWS = 100;

const columns = [
  {key: 'thumb', label: '', sort: null},
  {key: 'name', label: 'Name', sort: r => r.name},
  {key: 'start', label: 'Start', sort: r => r.start_time || ''},
  {key: 'duration', label: 'Duration', sort: r => r.duration},
  {key: 'frames', label: 'Frames ch0 / ch1', sort: r => r.frames[0] + r.frames[1]},
  {key: 'verdict', label: 'Verdict', sort: r => verdict(r).text},
  {key: 'found', label: 'Found', sort: r => found(r)},
  {key: 'play', label: '', sort: null},
];

// The verdict with a mark beside its colour.
function verdictOf(v, open) {
  if (!v) return {mark: '?', text: 'not known', cls: ''};
  if (v.outcome === 'complete')
    return open ? {mark: '●', text: 'complete, was still being recorded', cls: 'v-open'}
                : {mark: '✓', text: 'complete', cls: 'v-ok'};
  return {mark: v.outcome === 'failed' ? '✗' : '⚠', text: v.text, cls: 'v-' + v.outcome};
}
function verdict(r) { return verdictOf(r.verdict, r.open); }

const FOUND = {viewer: "viewer's list", table: 'file table', ring: 'ring (recovered)'};
function found(r) { return FOUND[r.found] || r.found; }

function thumbNone(r) { return el('span', {class: 'thumb thumb-none', 'aria-hidden': 'true'}, r.type); }
function thumb(r) {
  if (!r.thumbnail) return thumbNone(r);
  // No picture could be made of it (no key frame left): the placeholder.
  return el('img', {src: r.thumbnail, alt: '', class: 'thumb', loading: 'lazy',
                    on: {error: e => e.target.replaceWith(thumbNone(r))}});
}

// A name shows '?' for every byte that is not printable ASCII; its own
// bytes, in hex, are there to be seen when they differ.
function nameBytes(r) {
  if (!r.name_hex) return null;
  const hex = [...r.name].map(c => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');
  return hex === r.name_hex ? null : 'bytes on the card: ' + r.name_hex.replace(/(..)(?!$)/g, '$1 ');
}

function row(r) {
  const v = verdict(r);
  return el('tr', {'data-id': r.id},
    el('td', {class: 'thumb-cell'}, thumb(r)),
    el('td', {class: 'name', title: nameBytes(r)}, r.name,
       r.recovered ? el('span', {class: 'tag'}, ' ◆ recovered') : null),
    el('td', {'data-label': 'Start'}, dateText(r.start_time)),
    el('td', {class: 'num', 'data-label': 'Duration'}, clock(r.duration)),
    el('td', {class: 'num', 'data-label': 'Frames'}, `${r.frames[0]} / ${r.frames[1]}`),
    el('td', {class: v.cls, 'data-label': 'Verdict'}, el('span', {'aria-hidden': 'true'}, v.mark + ' '), v.text),
    el('td', {'data-label': 'Found'}, found(r)),
    el('td', {class: 'play-cell'}, el('a', {href: `#/play/${r.id}?play=1`, class: 'button play-link'}, '▶ Play')));
}

async function pageList(seq, params) {
  const recs = await recordings();
  if (stale(seq)) return;
  const types = [...new Set(recs.map(r => r.type))];
  const type = params.get('type') || 'all';
  const sortKey = params.get('sort') || 'start';
  const desc = params.get('desc') === '1';
  const from = params.get('from') || '', to = params.get('to') || '';

  const go = changes => {
    const p = new URLSearchParams(params);
    // Another type, order or filter starts again at the first page.
    if (!('page' in changes)) p.delete('page');
    for (const [k, v] of Object.entries(changes)) v === '' || v === null ? p.delete(k) : p.set(k, v);
    location.hash = '#/list?' + p.toString();
  };

  let rows = recs.filter(r => type === 'all' || r.type === type);
  if (from) rows = rows.filter(r => r.start_time && r.start_time >= from);
  if (to) rows = rows.filter(r => r.start_time && r.start_time <= to);
  const col = columns.find(c => c.key === sortKey && c.sort) || columns[2];
  rows.sort((a, b) => {
    const x = col.sort(a), y = col.sort(b);
    return (x < y ? -1 : x > y ? 1 : 0) * (desc ? -1 : 1);
  });
  // Every recording is listed; a long list is shown a page at a time.
  const pages = Math.max(1, Math.ceil(rows.length / PAGE_ROWS));
  const page = Math.min(pages, Math.max(1, parseInt(params.get('page'), 10) || 1));
  const first = (page - 1) * PAGE_ROWS;
  const shown = rows.slice(first, first + PAGE_ROWS);

  const tabs = el('div', {class: 'tabs', role: 'tablist'},
    ['all', ...types].map(t => el('button', {
      role: 'tab', 'aria-selected': t === type ? 'true' : 'false',
      on: {click: () => go({type: t === 'all' ? '' : t})}},
      t === 'all' ? `All (${recs.length})` : `${t} (${recs.filter(r => r.type === t).length})`)));

  const fromInput = el('input', {type: 'datetime-local', step: 1, value: from, id: 'from'});
  const toInput = el('input', {type: 'datetime-local', step: 1, value: to, id: 'to'});
  const filter = el('form', {class: 'filter', on: {submit: e => {
      e.preventDefault();
      go({from: fromInput.value, to: toInput.value});
    }}},
    el('label', {for: 'from'}, 'From '), fromInput,
    el('label', {for: 'to'}, ' to '), toInput,
    el('button', {type: 'submit'}, 'Filter'),
    (from || to) ? el('button', {type: 'button', on: {click: () => go({from: '', to: ''})}}, 'Clear') : null);

  const head = el('tr', {}, columns.map(c => {
    if (!c.sort) return el('th', {}, c.label);
    const active = c.key === col.key;
    return el('th', {'aria-sort': active ? (desc ? 'descending' : 'ascending') : 'none'},
      el('button', {class: 'sort', on: {click: () => go({sort: c.key, desc: active && !desc ? '1' : ''})}},
        c.label, active ? (desc ? ' ▼' : ' ▲') : ''));
  }));

  const none = recs.length ? null : el('p', {class: 'warn'}, '⚠ No recordings listed on this card. ',
    state.deep ? 'The pass over the rings found none either.'
               : 'Start kovcard serve with --deep to scan the rings for recordings a format left behind.');
  const turn = (cls, label, to, off) =>
    el('button', {type: 'button', class: cls, disabled: off, on: {click: () => go({page: to})}}, label);
  const pager = () => pages === 1 ? null : el('nav', {class: 'pager', 'aria-label': 'pages of the list'},
    turn('first', '⏮ First', 1, page === 1), turn('prev', '◀ Previous', page - 1, page === 1),
    el('span', {class: 'page-of'}, ` page ${page} of ${pages} `),
    turn('next', 'Next ▶', page + 1, page === pages), turn('last', 'Last ⏭', pages, page === pages));
  const count = rows.length === recs.length ? `all ${rows.length} recordings` : `${rows.length} of ${recs.length} recordings`;
  show(el('h2', {}, 'Recordings'), none, tabs, filter,
    el('p', {class: 'muted', id: 'shown'},
       rows.length > shown.length ? `${count}; rows ${first + 1}–${first + shown.length} shown` : `${count} shown`),
    pager(),
    el('div', {class: 'table-wrap'},
      el('table', {class: 'list', id: 'recordings'}, el('thead', {}, head), el('tbody', {}, shown.map(row)))),
    pager());
}

// ---- the timeline --------------------------------------------------------------

function msText(ms) { return dateText(new Date(ms).toISOString().slice(0, 23)); }

// Each recording's stretches of packets on the camera's clock, the gaps
// between them, as the server found them in the packets' stamps. A
// recording none of whose packet headers could be read is drawn from its
// name's time and its duration, marked as such.
function timedStretches(t, r) {
  const segments = t.segments.filter(g => g.from.time !== null && g.to.time !== null)
                              .map(g => ({t0: g.from.time, t1: g.to.time}));
  if (segments.length) return {segments, gaps: t.gaps.filter(g => g.from.time !== null && g.to.time !== null),
                               estimated: false};
  if (!t.segments.length && r && r.start_time) {
    const t0 = timeOf(r.start_time);
    return {segments: [{t0, t1: t0 + 1000 * r.duration}], gaps: [], estimated: true};
  }
  return null;
}

async function pageTimeline(seq) {
  const [recs, tl] = await Promise.all([recordings(), timeline()]);
  if (stale(seq)) return;
  const byId = new Map(recs.map(r => [r.id, r]));
  const timed = [], untimed = [];
  for (const t of tl.recordings) {
    const st = timedStretches(t, byId.get(t.id));
    if (st) timed.push({t, ...st}); else untimed.push(t);
  }
  const nodes = [el('h2', {}, 'Timeline'),
                 el('p', {class: 'muted'}, 'Times of the camera\'s clock. A pause of more than ',
                    `${tl.gap_seconds} s between two packets' stamps is a gap inside the recording.`)];
  if (timed.length) {
    const lo = Math.min(...timed.map(x => x.segments[0].t0));
    const hi = Math.max(...timed.map(x => x.segments[x.segments.length - 1].t1));
    const span = Math.max(1, hi - lo);
    const types = [...new Set(timed.map(x => x.t.type))].sort();
    const width = 1000, rowH = 34, top = 24, left = 40;
    const s = svg('svg', {viewBox: `0 0 ${width + left + 10} ${top + rowH * types.length + 10}`,
                          class: 'timeline', role: 'img', 'aria-label': 'recordings over time'});
    // A gap is hatched as well as paler: told apart without colour.
    const defs = svg('defs');
    const hatch = svg('pattern', {id: 'hatch', width: 6, height: 6, patternUnits: 'userSpaceOnUse',
                                  patternTransform: 'rotate(45)'});
    hatch.append(svg('rect', {width: 6, height: 6, class: 'hatch-ground'}),
                 svg('line', {x1: 0, y1: 0, x2: 0, y2: 6, class: 'hatch-line'}));
    defs.append(hatch);
    s.append(defs);
    const x = t => left + (t - lo) / span * width;
    s.append(svg('text', {x: left, y: 14, class: 'mark'}, msText(lo)));
    s.append(svg('text', {x: left + width, y: 14, class: 'mark', 'text-anchor': 'end'}, msText(hi)));
    types.forEach((type, i) => {
      const y = top + i * rowH;
      s.append(svg('text', {x: 4, y: y + 20, class: 'type-label'}, type));
      s.append(svg('rect', {x: left, y: y + 6, width, height: 18, class: 'gap'}));
      for (const {t, segments, gaps, estimated} of timed.filter(q => q.t.type === type)) {
        const a = svg('a', {href: `#/play/${t.id}?play=1`, class: 'bar-link'});
        for (const g of gaps) {
          const gx = x(g.from.time), gw = Math.max(2, x(g.to.time) - gx);
          const mark = svg('rect', {x: gx, y: y + 8, width: gw, height: 14, class: 'gap-inside',
                                    'data-id': t.id});
          mark.append(svg('title', {}, `${t.name}: gap, ${g.detail}`));
          a.append(mark);
        }
        segments.forEach((g, k) => {
          const w = x(g.t1) - x(g.t0);
          // Too narrow for an outline (many short recordings on a long
          // span): the outline would hide the bar.
          const bar = svg('rect', {x: x(g.t0), y: y + 4, width: Math.max(2, w), height: 22,
                                   class: 'bar' + (t.recovered ? ' recovered' : '') + (estimated ? ' estimated' : '') +
                                          (w < 4 ? ' thin' : ''),
                                   'data-id': t.id, 'data-segment': k});
          bar.append(svg('title', {}, `${t.name}  ${msText(g.t0)} – ${msText(g.t1)}` +
                                      (estimated ? '  (from its name and duration: no packet stamp read)' :
                                       t.note ? `  (${t.note})` : '')));
          a.append(bar);
        });
        s.append(a);
      }
    });
    // On a narrow screen the timeline keeps a readable width and scrolls.
    nodes.push(el('div', {class: 'timeline-wrap'}, s), el('p', {class: 'legend'}, el('span', {class: 'key key-used'}, '▮'), ' recording (click to play) ',
                     el('span', {class: 'key key-gap-inside'}, '▨'), ' gap inside a recording ',
                     el('span', {class: 'key key-gap'}, '▯'), ' nothing recorded'));
    const withGaps = timed.filter(q => q.gaps.length);
    if (withGaps.length)
      nodes.push(el('h3', {}, 'Gaps inside recordings'),
        el('div', {class: 'table-wrap'}, el('table', {class: 'list gaps', id: 'gaps'},
          el('thead', {}, el('tr', {}, el('th', {}, 'Recording'), el('th', {}, 'No packets from'),
                                       el('th', {}, 'to'), el('th', {}, 'Length'))),
          el('tbody', {}, withGaps.flatMap(({t, gaps}) => gaps.map(g =>
            el('tr', {'data-id': t.id},
               el('td', {class: 'name'}, el('a', {href: `#/play/${t.id}`}, t.name)),
               el('td', {'data-label': 'No packets from'}, msText(g.from.time), ` (${g.from.seconds.toFixed(3)} s in)`),
               el('td', {'data-label': 'to'}, msText(g.to.time), ` (${g.to.seconds.toFixed(3)} s in)`),
               el('td', {class: 'num', 'data-label': 'Length'},
                  `⋯ ${((g.to.time - g.from.time) / 1000).toFixed(3)} s`))))))));
  } else {
    nodes.push(el('p', {}, 'No recording carries a time in its name.'));
  }
  if (untimed.length)
    nodes.push(el('p', {class: 'muted'}, `${untimed.length} recording${untimed.length === 1 ? '' : 's'} without a time in the name: see the list.`));
  show(...nodes);
}

// ---- the player -----------------------------------------------------------------

// A channel plays from the server's streamed MP4 (play<C>.mp4: fragments
// made while the card is read) through Media Source Extensions, so that it
// starts after the first blocks and seeks to any time: a time not yet
// loaded is streamed anew from the last frame at or before it that a stream
// can start at (?from=N), placed at that frame's time in the recording.
// Frame fields: time, stamp, block_sector, offset, size, key, opens.
const AHEAD = 60;   // seconds loaded ahead of the position at most
const BEHIND = 30;  // seconds kept behind it
const SLICE = 64 * 1024;  // bytes given to the media source at a time

function frameAt(frames, t) {
  let lo = 0, hi = frames.length - 1, best = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (frames[mid][0] <= t + 1e-4) { best = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return best;
}

function inRanges(ranges, t) {
  for (let i = 0; i < ranges.length; ++i) if (ranges.start(i) <= t + 1e-3 && t < ranges.end(i) - 1e-3) return true;
  return false;
}

function rangeEndAt(ranges, t) {
  for (let i = 0; i < ranges.length; ++i) if (ranges.start(i) <= t + 1e-3 && t <= ranges.end(i)) return ranges.end(i);
  return t;
}

// The codec the MP4's index names, as MSE wants it: avc1.PPCCLL from the
// H.264 configuration box; null until the index has arrived.
function codecOf(b) {
  const at = (i, s) => b[i] === s.charCodeAt(0) && b[i + 1] === s.charCodeAt(1) &&
                        b[i + 2] === s.charCodeAt(2) && b[i + 3] === s.charCodeAt(3);
  const hex = x => x.toString(16).padStart(2, '0');
  for (let i = 0; i + 8 < b.length; ++i) {
    if (at(i, 'avcC')) return 'avc1.' + hex(b[i + 5]) + hex(b[i + 6]) + hex(b[i + 7]);
    if (at(i, 'hvcC')) return 'hvc1.1.6.L93.B0';
  }
  return null;
}

function concat(a, b) {
  const c = new Uint8Array(a.length + b.length);
  c.set(a);
  c.set(b, a.length);
  return c;
}

const nextEvent = (target, ev) => new Promise(ok => target.addEventListener(ev, ok, {once: true}));
const pause = ms => new Promise(ok => setTimeout(ok, ms));

class Feed {
  constructor(video, url, onFail) {
    this.video = video;
    this.url = url;
    this.onFail = onFail;
    this.frames = null;  // the channel's frame table, once read
    this.duration = 0;
    this.gen = 0;
    this.sb = null;
    this.current = null;  // {start, done} of the stream being loaded
    this.ms = new MediaSource();
    this.opened = nextEvent(this.ms, 'sourceopen');
    video.src = URL.createObjectURL(this.ms);
  }

  setDuration(d) {
    this.duration = d;
    this.fitDuration();
  }

  fitDuration() {
    if (this.ms.readyState !== 'open' || !this.duration || (this.sb && this.sb.updating)) return;
    const end = this.sb && this.sb.buffered.length ? this.sb.buffered.end(this.sb.buffered.length - 1) : 0;
    const want = Math.max(this.duration, end);
    if (Math.abs(this.ms.duration - want) > 1e-3 || isNaN(this.ms.duration)) {
      try { this.ms.duration = want; } catch (e) { /* set again after the next append */ }
    }
  }

  async idle() { while (this.sb && this.sb.updating) await nextEvent(this.sb, 'updateend'); }

  // Streams from frame `from` of the table (null: the start), whose time
  // in the recording is `start`. A load begun later stops this one.
  async load(from, start) {
    const gen = ++this.gen;
    if (this.controller) this.controller.abort();
    const controller = this.controller = new AbortController();
    const current = this.current = {start, done: false};
    await this.opened;
    let reader;
    try {
      const r = await fetch(from === null ? this.url : `${this.url}?from=${from}`,
                            {credentials: 'same-origin', signal: controller.signal});
      if (!r.ok) throw new Error(r.status);
      reader = r.body.getReader();
    } catch (e) {
      if (gen === this.gen) this.onFail();
      return;
    }
    let head = new Uint8Array(0), begun = false;
    try {
      for (;;) {
        const {done, value} = await reader.read();
        if (gen !== this.gen) return;
        if (done) break;
        let bytes = value;
        if (!this.sb) {
          head = concat(head, bytes);
          const codec = codecOf(head);
          if (!codec) continue;
          this.sb = this.ms.addSourceBuffer(`video/mp4; codecs="${codec}"`);
          this.sb.addEventListener('updateend', () => this.fitDuration());
          bytes = head;
        }
        if (!begun) {
          await this.idle();
          if (gen !== this.gen) return;
          // A stream of its own, whose time 0 is `start`.
          if (this.ms.readyState === 'ended') this.sb.timestampOffset = start;  // opens it again
          this.sb.abort();
          this.sb.timestampOffset = start;
          begun = true;
        }
        // In slices, so that what is loaded ahead stays near AHEAD however
        // much the network hands over at once.
        for (let at = 0; at < bytes.length && gen === this.gen; at += SLICE) {
          await this.append(bytes.subarray(at, at + SLICE), gen);
          await this.room(gen);
        }
        if (gen !== this.gen) return;
      }
    } catch (e) {
      if (gen === this.gen && !this.sb) this.onFail();
      return;
    }
    if (gen !== this.gen) return;
    current.done = true;
    if (!this.sb) return this.onFail();  // the channel gave no MP4
    await this.idle();
    if (gen === this.gen && this.ms.readyState === 'open') this.ms.endOfStream();
  }

  async append(bytes, gen) {
    for (let tries = 0; ; ++tries) {
      await this.idle();
      if (gen !== this.gen) return;
      try {
        this.sb.appendBuffer(bytes);
        await nextEvent(this.sb, 'updateend');
        return;
      } catch (e) {
        if (e.name !== 'QuotaExceededError' || tries > 3) throw e;
        await this.trim(0);
      }
    }
  }

  // Drops what lies more than `keep` seconds behind the position.
  async trim(keep) {
    const b = this.sb.buffered, t = this.video.currentTime;
    if (!b.length || b.start(0) >= t - keep - 1) return;
    await this.idle();
    this.sb.remove(0, Math.max(0, t - keep));
    await nextEvent(this.sb, 'updateend');
  }

  // Waits while enough is loaded ahead of the position.
  async room(gen) {
    for (;;) {
      if (gen !== this.gen) return;
      const t = this.video.currentTime;
      if (rangeEndAt(this.sb.buffered, t) - t < AHEAD) break;
      await pause(200);
    }
    await this.trim(BEHIND);
  }

  // Leaving the page: no more reading.
  stop() {
    ++this.gen;
    if (this.controller) this.controller.abort();
  }

  seek(t) {
    const v = this.video;
    v.currentTime = t;
    if (!this.frames || (this.sb && inRanges(this.sb.buffered, t))) return;
    // Coming soon in the stream being loaded: wait for it.
    const c = this.current;
    if (c && !c.done && c.start <= t && this.sb && t - rangeEndAt(this.sb.buffered, c.start) < 2) return;
    let k = frameAt(this.frames, t);
    while (k > 0 && !this.frames[k][6]) --k;
    const first = this.frames.findIndex(f => f[6]);
    if (k <= first) this.load(null, 0);
    else this.load(k, this.frames[k][0]);
  }
}

async function pagePlay(seq, id, params) {
  const recs = await recordings();
  if (stale(seq)) return;
  const r = recs.find(x => x.id === id);
  if (!r) return show(el('h2', {}, 'No such recording'), el('p', {}, el('a', {href: '#/list'}, 'Back to the list')));
  state.player = id;
  const rate = r.frame_rate || 30;
  const framesDoc = getJson(`/api/rec/${id}/frames`);
  // The channels the listing counts frames of play at once; the frame
  // table (read beside the streams) may add others.
  let channels = (r.frames || []).map((n, c) => n > 0 ? c : -1).filter(c => c >= 0);
  let table = null;
  if (!channels.length) {
    table = await framesDoc;
    if (stale(seq)) return;
    channels = table.channels.map(c => c.channel);
  }
  const figures = el('div', {class: 'videos'});
  const feeds = [];
  const message = el('p', {class: 'warn', id: 'play-problem', hidden: true});
  for (const c of channels) {
    const video = el('video', {id: `video${c}`, preload: 'auto', playsinline: true, muted: true, 'data-channel': c});
    video.muted = true;
    const figure = el('figure', {}, video, el('figcaption', {}, `channel ${c}`));
    const feed = new Feed(video, `/api/rec/${id}/play${c}.mp4`, () => {
      // No MP4 of this channel: it is in the downloads as a native stream.
      figure.remove();
      feeds.splice(feeds.indexOf(feed), 1);
      message.hidden = false;
      message.textContent = `⚠ Channel ${c} cannot be played here (no H.264 or H.265 picture to start at).`;
    });
    feed.channel = c;
    feeds.push(feed);
    figures.append(figure);
    feed.load(null, 0);
  }
  state.feeds = feeds;
  const primary = () => feeds[0] ? feeds[0].video : null;
  const framesOf = () => feeds[0] && feeds[0].frames ? feeds[0].frames : [];
  let duration = r.duration || 0;
  for (const f of feeds) f.setDuration(duration);

  const info = el('p', {id: 'frame-info', class: 'frame-info', 'aria-live': 'off'}, 'reading the frames…');
  const timeText = el('span', {id: 'time'}, '0:00.00');
  const seek = el('input', {type: 'range', id: 'seek', min: 0, max: duration.toFixed(3), step: 'any', value: 0,
                            'aria-label': 'position in the recording'});
  const playButton = el('button', {id: 'play', type: 'button'}, '▶ Play');

  const all = fn => feeds.forEach(fn);
  const setTime = t => all(f => f.seek(t));
  const step = d => {
    const frames = framesOf(), v = primary();
    if (!v || !frames.length) return;
    all(f => f.video.pause());
    const i = Math.min(frames.length - 1, Math.max(0, frameAt(frames, v.currentTime) + d));
    setTime(frames[i][0] + 0.001);
  };
  const toggle = () => {
    const v = primary();
    if (!v) return;
    if (v.paused) all(f => f.video.play().catch(() => {})); else all(f => f.video.pause());
  };
  const update = () => {
    const v = primary();
    if (!v) return;
    const t = v.currentTime;
    const frames = framesOf();
    if (frames.length) {
      const i = frameAt(frames, t);
      const f = frames[i];
      info.textContent = `frame ${i + 1} of ${frames.length} · packet stamp ${f[1]} · block at sector ${f[2]}` +
                         (f[5] ? ' · key frame' : '');
    }
    timeText.textContent = `${clock(t)} / ${clock(duration)}`;
    if (document.activeElement !== seek) seek.value = t;
    playButton.textContent = v.paused ? '▶ Play' : '❚❚ Pause';
    // The other channels follow the first.
    for (const f of feeds.slice(1))
      if (Math.abs(f.video.currentTime - t) > 0.08 && !f.video.seeking) f.seek(t);
  };
  for (const f of feeds) {
    const v = f.video;
    if (f !== feeds[0]) continue;
    for (const ev of ['timeupdate', 'seeked', 'play', 'pause', 'loadedmetadata']) v.addEventListener(ev, update);
    v.addEventListener('play', () => feeds.slice(1).forEach(o => o.video.play().catch(() => {})));
    v.addEventListener('pause', () => feeds.slice(1).forEach(o => o.video.pause()));
  }
  const tick = () => { if (state.player === id) { update(); requestAnimationFrame(tick); } };
  requestAnimationFrame(tick);
  // Opened with ▶ Play from the list or the timeline: starts once every
  // channel can play.
  if (params.get('play') && feeds.length) {
    Promise.all(feeds.map(f => f.video.readyState >= 3 ? null : nextEvent(f.video, 'canplay')))
      .then(() => { if (state.player === id && primary() && primary().paused) toggle(); });
  }
  seek.addEventListener('input', () => setTime(Number(seek.value)));
  playButton.addEventListener('click', toggle);
  state.keys = e => {
    if (e.target instanceof HTMLInputElement && e.target.type !== 'range') return;
    const v = primary();
    const keys = {' ': toggle, ',': () => step(-1), '.': () => step(1),
                  ArrowLeft: () => setTime(Math.max(0, v.currentTime - 5)),
                  ArrowRight: () => setTime(Math.min(duration, v.currentTime + 5))};
    const fn = keys[e.key];
    if (fn && v) { e.preventDefault(); fn(); }
  };

  const verdictNode = el('span', {class: verdict(r).cls, id: 'verdict'}, `${verdict(r).mark} ${verdict(r).text}`);
  const downloads = el('div', {id: 'take-away'},
    el('p', {class: 'muted'}, 'Making the downloads as export does (reading the whole recording)…'));
  show(
    el('h2', {}, r.name, r.recovered ? el('span', {class: 'tag'}, ' ◆ recovered') : null),
    el('p', {class: 'muted'}, `${r.type} · ${dateText(r.start_time)} · ${clock(r.duration)} · `,
       verdictNode, ` · found: ${found(r)}`),
    feeds.length ? figures : el('p', {}, '⚠ Nothing playable in this recording.'),
    message,
    el('div', {class: 'controls'},
      el('button', {type: 'button', on: {click: () => step(-1)}, title: 'previous frame (,)'}, '◀▮ Frame'),
      playButton,
      el('button', {type: 'button', on: {click: () => step(1)}, title: 'next frame (.)'}, 'Frame ▮▶'),
      seek, timeText),
    info,
    el('p', {class: 'muted keys'}, 'Keys: space play/pause · ← → five seconds · , . one frame'),
    el('h3', {}, 'Take it away'), downloads);
  update();

  // The frame table: stamps and sectors to show, frames to step through,
  // the times streams can start at, the length.
  try {
    table = table || await framesDoc;
  } catch (e) {
    info.textContent = '⚠ ' + String(e.message || e);
    return;
  }
  if (stale(seq)) return;
  for (const f of feeds) {
    const c = table.channels.find(x => x.channel === f.channel);
    if (!c || !c.frames.length) continue;
    f.frames = c.frames;
    const last = c.frames[c.frames.length - 1][0];
    if (f === feeds[0]) duration = last + 1 / rate;
    f.setDuration(last + 1 / rate);
  }
  seek.max = duration.toFixed(3);
  update();

  // Export's outputs, for the downloads, after the frame table: the card is
  // read for one thing at a time beside the streams.
  let media;
  try {
    media = await getJson(`/api/rec/${id}/media`);
  } catch (e) {
    if (!stale(seq)) downloads.replaceChildren(el('p', {class: 'warn'}, '⚠ ' + String(e.message || e)));
    return;
  }
  if (stale(seq)) return;
  // Each with the SHA-256 export's manifest gives it.
  const hash = h => h ? el('code', {class: 'hash', title: 'SHA-256'}, h) : null;
  downloads.replaceChildren(el('ul', {class: 'downloads', id: 'downloads'},
    media.channels.filter(c => c.mp4).map(c => el('li', {},
      el('a', {href: `${c.mp4}?download=1`, download: c.mp4_name, class: 'dl-mp4', 'data-channel': c.channel},
         `MP4, channel ${c.channel}`),
      ` (${c.mp4_bytes} bytes) `, hash(c.mp4_sha256))),
    media.streams.map(s => el('li', {}, el('a', {href: s.url, download: s.file_name, class: 'dl-stream'},
                                          `native stream, channel ${s.channel} kind ${s.kind}`),
                              ` (${s.bytes} bytes, ${s.packets} packets) `, hash(s.sha256))),
    el('li', {}, 'manifest with the hashes: ',
       el('a', {href: media.manifest.json, download: media.manifest.name + '.json', class: 'dl-manifest'}, 'JSON'),
       ' · ',
       el('a', {href: media.manifest.dfxml, download: media.manifest.name + '.dfxml', class: 'dl-manifest-xml'},
          'DFXML'))),
    ...(media.problems.length ? [el('p', {class: 'warn'}, '⚠ ', media.problems.join('; '))] : []));
  // After every packet was read, export's verdict says more than the listing's.
  const v = verdictOf(media.verdict, r.open);
  verdictNode.className = v.cls;
  verdictNode.textContent = `${v.mark} ${v.text}`;
}

// ---- routing ----------------------------------------------------------------------

async function route() {
  const hash = location.hash || '#/card';
  const [path, query] = hash.slice(1).split('?');
  const params = new URLSearchParams(query || '');
  const parts = path.split('/').filter(Boolean);
  const page = parts[0] || 'card';
  const seq = ++state.seq;
  if (state.feeds) state.feeds.forEach(f => f.stop());
  state.feeds = null;
  if (page !== 'play') { state.player = null; state.keys = null; }
  for (const a of document.querySelectorAll('nav a'))
    a.setAttribute('aria-current', a.dataset.page === page ? 'page' : 'false');
  try {
    if (page === 'list') await pageList(seq, params);
    else if (page === 'timeline') await pageTimeline(seq);
    else if (page === 'play' && parts.length === 3) await pagePlay(seq, `${parts[1]}/${parts[2]}`, params);
    else await pageCard(seq);
    if (!stale(seq)) document.body.dataset.page = page;
  } catch (e) {
    if (!stale(seq)) show(el('h2', {}, 'Something went wrong'), el('p', {class: 'warn'}, String(e.message || e)));
  }
}

document.addEventListener('keydown', e => { if (state.keys) state.keys(e); });
window.addEventListener('hashchange', route);
window.addEventListener('DOMContentLoaded', async () => {
  route();
  try {
    const c = await card();
    document.getElementById('card-path').textContent = `${c.path} · read-only`;
  } catch (e) { /* the page shows the error */ }
});
