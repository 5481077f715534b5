'use strict';
// Data reaches the page only through textContent and setAttribute, never as markup.
(function () {
  const table = document.getElementById('stations');
  if (!table) return;
  const body = table.tBodies[0];
  const SVG = 'http://www.w3.org/2000/svg';
  // A count's cell, what it shows and the JSON member of its link.
  const counts = {
    'packs': s => String(s.packs), 'passed': s => String(s.passed),
    'failed': s => String(s.failed), 'tester-faults': s => String(s.tester_faults),
    'fpy': s => s.fpy_text, 'retests': s => String(s.retests),
    'rework': s => String(s.rework)
  };
  const texts = {
    'last-operation': s => s.last_operation, 'last-time': s => s.last_time
  };
  const columns = Object.keys(counts).concat(Object.keys(texts), ['activity']);

  // Only the server's own paths are followed.
  function safeHref(href) {
    return typeof href === 'string' && href.startsWith('/') && !href.startsWith('//') ? href : null;
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function fillCount(td, text, href) {
    let a = td.querySelector('a');
    if (!href) {
      if (a) a.remove();
      setText(td, text);
      return;
    }
    if (!a) {
      td.textContent = '';
      a = document.createElement('a');
      td.appendChild(a);
    }
    if (a.getAttribute('href') !== href) a.setAttribute('href', href);
    setText(a, text);
  }

  function fillActivity(td, mark) {
    let span = td.querySelector('span.mark');
    if (!mark) {
      if (span) span.remove();
      return;
    }
    if (!span) {
      span = document.createElement('span');
      td.appendChild(span);
    }
    span.className = 'mark ' + mark;
    setText(span, mark);
  }

  function fill(row, s, withTexts) {
    for (const c of Object.keys(counts)) {
      const td = row.querySelector('td.' + c);
      if (td) fillCount(td, counts[c](s), safeHref(s['href_' + c]));
    }
    if (!withTexts) return;
    for (const c of Object.keys(texts)) {
      const td = row.querySelector('td.' + c);
      if (td) setText(td, texts[c](s));
    }
    const activity = row.querySelector('td.activity');
    if (activity) fillActivity(activity, s.activity || '');
  }

  function rowOf(name) {
    for (const row of body.rows) if (row.dataset.station === name) return row;
    return null;
  }

  function newRow(name) {
    const row = document.createElement('tr');
    row.className = 'station';
    row.dataset.station = name;
    const first = document.createElement('td');
    first.className = 'name';
    first.textContent = name;
    row.appendChild(first);
    for (const c of columns) {
      const td = document.createElement('td');
      td.className = c;
      row.appendChild(td);
    }
    // The rows stay in the order of the names, as the server sends them.
    let before = null;
    for (const other of body.rows) {
      if (other.dataset.station > name) { before = other; break; }
    }
    body.insertBefore(row, before);
    return row;
  }

  // An element of the server's tree: {tag, attributes: [[name, value]], text, children}.
  function build(e, inSvg) {
    const svg = inSvg || e.tag === 'svg';
    const node = svg ? document.createElementNS(SVG, e.tag) : document.createElement(e.tag);
    for (const [name, value] of e.attributes || []) {
      if (name === 'href' && !safeHref(value)) continue;
      if (name.startsWith('on')) continue;
      node.setAttribute(name, value);
    }
    if (e.text) node.textContent = e.text;
    for (const c of e.children || []) node.appendChild(build(c, svg));
    return node;
  }

  // The server sends the charts again only when they differ from the version shown.
  function chartsVersion() {
    const charts = document.getElementById('charts');
    return charts && charts.dataset.version ? charts.dataset.version : '';
  }
  function showCharts(tree) {
    const old = document.getElementById('charts');
    if (old && tree && tree.tag === 'section') old.replaceWith(build(tree, false));
  }

  function show(data) {
    for (const s of data.stations) {
      fill(rowOf(s.station) || newRow(s.station), s, true);
    }
    const total = table.querySelector('tr.line-total');
    if (total && data.line) fill(total, data.line, false);
    showCharts(data.charts);
    const updated = document.getElementById('updated');
    if (updated) {
      updated.textContent = data.updated;
      updated.removeAttribute('title');
    }
  }

  function failed(why) {
    const updated = document.getElementById('updated');
    if (updated) updated.title = 'Not updated: ' + why;
  }

  function poll() {
    const url = '/api/stations?day=' + encodeURIComponent(table.dataset.day) +
      '&charts_seen=' + encodeURIComponent(chartsVersion());
    fetch(url, {credentials: 'same-origin', cache: 'no-store'})
      .then(r => r.ok ? r.json() : Promise.reject(new Error('HTTP ' + r.status)))
      .then(show, e => failed(String(e.message || e)))
      .finally(() => setTimeout(poll, 2000));
  }
  setTimeout(poll, 2000);
})();
