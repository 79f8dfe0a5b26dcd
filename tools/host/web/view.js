// SPDX-License-Identifier: Apache-2.0
// The live view: one snapshot, then every update, from the host's event
// stream (/events). Nothing here asks the server on a timer; the one timer
// moves the charts' time axes and the "received" ages.
'use strict';

(function () {
  const channels = new Map();  // id -> {row, cells, chart, points, limit, div}
  let windowMs = 600000;
  let clockOffset = 0;  // server time minus this browser's time

  const serverNow = () => Date.now() + clockOffset;
  const byId = (id) => document.getElementById(id);

  function cell(row, className) {
    const td = document.createElement('td');
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  function formatNumber(value) {
    return value === null || value === undefined ? '' : Number(value).toFixed(1);
  }

  function formatAge(ms) {
    const seconds = Math.max(0, Math.round(ms / 1000));
    if (seconds < 60) return seconds + ' s ago';
    if (seconds < 3600) return Math.floor(seconds / 60) + ' min ' + (seconds % 60) + ' s ago';
    return Math.floor(seconds / 3600) + ' h ' + Math.floor((seconds % 3600) / 60) + ' min ago';
  }

  function setState(element, text, className) {
    element.textContent = text;
    element.className = 'state ' + className;
  }

  function channelEntry(id) {
    let entry = channels.get(id);
    if (entry) return entry;
    const row = document.createElement('tr');
    row.id = 'channel-' + id;
    row.dataset.channel = id;
    entry = {
      row: row,
      cells: {
        id: cell(row, 'number'), camera: cell(row, 'camera'), scale: cell(row, 'scale'),
        limit: cell(row, 'number limit'), reading: cell(row, 'number reading'),
        age: cell(row, 'age'), alarm: cell(row, 'alarm'),
      },
      points: [],  // [Date, reading, limit, alarm]
      last: null,
      chart: null,
    };
    entry.cells.id.textContent = id;
    byId('channels').tBodies[0].appendChild(row);

    const box = document.createElement('div');
    box.className = 'chart';
    box.id = 'chart-' + id;
    const title = document.createElement('h3');
    box.appendChild(title);
    const plot = document.createElement('div');
    plot.className = 'plot';
    box.appendChild(plot);
    byId('charts').appendChild(box);
    entry.title = title;
    entry.plot = plot;
    channels.set(id, entry);
    return entry;
  }

  function describe(entry, channel) {
    entry.cells.camera.textContent = channel.camera || '';
    entry.cells.scale.textContent = channel.scale || '';
    entry.cells.limit.textContent = formatNumber(channel.limit);
    entry.limit = channel.limit;
    entry.title.textContent = 'channel ' + channel.id + (channel.camera ? ' · ' + channel.camera : '');
  }

  // Alarm periods as shaded bands behind the readings: from the first reading
  // with the keyword to the next one without it (or the newest reading).
  function shadeAlarms(entry) {
    return function (canvas, area, graph) {
      canvas.fillStyle = 'rgba(198, 40, 40, 0.18)';
      const points = entry.points;
      let start = null;
      for (let i = 0; i < points.length; ++i) {
        if (points[i][3] && start === null) start = points[i][0];
        if (!points[i][3] && start !== null) {
          band(start, points[i][0]);
          start = null;
        }
      }
      if (start !== null) band(start, points[points.length - 1][0]);

      function band(from, to) {
        const left = graph.toDomXCoord(from);
        const right = Math.max(graph.toDomXCoord(to), left + 2);
        canvas.fillRect(left, area.y, right - left, area.h);
      }
    };
  }

  // The readings, and the limit drawn across the whole window: it is given
  // at both edges too, where there is no reading.
  function chartData(entry, now) {
    const points = entry.points;
    if (points.length === 0) {
      return [[new Date(now - windowMs), null, entry.limit], [new Date(now), null, entry.limit]];
    }
    const rows = points.map((p) => [p[0], p[1], p[2]]);
    const left = Math.min(now - windowMs, points[0][0].getTime());
    const right = Math.max(now, points[points.length - 1][0].getTime());
    rows.unshift([new Date(left), null, points[0][2]]);
    rows.push([new Date(right), null, points[points.length - 1][2]]);
    return rows;
  }

  function drawChart(entry) {
    // A chart appears with the channel's first reading, and stays.
    if (entry.points.length === 0 && !entry.chart) return;
    const now = serverNow();
    if (!entry.chart) {
      entry.chart = new Dygraph(entry.plot, chartData(entry, now), {
        labels: ['time', 'reading', 'limit'],
        colors: ['#1565c0', '#c62828'],
        series: { limit: { strokePattern: Dygraph.DASHED_LINE, strokeWidth: 1.5, drawPoints: false } },
        drawPoints: true,
        pointSize: 1.5,
        dateWindow: [now - windowMs, now],
        underlayCallback: shadeAlarms(entry),
        legend: 'follow',
        ylabel: entry.cells.scale.textContent === 'fahrenheit' ? '°F' : '°C',
      });
    } else {
      entry.chart.updateOptions({ file: chartData(entry, now), dateWindow: [now - windowMs, now] });
    }
  }

  function trim(entry) {
    const oldest = serverNow() - windowMs;
    let drop = 0;
    while (drop < entry.points.length && entry.points[drop][0].getTime() < oldest) ++drop;
    if (drop > 0) entry.points.splice(0, drop);
  }

  function showLast(entry) {
    const last = entry.last;
    entry.cells.reading.textContent = last ? formatNumber(last.reading) : '';
    entry.cells.alarm.textContent = '';
    entry.row.classList.toggle('alarm', Boolean(last && last.alarm));
    if (last && last.alarm) {
      const badge = document.createElement('span');
      badge.className = 'alarm-badge';
      badge.textContent = 'ALARM';
      entry.cells.alarm.appendChild(badge);
    }
    tickAge(entry);
  }

  function tickAge(entry) {
    entry.cells.age.textContent = entry.last ? formatAge(serverNow() - entry.last.time) : 'nothing yet';
  }

  function addStatus(event) {
    const item = document.createElement('li');
    item.className = event.state;
    item.dataset.code = event.code;
    item.textContent = new Date(event.time).toLocaleTimeString() + '  ' + event.code + '  ' + event.state;
    const list = byId('status-events');
    list.insertBefore(item, list.firstChild);
    const connection = byId('connection');
    setState(connection, event.code + ' ' + event.state, event.state);
    connection.dataset.code = event.code;
  }

  function applySnapshot(state) {
    clockOffset = state.now - Date.now();
    windowMs = state.window_seconds * 1000;
    byId('server').textContent = state.server;
    byId('status-events').textContent = '';
    setState(byId('connection'), 'waiting', 'waiting');
    state.status_events.forEach(addStatus);
    for (const channel of state.channels) {
      const entry = channelEntry(channel.id);
      describe(entry, channel);
      entry.points = channel.history.map((h) => [new Date(h[0]), h[1], channel.limit, h[2]]);
      entry.last = channel.last;
      showLast(entry);
      drawChart(entry);
    }
  }

  function applyUpdate(update) {
    if (update.type === 'status') {
      addStatus(update);
    } else if (update.type === 'channel') {
      describe(channelEntry(update.id), update);
    } else if (update.type === 'transaction' && update.well_formed) {
      const entry = channelEntry(update.channel);
      if (update.limit !== entry.limit || update.camera !== entry.cells.camera.textContent) {
        describe(entry, { id: update.channel, camera: update.camera, scale: entry.cells.scale.textContent, limit: update.limit });
      }
      entry.last = { time: update.time, reading: update.reading, alarm: update.alarm };
      entry.points.push([new Date(update.time), update.reading, update.limit, update.alarm]);
      trim(entry);
      showLast(entry);
      drawChart(entry);
      entry.drawnSinceTick = true;
    }
  }

  const stream = new EventSource('/events');
  stream.addEventListener('snapshot', (message) => {
    setState(byId('stream'), 'live', 'live');
    applySnapshot(JSON.parse(message.data));
  });
  stream.onmessage = (message) => applyUpdate(JSON.parse(message.data));
  // The browser reconnects by itself; the next snapshot brings the page back.
  stream.onerror = () => setState(byId('stream'), 'offline', 'offline');

  // Moves every chart's axis on with the clock; a chart an update redrew
  // since the last tick already shows the present and is left alone.
  setInterval(() => {
    for (const entry of channels.values()) {
      tickAge(entry);
      if (entry.drawnSinceTick) {
        entry.drawnSinceTick = false;
        continue;
      }
      trim(entry);
      drawChart(entry);
    }
  }, 1000);

  // For scripts and tests: the charts and what they show.
  window.zocalorixView = {
    points: (id) => (channels.has(id) ? channels.get(id).points.length : 0),
    // The rows the chart holds, the two edges of the limit line not counted.
    chartRows: (id) => (channels.has(id) && channels.get(id).chart ? channels.get(id).chart.numRows() - 2 : 0),
  };
})();
