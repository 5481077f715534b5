'use strict';
// Data reaches the page only through textContent, never as markup.
(function () {
  const table = document.getElementById('stations');
  if (!table) return;
  const body = table.tBodies[0];
  const counts = ['packs', 'passed', 'failed', 'tester-faults', 'fpy', 'retests', 'rework'];
  const cells = counts.concat(['last-operation', 'last-time']);
  const fields = {
    'packs': s => String(s.packs), 'passed': s => String(s.passed),
    'failed': s => String(s.failed), 'tester-faults': s => String(s.tester_faults),
    'fpy': s => s.fpy_text, 'retests': s => String(s.retests),
    'rework': s => String(s.rework),
    'last-operation': s => s.last_operation, 'last-time': s => s.last_time
  };

  function fill(row, s, names) {
    for (const c of names) {
      const td = row.querySelector('td.' + c);
      const text = fields[c](s);
      if (td && td.textContent !== text) td.textContent = text;
    }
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
    for (const c of cells) {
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

  function show(data) {
    for (const s of data.stations) {
      fill(rowOf(s.station) || newRow(s.station), s, cells);
    }
    const total = table.querySelector('tr.line-total');
    if (total && data.line) fill(total, data.line, counts);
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
    const url = '/api/stations?day=' + encodeURIComponent(table.dataset.day);
    fetch(url, {credentials: 'same-origin', cache: 'no-store'})
      .then(r => r.ok ? r.json() : Promise.reject(new Error('HTTP ' + r.status)))
      .then(show, e => failed(String(e.message || e)))
      .finally(() => setTimeout(poll, 2000));
  }
  setTimeout(poll, 2000);
})();
