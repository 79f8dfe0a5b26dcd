// SPDX-License-Identifier: Apache-2.0
// The live view: one snapshot, then every update, from the host's event
// stream (/events). Nothing here asks the server on a timer; the one timer
// moves the charts' time axes and the "received" ages.
//
// Every time is shown one way: 24-hour HH:MM:SS in this browser's time
// zone, with the zone (UTC+HH:MM) beside it.
//
// One staleness rule for the rows, the charts' gaps and the connection
// badge: a channel's reading is stale once it is older than the channel's
// threshold, which the host gives (stale_after_ms: 15 s, or twice the
// channel's own reading interval when that is longer).
'use strict';

(function () {
  const channels = new Map();  // id -> {row, cells, chart, points, limit, div}
  // The threshold of a channel that the host has not yet given one.
  const STALE_FLOOR_MS = 15000;
  // The shortest time axis: the axis spans the data until there are
  // windowMs of it.
  const MIN_SPAN_MS = 10000;
  // The x axis' labels: their box, and the room between two of them.
  const X_LABEL_WIDTH = 72;
  const X_LABEL_GAP = 12;
  const X_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600].map((s) => s * 1000);
  // Margins of a chart's y-range around the limit, in °C (°F: times 1.8).
  const BELOW_LIMIT = 3.0;
  const ABOVE_LIMIT = 1.5;
  const READING_MARGIN = 0.3;
  let windowMs = 600000;
  let clockOffset = 0;  // server time minus this browser's time
  let connectionCode = null;  // the last status code, null before any
  let connectedSince = null;  // the time of the last 3601
  let outages = [];  // [from, to or null]: from a 3600 to the next 3601, oldest first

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

  const unitOf = (scale) => (scale === 'fahrenheit' ? '°F' : '°C');
  const pad = (n) => String(n).padStart(2, '0');

  // This browser's offset from UTC at `ms`, as "UTC", "UTC+01:00", "UTC-03:30".
  function zoneName(ms) {
    const east = -new Date(ms).getTimezoneOffset();
    if (east === 0) return 'UTC';
    const minutes = Math.abs(east);
    return 'UTC' + (east > 0 ? '+' : '-') + pad(Math.floor(minutes / 60)) + ':' + pad(minutes % 60);
  }

  // 24-hour, whatever the browser's locale.
  function clockTime(ms) {
    const d = new Date(ms);
    return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  }

  const formatTime = (ms) => clockTime(ms) + ' ' + zoneName(ms);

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
    // Until the first reading: why there is no chart (the chart library
    // empties the box when it draws).
    const empty = document.createElement('p');
    empty.className = 'empty';
    plot.appendChild(empty);
    box.appendChild(plot);
    byId('charts').appendChild(box);
    entry.title = title;
    entry.plot = plot;
    entry.empty = empty;
    channels.set(id, entry);
    return entry;
  }

  function describe(entry, channel) {
    entry.cells.camera.textContent = channel.camera || '';
    entry.cells.scale.textContent = channel.scale || '';
    entry.scale = channel.scale;
    entry.limit = channel.limit;
    entry.limitText = channel.limit_text;
    showLimit(entry);
    entry.title.textContent = 'channel ' + channel.id + (channel.camera ? ' · ' + channel.camera : '');
  }

  // The limit as it was set ("36.44", "37,5"), and beside it the one-decimal
  // ulimit of the transactions when that reads otherwise: the alarm compares
  // the reading with the limit as set.
  function showLimit(entry) {
    const text = entry.limitText || formatNumber(entry.limit);
    const ulimit = formatNumber(entry.ulimit);
    entry.cells.limit.textContent = (text === '' ? '' : text + ' ' + unitOf(entry.scale)) +
      (ulimit !== '' && ulimit !== text ? ' (ulimit ' + ulimit + ')' : '');
  }

  const staleAfter = (entry) => entry.staleAfter || STALE_FLOOR_MS;

  function withUnit(entry, value) {
    const text = formatNumber(value);
    return text === '' ? '' : text + ' ' + unitOf(entry.scale);
  }

  // No reading came between two points: they are further apart than a
  // reading may be old, or the server was lost (3600) in between.
  function gapBetween(entry, before, after) {
    const from = before[0].getTime();
    const to = after[0].getTime();
    return to - from > staleAfter(entry) || outages.some((o) => o[0] >= from && o[0] <= to);
  }

  // The limit line: the limit as set where the host knows it, else the
  // transaction's.
  const limitAt = (entry, point) => (typeof entry.limit === 'number' ? entry.limit : point[2]);

  // The time axis: from the oldest reading of any channel (all charts share
  // it) to now, at least MIN_SPAN_MS and at most the window.
  function timeAxis(now) {
    let oldest = now;
    for (const entry of channels.values()) {
      if (entry.points.length > 0) oldest = Math.min(oldest, entry.points[0][0].getTime());
    }
    return [now - Math.min(windowMs, Math.max(MIN_SPAN_MS, now - oldest)), now];
  }

  // Ticks at whole multiples of a step of the local clock, the step the
  // smallest that keeps the labels apart at this width; none so near the
  // right edge that the chart library would push its label left, over its
  // neighbour.
  function timeTicks(min, max, pixels) {
    const perMs = pixels / Math.max(1, max - min);
    const step = X_STEPS.find((s) => s * perMs >= X_LABEL_WIDTH + X_LABEL_GAP) || X_STEPS[X_STEPS.length - 1];
    const shift = -new Date(min).getTimezoneOffset() * 60000;
    const ticks = [];
    for (let v = Math.ceil((min + shift) / step) * step - shift; v <= max; v += step) {
      if ((max - v) * perMs >= X_LABEL_WIDTH / 2) ticks.push({ v: v, label: clockTime(v) });
    }
    return ticks;
  }

  // Outages (from a 3600 to the next 3601, or to now) as grey bands, and
  // alarm periods as red ones behind the readings: from the first reading
  // with the keyword to the next one without it (or the newest reading, or
  // the last one before a gap).
  function shadeAlarms(entry) {
    return function (canvas, area, graph) {
      canvas.fillStyle = 'rgba(96, 96, 96, 0.22)';
      for (const outage of outages) band(outage[0], outage[1] === null ? serverNow() : outage[1]);
      canvas.fillStyle = 'rgba(198, 40, 40, 0.18)';
      const points = entry.points;
      let start = null;
      for (let i = 0; i < points.length; ++i) {
        if (start !== null && i > 0 && gapBetween(entry, points[i - 1], points[i])) {
          band(start, points[i - 1][0]);
          start = null;
        }
        if (points[i][3] && start === null) start = points[i][0];
        if (!points[i][3] && start !== null) {
          band(start, points[i][0]);
          start = null;
        }
      }
      if (start !== null) band(start, points[points.length - 1][0]);

      function band(from, to) {
        const left = Math.max(area.x, graph.toDomXCoord(from));
        const right = Math.min(area.x + area.w, Math.max(graph.toDomXCoord(to), left + 2));
        if (right > left) canvas.fillRect(left, area.y, right - left, area.h);
      }
    };
  }

  // The readings, and the limit drawn across the whole axis: it is given at
  // both edges too, where there is no reading. A gap gets a row without a
  // reading, so that no line is drawn across it.
  function chartData(entry, axis) {
    const points = entry.points;
    if (points.length === 0) {
      return [[new Date(axis[0]), null, entry.limit], [new Date(axis[1]), null, entry.limit]];
    }
    const rows = [];
    points.forEach((p, i) => {
      if (i > 0 && gapBetween(entry, points[i - 1], p)) {
        rows.push([new Date(points[i - 1][0].getTime() + 1), null, limitAt(entry, p)]);
      }
      rows.push([p[0], p[1], limitAt(entry, p)]);
    });
    const left = Math.min(axis[0], points[0][0].getTime());
    const right = Math.max(axis[1], points[points.length - 1][0].getTime());
    rows.unshift([new Date(left), null, limitAt(entry, points[0])]);
    rows.push([new Date(right), null, limitAt(entry, points[points.length - 1])]);
    return rows;
  }

  // The limit with its margins, widened only as far as the readings need:
  // channels with the same limit share a range and can be compared, and a
  // flat channel stays clear of the axis' edges.
  function valueRange(entry) {
    const unit = entry.scale === 'fahrenheit' ? 1.8 : 1;
    const values = entry.points.map((p) => p[1]);
    let low = Infinity;
    let high = -Infinity;
    const limits = entry.points.map((p) => p[2]).concat([entry.limit]).filter((l) => typeof l === 'number');
    for (const limit of limits) {
      low = Math.min(low, limit - BELOW_LIMIT * unit);
      high = Math.max(high, limit + ABOVE_LIMIT * unit);
    }
    for (const value of values) {
      low = Math.min(low, value - READING_MARGIN * unit);
      high = Math.max(high, value + READING_MARGIN * unit);
    }
    return low < high ? [low, high] : null;
  }

  function drawChart(entry) {
    // A chart appears with the channel's first reading, and stays.
    if (entry.points.length === 0 && !entry.chart) return;
    const now = serverNow();
    const axis = timeAxis(now);
    const options = {
      file: chartData(entry, axis),
      dateWindow: axis,
      valueRange: valueRange(entry),
      xlabel: 'time (' + zoneName(now) + ')',
    };
    if (!entry.chart) {
      entry.chart = new Dygraph(entry.plot, options.file, Object.assign(options, {
        labels: ['time', 'reading', 'limit'],
        colors: ['#1565c0', '#c62828'],
        series: { limit: { strokePattern: Dygraph.DASHED_LINE, strokeWidth: 1.5, drawPoints: false } },
        drawPoints: true,
        pointSize: 1.5,
        underlayCallback: shadeAlarms(entry),
        legend: 'follow',
        ylabel: unitOf(entry.scale),
        xLabelHeight: 14,
        axes: {
          x: {
            ticker: (min, max, pixels) => timeTicks(min, max, pixels),
            valueFormatter: (ms) => formatTime(ms),
            axisLabelWidth: X_LABEL_WIDTH,
          },
          y: { valueFormatter: (v) => withUnit(entry, v) },
        },
      }));
    } else {
      entry.chart.updateOptions(options);
    }
  }

  function trim(entry) {
    const oldest = serverNow() - windowMs;
    let drop = 0;
    while (drop < entry.points.length && entry.points[drop][0].getTime() < oldest) ++drop;
    if (drop > 0) entry.points.splice(0, drop);
    outages = outages.filter((o) => o[1] === null || o[1] >= oldest);
  }

  // A row is stale once the server is lost (3600) or its last reading is
  // older than the channel's threshold: it is greyed, and an alarm it showed
  // is no longer shown as current. A camera that the server does not list
  // (as the host's own camera-list request found) is named in its row.
  function showLast(entry) {
    const last = entry.last;
    const stale = Boolean(last) && (connectionCode === 3600 || serverNow() - last.time > staleAfter(entry));
    const state = (stale ? 'stale ' : '') + (last && last.alarm ? 'alarm' : '');
    entry.row.classList.toggle('stale', stale);
    entry.row.classList.toggle('alarm', Boolean(last && last.alarm) && !stale);
    entry.row.classList.toggle('unlisted', Boolean(entry.cameraNote));
    entry.cells.reading.textContent = last ? withUnit(entry, last.reading) : '';
    if (!entry.chart) entry.empty.textContent = entry.cameraNote || 'no reading yet';
    if (!last) {
      entry.cells.age.textContent = entry.cameraNote || 'nothing yet';
    } else if (stale) {
      entry.cells.age.textContent = 'stale since ' + formatTime(last.time) +
        (entry.cameraNote ? ' · ' + entry.cameraNote : '');
    } else {
      entry.cells.age.textContent = formatTime(last.time) + ' (' + formatAge(serverNow() - last.time) + ')';
    }
    // The badge is rebuilt only when it changes, so that the page does not
    // flicker every second.
    if (entry.badgeState === state) return;
    entry.badgeState = state;
    entry.cells.alarm.textContent = '';
    if (last && last.alarm) {
      const badge = document.createElement('span');
      badge.className = stale ? 'alarm-stale' : 'alarm-badge';
      badge.textContent = stale ? 'was ALARM' : 'ALARM';
      entry.cells.alarm.appendChild(badge);
    }
  }

  function addStatus(event) {
    const item = document.createElement('li');
    item.className = event.state;
    item.dataset.code = event.code;
    item.textContent = formatTime(event.time) + '  ' + event.code + ' ' + event.state;
    const list = byId('status-events');
    list.insertBefore(item, list.firstChild);
    const connection = byId('connection');
    setState(connection, event.code + ' ' + event.state, event.state);
    connection.dataset.code = event.code;
    connectionCode = event.code;
    const open = outages.length > 0 && outages[outages.length - 1][1] === null;
    if (event.code === 3600 && !open) outages.push([event.time, null]);
    if (event.code === 3601) {
      connectedSince = event.time;
      if (open) outages[outages.length - 1][1] = event.time;
    }
  }

  // While connected, a badge that says so only while readings come: once
  // every channel is stale (by its own threshold, and counted from the
  // connection at the earliest), it turns amber and says for how long none
  // has come.
  function showConnection() {
    if (connectionCode !== 3601 || channels.size === 0) return;
    const now = serverNow();
    let quiet = true;
    let newest = connectedSince;
    for (const entry of channels.values()) {
      const since = Math.max(entry.last ? entry.last.time : -Infinity, connectedSince);
      if (now - since <= staleAfter(entry)) quiet = false;
      if (entry.last) newest = Math.max(newest, entry.last.time);
    }
    const connection = byId('connection');
    const text = quiet ? '3601 connected, no readings for ' + Math.floor((now - newest) / 1000) + ' s'
      : '3601 connected';
    if (connection.textContent !== text) setState(connection, text, quiet ? 'quiet' : 'connected');
  }

  function showAll() {
    for (const entry of channels.values()) showLast(entry);
    showConnection();
  }

  function applySnapshot(state) {
    clockOffset = state.now - Date.now();
    windowMs = state.window_seconds * 1000;
    byId('server').textContent = state.server;
    byId('status-events').textContent = '';
    setState(byId('connection'), 'waiting', 'waiting');
    connectionCode = null;
    connectedSince = null;
    outages = [];
    state.status_events.forEach(addStatus);
    byId('zone').textContent = zoneName(state.now);
    for (const channel of state.channels) {
      const entry = channelEntry(channel.id);
      describe(entry, channel);
      entry.ulimit = channel.ulimit;
      entry.staleAfter = channel.stale_after_ms;
      entry.cameraNote = channel.camera_note;
      showLimit(entry);
      entry.points = channel.history.map((h) => [new Date(h[0]), h[1], channel.ulimit, h[2]]);
      entry.last = channel.last;
      showLast(entry);
      drawChart(entry);
    }
    showConnection();
  }

  function applyUpdate(update) {
    if (update.type === 'status') {
      addStatus(update);
      showAll();
    } else if (update.type === 'channel') {
      describe(channelEntry(update.id), update);
    } else if (update.type === 'camera_note') {
      const entry = channelEntry(update.channel);
      entry.cameraNote = update.note;
      showLast(entry);
    } else if (update.type === 'transaction' && update.well_formed) {
      const entry = channelEntry(update.channel);
      if (update.limit !== entry.limit || update.camera !== entry.cells.camera.textContent) {
        describe(entry, {
          id: update.channel, camera: update.camera, scale: entry.scale, limit: update.limit,
          limit_text: entry.limitText,
        });
      }
      entry.ulimit = update.ulimit;
      entry.staleAfter = update.stale_after_ms;
      showLimit(entry);
      entry.last = { time: update.time, reading: update.reading, alarm: update.alarm };
      entry.points.push([new Date(update.time), update.reading, update.ulimit, update.alarm]);
      trim(entry);
      showLast(entry);
      showConnection();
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
    showConnection();
    for (const entry of channels.values()) {
      showLast(entry);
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
    // [time, reading or null] for every row the chart draws from.
    chartSeries: (id) => {
      const chart = channels.has(id) ? channels.get(id).chart : null;
      const rows = [];
      for (let i = 0; chart && i < chart.numRows(); ++i) rows.push([chart.getValue(i, 0), chart.getValue(i, 1)]);
      return rows;
    },
    valueRange: (id) => (channels.has(id) && channels.get(id).chart ? channels.get(id).chart.yAxisRange() : null),
    // The time axis' range, [from, to] in ms.
    timeRange: (id) => (channels.has(id) && channels.get(id).chart ? channels.get(id).chart.xAxisRange() : null),
    staleAfter: (id) => (channels.has(id) ? staleAfter(channels.get(id)) : null),
    timeTicks: timeTicks,
    // The colour [r, g, b, a] that the chart has at time `ms`, halfway up
    // its plot: where a band is shaded, its colour.
    colourAt: (id, ms) => {
      const chart = channels.has(id) ? channels.get(id).chart : null;
      if (!chart) return null;
      const canvas = chart.hidden_;
      const area = chart.getArea();
      const ratio = canvas.width / chart.width_;
      const x = Math.round(chart.toDomXCoord(ms) * ratio);
      const y = Math.round((area.y + area.h / 2) * ratio);
      return Array.from(canvas.getContext('2d').getImageData(x, y, 1, 1).data);
    },
    formatTime: formatTime,
  };
})();
