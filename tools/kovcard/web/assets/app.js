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

function frameAt(frames, t) {
  let lo = 0, hi = frames.length - 1, best = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (frames[mid][0] <= t + 1e-4) { best = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return best;
}

async function pagePlay(seq, id, params) {
  const recs = await recordings();
  if (stale(seq)) return;
  const r = recs.find(x => x.id === id);
  if (!r) return show(el('h2', {}, 'No such recording'), el('p', {}, el('a', {href: '#/list'}, 'Back to the list')));
  show(el('h2', {}, r.name), el('p', {class: 'muted'}, 'Reading the recording from the card…'));
  const media = await getJson(`/api/rec/${id}/media`);
  if (stale(seq)) return;
  const playable = media.channels.filter(c => c.mp4);
  const videos = playable.map(c => el('video', {id: `video${c.channel}`, src: c.mp4, preload: 'auto',
                                                 playsinline: true, muted: true, 'data-channel': c.channel}));
  const primary = videos[0];
  const frames = playable.length ? playable[0].frames : [];
  // Until the MP4 says how long it is: the last frame's time plus one frame.
  const rate = r.frame_rate || 30;
  let duration = frames.length ? frames[frames.length - 1][0] + 1 / rate : 0;

  const info = el('p', {id: 'frame-info', class: 'frame-info', 'aria-live': 'off'}, '');
  const timeText = el('span', {id: 'time'}, '0:00.00');
  const seek = el('input', {type: 'range', id: 'seek', min: 0, max: duration.toFixed(3), step: 'any', value: 0,
                            'aria-label': 'position in the recording'});
  const playButton = el('button', {id: 'play', type: 'button'}, '▶ Play');

  const all = fn => videos.forEach(fn);
  const setTime = t => { all(v => { v.currentTime = t; }); };
  const step = d => {
    if (!primary) return;
    all(v => v.pause());
    const i = Math.min(frames.length - 1, Math.max(0, frameAt(frames, primary.currentTime) + d));
    setTime(frames[i][0] + 0.001);
  };
  const toggle = () => {
    if (!primary) return;
    if (primary.paused) all(v => v.play().catch(() => {})); else all(v => v.pause());
  };
  const update = () => {
    if (!primary) return;
    const t = primary.currentTime;
    const i = frameAt(frames, t);
    const f = frames[i] || [0, 0, 0, 0, 0, 0];
    info.textContent = `frame ${i + 1} of ${frames.length} · packet stamp ${f[1]} · block at sector ${f[2]}` +
                       (f[5] ? ' · key frame' : '');
    timeText.textContent = `${clock(t)} / ${clock(duration)}`;
    if (document.activeElement !== seek) seek.value = t;
    playButton.textContent = primary.paused ? '▶ Play' : '❚❚ Pause';
    // The other channels follow the first.
    for (const v of videos.slice(1))
      if (Math.abs(v.currentTime - t) > 0.08 && !v.seeking) v.currentTime = t;
  };
  if (primary) {
    primary.addEventListener('loadedmetadata', () => {
      if (isFinite(primary.duration)) { duration = primary.duration; seek.max = duration.toFixed(3); }
    });
    for (const ev of ['timeupdate', 'seeked', 'play', 'pause', 'loadedmetadata']) primary.addEventListener(ev, update);
    primary.addEventListener('play', () => videos.slice(1).forEach(v => v.play().catch(() => {})));
    primary.addEventListener('pause', () => videos.slice(1).forEach(v => v.pause()));
    const tick = () => { if (state.player === id) { update(); requestAnimationFrame(tick); } };
    requestAnimationFrame(tick);
  }
  // Opened with ▶ Play from the list or the timeline: starts once every
  // channel can play.
  if (params.get('play') && videos.length) {
    Promise.all(videos.map(v => v.readyState >= 3 ? null :
      new Promise(ok => v.addEventListener('canplay', ok, {once: true}))))
      .then(() => { if (state.player === id && primary.paused) toggle(); });
  }
  seek.addEventListener('input', () => setTime(Number(seek.value)));
  playButton.addEventListener('click', toggle);
  state.player = id;
  state.keys = e => {
    if (e.target instanceof HTMLInputElement && e.target.type !== 'range') return;
    const keys = {' ': toggle, ',': () => step(-1), '.': () => step(1),
                  ArrowLeft: () => setTime(Math.max(0, primary.currentTime - 5)),
                  ArrowRight: () => setTime(Math.min(duration, primary.currentTime + 5))};
    const fn = keys[e.key];
    if (fn && primary) { e.preventDefault(); fn(); }
  };

  // Each with the SHA-256 export's manifest gives it.
  const hash = h => h ? el('code', {class: 'hash', title: 'SHA-256'}, h) : null;
  const downloads = el('ul', {class: 'downloads', id: 'downloads'},
    playable.map(c => el('li', {}, el('a', {href: `${c.mp4}?download=1`, download: c.mp4_name, class: 'dl-mp4',
                                            'data-channel': c.channel}, `MP4, channel ${c.channel}`),
                         ` (${c.mp4_bytes} bytes) `, hash(c.mp4_sha256))),
    media.streams.map(s => el('li', {}, el('a', {href: s.url, download: s.file_name, class: 'dl-stream'},
                                          `native stream, channel ${s.channel} kind ${s.kind}`),
                              ` (${s.bytes} bytes, ${s.packets} packets) `, hash(s.sha256))),
    el('li', {}, 'manifest with the hashes: ',
       el('a', {href: media.manifest.json, download: media.manifest.name + '.json', class: 'dl-manifest'}, 'JSON'),
       ' · ',
       el('a', {href: media.manifest.dfxml, download: media.manifest.name + '.dfxml', class: 'dl-manifest-xml'},
          'DFXML')));

  // After every packet was read, export's verdict says more than the listing's.
  const v = verdictOf(media.verdict, r.open);
  show(
    el('h2', {}, r.name, r.recovered ? el('span', {class: 'tag'}, ' ◆ recovered') : null),
    el('p', {class: 'muted'}, `${r.type} · ${dateText(r.start_time)} · ${clock(r.duration)} · `,
       el('span', {class: v.cls, id: 'verdict'}, `${v.mark} ${v.text}`), ` · found: ${found(r)}`),
    playable.length ? el('div', {class: 'videos'}, videos.map((vid, i) =>
      el('figure', {}, vid, el('figcaption', {}, `channel ${playable[i].channel}`)))) :
      el('p', {}, '⚠ Nothing playable: ', media.problems.join('; ')),
    el('div', {class: 'controls'},
      el('button', {type: 'button', on: {click: () => step(-1)}, title: 'previous frame (,)'}, '◀▮ Frame'),
      playButton,
      el('button', {type: 'button', on: {click: () => step(1)}, title: 'next frame (.)'}, 'Frame ▮▶'),
      seek, timeText),
    info,
    el('p', {class: 'muted keys'}, 'Keys: space play/pause · ← → five seconds · , . one frame'),
    el('h3', {}, 'Take it away'), downloads,
    media.problems.length ? el('p', {class: 'warn'}, '⚠ ', media.problems.join('; ')) : null);
  update();
}

// ---- routing ----------------------------------------------------------------------

async function route() {
  const hash = location.hash || '#/card';
  const [path, query] = hash.slice(1).split('?');
  const params = new URLSearchParams(query || '');
  const parts = path.split('/').filter(Boolean);
  const page = parts[0] || 'card';
  const seq = ++state.seq;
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
