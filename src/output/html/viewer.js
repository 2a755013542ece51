// quelda's page viewer: reads the data blocks of the page, draws the waveform, the
// spectrogram with the formant dots, the pitch dots and the time axis, and answers the
// mouse, the keys and the address's #t=. Everything it shows is text or canvas pixels: the
// page's data never becomes markup.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const timing = [["start", performance.now()]];
  const mark = (what) => timing.push([what, performance.now()]);
  const meta = JSON.parse($("q-meta").textContent);
  const end = JSON.parse($("q-end").textContent);
  const sampleInfo = $("q-samples") ? JSON.parse($("q-samples").textContent) : null;
  const blocks = (kind) => Array.from(document.querySelectorAll("script.q-" + kind), (e) => e.textContent);

  // Base64 blocks into one array of bytes.
  function bytesOf(kind) {
    return bytesOfBase64(blocks(kind));
  }
  function bytesOfBase64(texts) {
    const parts = texts.map((b) => atob(b));
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      for (let i = 0; i < p.length; i++) out[at++] = p.charCodeAt(i);
    }
    return out;
  }

  const int16Of = (bytes) => new Int16Array(bytes.buffer, 0, bytes.length >> 1);

  // The frames: each line holds the carried table cells, as the table writes them, and,
  // when a stage over several frames gave the frame tracks, the tracks' cells after them.
  const trackCols = end.tracks || [];
  const cols = meta.columns.concat(trackCols);
  const lines = blocks("frames").join("").split("\n");
  lines.pop();
  const frameCount = lines.length;
  const col = (name) => cols.indexOf(name);
  // The times at once (the first cell of a line); the other values of a frame when first
  // drawn, so that a long file opens quickly.
  const times = new Float64Array(frameCount);
  for (let i = 0; i < frameCount; i++) times[i] = Number(lines[i].slice(0, lines[i].indexOf(",")));
  const f0 = new Float32Array(frameCount);
  const formantCols = cols.filter((c) => /^f\d+_hz$/.test(c) && c !== "f0_hz").map(col);
  const formants = formantCols.map(() => new Float32Array(frameCount));
  const parsed = new Uint8Array(frameCount);
  const f0Col = col("f0_hz");
  // The tracks: f0 and F1 .. F4, NaN where a track has no value (or the frame no tracks).
  const trackF0Col = col("track_f0_hz");
  const trackFormantCols = trackCols.filter((c) => /^track_f[1-9]_hz$/.test(c)).map(col);
  const trackF0 = new Float32Array(trackF0Col >= 0 ? frameCount : 0);
  const trackFormants = trackFormantCols.map(() => new Float32Array(frameCount));
  const number = (cell) => (cell === undefined || cell === "" ? NaN : Number(cell));
  function parse(i) {
    if (parsed[i]) return;
    const cells = lines[i].split(",");
    f0[i] = number(cells[f0Col]);
    formantCols.forEach((c, k) => { formants[k][i] = Number(cells[c]); });
    if (trackF0Col >= 0) trackF0[i] = number(cells[trackF0Col]);
    trackFormantCols.forEach((c, k) => { trackFormants[k][i] = number(cells[c]); });
    parsed[i] = 1;
  }
  mark("frames");
  const fs = meta.fs;
  const sampleCount = meta.sample_count >= 0 ? meta.sample_count : frameCount * meta.L;
  const duration = Math.max(sampleCount / fs, frameCount > 0 ? times[frameCount - 1] : 0, 1 / fs);
  const extremes = int16Of(bytesOf("wave")); // min, max per frame
  // The samples as they are, or a long page's Ogg Vorbis streams, one a stretch of
  // audio_stretch samples, decoded when played.
  const vorbis = sampleInfo && sampleInfo.audio_coding === "vorbis" ? blocks("vorbis") : null;
  const audio = sampleInfo && sampleInfo.audio && !vorbis ? int16Of(bytesOf("audio")) : null;

  mark("samples");
  // Levels of detail of the waveform: level k holds the extremes of 2^k frames.
  const levels = [extremes];
  while (levels[levels.length - 1].length > 4) {
    const a = levels[levels.length - 1];
    const b = new Int16Array(Math.ceil(a.length / 4) * 2);
    for (let i = 0; i < b.length / 2; i++) {
      const j = 4 * i;
      b[2 * i] = j + 2 < a.length ? Math.min(a[j], a[j + 2]) : a[j];
      b[2 * i + 1] = j + 3 < a.length ? Math.max(a[j + 1], a[j + 3]) : a[j + 1];
    }
    levels.push(b);
  }

  const state = { t0: 0, t1: duration, cursor: null, selection: null, playhead: null,
    narrow: false, logPitch: false, playing: false };
  window.quelda = { state, frameCount, duration, timing, meta };

  if (end.error !== null) {
    $("message").hidden = false;
    $("message").textContent = end.error.trim();
  } else if (frameCount === 0) {
    $("message").hidden = false;
    $("message").textContent = "no frames";
  }

  // The spectrogram: one canvas per band, a column per hop, built when first shown.
  const specCanvases = {};
  function specCanvas(band) {
    if (!sampleInfo) return null;
    if (!(band in specCanvases)) {
      const bytes = bytesOf(band);
      const rows = sampleInfo.spectrogram_rows;
      const columns = bytes.length / rows;
      if (columns < 1) return (specCanvases[band] = null);
      const tiles = [];
      const tileWidth = 4096;
      for (let c0 = 0; c0 < columns; c0 += tileWidth) {
        const w = Math.min(tileWidth, columns - c0);
        const canvas = document.createElement("canvas");
        canvas.width = w;
        canvas.height = rows;
        const context = canvas.getContext("2d");
        const image = context.createImageData(w, rows);
        // A pixel as one little-endian word: opaque grey, loud dark.
        const pixels = new Uint32Array(image.data.buffer);
        for (let c = 0; c < w; c++) {
          let at = (c0 + c) * rows;
          for (let r = rows - 1; r >= 0; r--) {
            const v = 255 - bytes[at++];
            pixels[r * w + c] = 0xff000000 | (v << 16) | (v << 8) | v;
          }
        }
        context.putImageData(image, 0, 0);
        tiles.push({ c0, w, canvas });
      }
      specCanvases[band] = { tiles, columns, rows };
      mark(band + " band built");
    }
    return specCanvases[band];
  }

  const canvases = ["overview", "wave", "sonogram", "pitch", "tiers", "axis"].map($);
  const [overview, wave, sonogram, pitch, tiers, axis] = canvases;
  const tierHeight = 22;
  if (meta.tiers.length > 0) {
    tiers.hidden = false;
    tiers.height = tierHeight * meta.tiers.length;
  }
  const xOf = (t, canvas) => ((t - state.t0) / (state.t1 - state.t0)) * canvas.width;
  const tOf = (x, canvas) => state.t0 + (x / canvas.width) * (state.t1 - state.t0);

  function firstFrameAtOrAfter(t) {
    let lo = 0, hi = frameCount;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (times[mid] < t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  // The frame whose time is nearest t; the earlier of two as near.
  function nearestFrame(t) {
    const i = firstFrameAtOrAfter(t);
    if (i === 0) return 0;
    if (i === frameCount) return frameCount - 1;
    return t - times[i - 1] <= times[i] - t ? i - 1 : i;
  }

  function drawWaveform(canvas, t0, t1) {
    const g = canvas.getContext("2d");
    const h = canvas.height, mid = h / 2, scale = (h / 2 - 2) / Math.max(meta.peak, 1);
    g.fillStyle = "#246";
    const samplesPerPixel = ((t1 - t0) * fs) / canvas.width;
    for (let x = 0; x < canvas.width; x++) {
      const a = t0 + (x / canvas.width) * (t1 - t0), b = a + (t1 - t0) / canvas.width;
      let lo = Infinity, hi = -Infinity;
      if (audio && samplesPerPixel < meta.L) {
        const s0 = Math.max(0, Math.floor(a * fs)), s1 = Math.min(audio.length, Math.max(s0 + 1, Math.ceil(b * fs)));
        for (let s = s0; s < s1; s++) { lo = Math.min(lo, audio[s]); hi = Math.max(hi, audio[s]); }
      } else {
        const framesPerPixel = samplesPerPixel / meta.L;
        let k = 0;
        while (k + 1 < levels.length && 2 ** (k + 1) <= framesPerPixel) k++;
        const level = levels[k], span = meta.L * 2 ** k;
        const i0 = Math.floor((a * fs) / span), i1 = Math.max(i0 + 1, Math.ceil((b * fs) / span));
        for (let i = i0; i < i1 && 2 * i + 1 < level.length; i++) {
          lo = Math.min(lo, level[2 * i]); hi = Math.max(hi, level[2 * i + 1]);
        }
      }
      if (lo <= hi) g.fillRect(x, mid - hi * scale, 1, Math.max(1, (hi - lo) * scale));
    }
  }

  function pitchY(f) {
    const h = pitch.height, lo = meta.min_pitch * 0.9, hi = meta.max_pitch * 1.1;
    const u = state.logPitch ? Math.log(f / lo) / Math.log(hi / lo) : (f - lo) / (hi - lo);
    return h - u * h;
  }

  // The frames in view, every step-th when there are more frames than pixels.
  function framesInView(canvas, each) {
    const i0 = firstFrameAtOrAfter(state.t0), i1 = firstFrameAtOrAfter(state.t1);
    const step = Math.max(1, Math.floor((i1 - i0) / canvas.width));
    for (let i = i0; i < i1; i += step) each(i);
  }

  // A track as a line through the frames in view, broken where it has no value.
  function drawTrack(canvas, values, yOf, colour) {
    const g = canvas.getContext("2d");
    g.strokeStyle = colour;
    g.lineWidth = 2;
    g.beginPath();
    let open = false;
    framesInView(canvas, (i) => {
      parse(i);
      const v = values[i];
      if (!(v > 0)) { open = false; return; }
      const x = xOf(times[i], canvas), y = yOf(v);
      if (open) g.lineTo(x, y); else g.moveTo(x, y);
      open = true;
    });
    g.stroke();
  }

  function drawMarks(canvas) {
    const g = canvas.getContext("2d");
    if (state.selection) {
      const [a, b] = state.selection;
      g.fillStyle = "rgba(80, 140, 255, 0.25)";
      g.fillRect(xOf(a, canvas), 0, xOf(b, canvas) - xOf(a, canvas), canvas.height);
    }
    const line = (t, colour) => {
      if (t === null) return;
      g.fillStyle = colour;
      g.fillRect(Math.round(xOf(t, canvas)), 0, 1, canvas.height);
    };
    line(state.cursor, "#c00");
    line(state.playhead, "#080");
  }

  function fit() {
    for (const c of canvases) {
      const w = Math.max(100, Math.round(c.clientWidth * (window.devicePixelRatio || 1)));
      if (c.width !== w) c.width = w;
    }
  }

  function draw() {
    fit();
    for (const c of canvases) c.getContext("2d").clearRect(0, 0, c.width, c.height);
    // The overview: the whole file, the view as a frame.
    drawWaveform(overview, 0, duration);
    const og = overview.getContext("2d");
    og.strokeStyle = "#c60";
    og.strokeRect((state.t0 / duration) * overview.width + 0.5, 0.5,
      ((state.t1 - state.t0) / duration) * overview.width, overview.height - 1);
    drawWaveform(wave, state.t0, state.t1);
    const band = specCanvas(state.narrow ? "narrow" : "wide");
    const sg = sonogram.getContext("2d");
    if (band) {
      const hop = sampleInfo.spectrogram_hop / fs;
      for (const tile of band.tiles) {
        const a = tile.c0 * hop, b = (tile.c0 + tile.w) * hop;
        if (b < state.t0 || a > state.t1) continue;
        sg.drawImage(tile.canvas, 0, 0, tile.w, band.rows, xOf(a, sonogram), 0, xOf(b, sonogram) - xOf(a, sonogram), sonogram.height);
      }
    }
    // The formant entries above 90 Hz as dots over the spectrogram; the pitch of voiced frames.
    sg.fillStyle = "#d22";
    const pg = pitch.getContext("2d");
    pg.fillStyle = "#06c";
    framesInView(sonogram, (i) => {
      parse(i);
      const x = xOf(times[i], sonogram);
      for (const f of formants) {
        if (f[i] > 90) sg.fillRect(x - 1, sonogram.height * (1 - f[i] / (fs / 2)) - 1, 2, 2);
      }
      if (f0[i] > 0) pg.fillRect(x - 1, pitchY(f0[i]) - 1, 3, 3);
    });
    // The tracks as lines: F1 .. F4 over the spectrogram, f0 over it and over the pitch.
    const specY = (f) => sonogram.height * (1 - f / (fs / 2));
    for (const values of trackFormants) drawTrack(sonogram, values, specY, "#0bf");
    if (trackF0Col >= 0) {
      drawTrack(sonogram, trackF0, specY, "#fb0");
      drawTrack(pitch, trackF0, pitchY, "#e70");
    }
    pg.fillStyle = "#777";
    pg.font = "11px sans-serif";
    for (const f of [50, 100, 150, 200, 300, 400, 500]) {
      if (f >= meta.min_pitch && f <= meta.max_pitch) pg.fillText(f + " Hz", 2, pitchY(f) + 4);
    }
    sg.fillStyle = "#b50";
    sg.font = "11px sans-serif";
    for (let k = 1; k < fs / 2000; k++) sg.fillText(k + " kHz", 2, sonogram.height * (1 - (1000 * k) / (fs / 2)) + 4);
    // The tiers of a TextGrid: each interval's bounds and its label, as canvas text.
    const tg = tiers.getContext("2d");
    tg.font = "12px sans-serif";
    tg.textBaseline = "middle";
    meta.tiers.forEach((tier, k) => {
      const y0 = k * tierHeight, y = y0 + tierHeight / 2;
      tg.fillStyle = "#ccc";
      tg.fillRect(0, y0 + tierHeight - 1, tiers.width, 1);
      for (const [start, stop, label] of tier.items) {
        if (stop < state.t0 || start > state.t1) continue;
        const xa = xOf(start, tiers), xb = xOf(stop, tiers);
        tg.fillStyle = "#555";
        tg.fillRect(Math.round(xa), y0, 1, tierHeight);
        if (!tier.points) tg.fillRect(Math.round(xb), y0, 1, tierHeight);
        tg.save();
        tg.beginPath();
        tg.rect(tier.points ? xa : xa + 1, y0, tier.points ? 120 : Math.max(0, xb - xa - 2), tierHeight);
        tg.clip();
        tg.fillStyle = "#000";
        tg.textAlign = tier.points ? "left" : "center";
        tg.fillText(label, tier.points ? xa + 3 : (xa + xb) / 2, y);
        tg.restore();
      }
      tg.fillStyle = "#36c";
      tg.textAlign = "left";
      tg.fillText(tier.name, 2, y);
    });
    // The time axis in seconds, at steps of 1, 2 or 5 times a power of ten.
    const ag = axis.getContext("2d");
    ag.fillStyle = "#333";
    ag.font = "11px sans-serif";
    const raw = (state.t1 - state.t0) / 8;
    const p10 = 10 ** Math.floor(Math.log10(raw));
    const step = [1, 2, 5, 10].map((m) => m * p10).find((s) => s >= raw);
    const digits = Math.max(0, -Math.floor(Math.log10(step)));
    for (let t = Math.ceil(state.t0 / step) * step; t <= state.t1; t += step) {
      const x = xOf(t, axis);
      ag.fillRect(Math.round(x), 0, 1, 5);
      ag.fillText(t.toFixed(digits) + " s", x + 2, 16);
    }
    for (const c of [wave, sonogram, pitch, tiers]) drawMarks(c);
    $("view-range").textContent = state.t0.toFixed(3) + " s to " + state.t1.toFixed(3) + " s";
  }

  let drawPending = false;
  function redraw() {
    if (!drawPending) {
      drawPending = true;
      requestAnimationFrame(() => { drawPending = false; draw(); });
    }
  }

  // The readout: the frame nearest the cursor, its cells as text.
  function readout() {
    const out = $("readout");
    out.textContent = "";
    if (state.cursor === null || frameCount === 0) {
      out.textContent = "no frame";
      return;
    }
    const i = nearestFrame(state.cursor);
    const cells = lines[i].split(",");
    const head = document.createElement("span");
    head.dataset.col = "frame";
    head.textContent = "frame " + (i + 1);
    out.append(head);
    // Each value of the frame, and beside it the track's value of the same measure.
    const item = (k, text) => {
      const span = document.createElement("span");
      const value = cells[k] === undefined ? "" : cells[k];
      span.dataset.col = cols[k];
      span.dataset.value = value;
      span.textContent = text + (value === "" ? "-" : value);
      out.append(span);
    };
    meta.columns.forEach((name, k) => {
      item(k, "  " + name + " ");
      const track = col("track_" + name);
      if (track >= 0) item(track, " (track ");
      if (track >= 0) out.lastChild.textContent += ")";
    });
  }

  function setView(t0, t1) {
    const minimum = Math.min(duration, 20 / fs * 10);
    let w = Math.min(Math.max(t1 - t0, minimum), duration);
    t0 = Math.max(0, Math.min(t0, duration - w));
    state.t0 = t0;
    state.t1 = t0 + w;
    redraw();
  }
  function zoom(factor, about) {
    const t = about === null ? (state.t0 + state.t1) / 2 : about;
    setView(t - (t - state.t0) / factor, t + (state.t1 - t) / factor);
  }
  function setCursor(t) {
    state.cursor = Math.max(0, Math.min(duration, t));
    const w = state.t1 - state.t0;
    if (state.cursor < state.t0 || state.cursor > state.t1) setView(state.cursor - w / 2, state.cursor + w / 2);
    readout();
    writeAddress();
    redraw();
  }

  // The address says the cursor or the selection, so that the place can be shared.
  function writeAddress() {
    const [a, b] = state.selection || [];
    const hash = state.selection ? "#t=" + a.toFixed(6) + "," + b.toFixed(6)
      : state.cursor !== null ? "#t=" + state.cursor.toFixed(6) : "";
    // The address without its fragment: a page inline in a notebook (about:srcdoc) has no
    // path to go back to.
    if (location.hash === hash) return;
    try {
      history.replaceState(null, "", hash || location.href.split("#")[0]);
    } catch (e) {
      // An address that cannot be rewritten keeps the one it has.
    }
  }

  function fromAddress() {
    const m = /^#t=([0-9.]+)(?:,([0-9.]+))?$/.exec(location.hash);
    if (!m) return;
    const a = Number(m[1]);
    if (m[2] !== undefined) {
      const b = Number(m[2]);
      state.selection = [Math.min(a, b), Math.max(a, b)];
      const pad = (state.selection[1] - state.selection[0]) * 0.1;
      setView(state.selection[0] - pad, state.selection[1] + pad);
      setCursor(state.selection[0]);
    } else {
      setCursor(a);
    }
  }

  // Playback by Web Audio of the selection, else of the visible stretch: the samples as one
  // buffer, or a long page's stretches each decoded as its turn comes near and started at
  // its own time, so that an hour's audio is never decoded whole.
  let player = null;
  const audioLength = audio ? audio.length : vorbis ? Math.min(sampleCount, vorbis.length * sampleInfo.audio_stretch) : 0;
  function stop() {
    if (player) {
      player.stopped = true;
      for (const source of player.sources) { source.onended = null; source.stop(); }
    }
    player = null;
    state.playing = false;
    state.playhead = null;
    redraw();
  }
  const decodedStretches = new Map(); // the last few stretches decoded
  function decodedStretch(context, k) {
    if (!decodedStretches.has(k)) {
      if (decodedStretches.size >= 3) decodedStretches.delete(decodedStretches.keys().next().value);
      decodedStretches.set(k, context.decodeAudioData(bytesOfBase64([vorbis[k]]).buffer));
    }
    return decodedStretches.get(k);
  }
  function play() {
    if (player) { stop(); return; }
    if (audioLength === 0) return;
    const [a, b] = state.selection || [state.t0, state.t1];
    const s0 = Math.max(0, Math.floor(a * fs)), s1 = Math.min(audioLength, Math.ceil(b * fs));
    if (s1 <= s0) return;
    const context = play.context || (play.context = new AudioContext());
    const me = { sources: [], stopped: false, startedAt: context.currentTime };
    player = me;
    state.playing = true;
    const schedule = (buffer, from, count, when) => {
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      source.start(when, from / fs, count / fs);
      me.sources.push(source);
      return source;
    };
    if (audio) {
      const buffer = context.createBuffer(1, s1 - s0, fs);
      const data = buffer.getChannelData(0);
      for (let i = s0; i < s1; i++) data[i - s0] = audio[i] / 32768;
      me.startedAt = context.currentTime;
      schedule(buffer, 0, s1 - s0, me.startedAt).onended = stop;
    } else {
      (async () => {
        const n = sampleInfo.audio_stretch;
        for (let k = Math.floor(s0 / n); k * n < s1; k++) {
          const buffer = await decodedStretch(context, k);
          if (me.stopped) return;
          const from = Math.max(s0, k * n), to = Math.min(s1, (k + 1) * n);
          if (k * n <= s0) me.startedAt = context.currentTime + 0.05;
          const source = schedule(buffer, from - k * n, to - from, me.startedAt + (from - s0) / fs);
          if (to === s1) { source.onended = stop; return; }
          // The next stretch is decoded once this one plays.
          while (!me.stopped && context.currentTime < me.startedAt + (from - s0) / fs) {
            await new Promise((r) => setTimeout(r, 100));
          }
        }
      })().catch((e) => { console.error(e); stop(); });
    }
    const move = () => {
      if (player !== me) return;
      state.playhead = s0 / fs + Math.max(0, context.currentTime - me.startedAt);
      draw();
      requestAnimationFrame(move);
    };
    requestAnimationFrame(move);
  }
  if (audioLength === 0) {
    $("play").disabled = true;
    $("play").title = "this page carries no samples";
  }

  // The mouse: a click puts the cursor, a drag selects, the wheel zooms (Shift: scrolls).
  for (const c of [wave, sonogram, pitch, tiers, axis]) {
    let down = null;
    const timeAt = (e) => tOf((e.offsetX / c.clientWidth) * c.width, c);
    c.addEventListener("mousedown", (e) => { down = timeAt(e); e.preventDefault(); });
    c.addEventListener("mousemove", (e) => {
      if (down === null) return;
      const t = timeAt(e);
      if (Math.abs(xOf(t, c) - xOf(down, c)) >= 3) { state.selection = [Math.min(down, t), Math.max(down, t)]; redraw(); }
    });
    c.addEventListener("mouseup", (e) => {
      if (down === null) return;
      const t = timeAt(e);
      if (Math.abs(xOf(t, c) - xOf(down, c)) < 3) setCursor(t);
      else { state.selection = [Math.min(down, t), Math.max(down, t)]; setCursor(state.selection[0]); }
      down = null;
    });
    c.addEventListener("wheel", (e) => {
      e.preventDefault();
      const w = state.t1 - state.t0;
      if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
        const d = (e.shiftKey ? e.deltaY : e.deltaX) > 0 ? 0.1 : -0.1;
        setView(state.t0 + d * w, state.t1 + d * w);
      } else {
        zoom(e.deltaY < 0 ? 1.25 : 0.8, timeAt(e));
      }
    }, { passive: false });
  }
  overview.addEventListener("mousedown", (e) => {
    const t = (e.offsetX / overview.clientWidth) * duration, w = state.t1 - state.t0;
    setView(t - w / 2, t + w / 2);
  });

  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const w = state.t1 - state.t0;
    const cursorFrame = () => (state.cursor === null ? -1 : nearestFrame(state.cursor));
    const toFrame = (i) => { if (frameCount > 0) setCursor(times[Math.max(0, Math.min(frameCount - 1, i))]); };
    switch (e.key) {
      case "ArrowRight": state.cursor === null ? toFrame(firstFrameAtOrAfter(state.t0)) : toFrame(cursorFrame() + (e.shiftKey ? 10 : 1)); break;
      case "ArrowLeft": state.cursor === null ? toFrame(firstFrameAtOrAfter(state.t0)) : toFrame(cursorFrame() - (e.shiftKey ? 10 : 1)); break;
      case "+": case "=": zoom(2, state.cursor); break;
      case "-": case "_": zoom(0.5, state.cursor); break;
      case "PageDown": setView(state.t0 + w / 2, state.t1 + w / 2); break;
      case "PageUp": setView(state.t0 - w / 2, state.t1 - w / 2); break;
      case "a": setView(0, duration); break;
      case "s": if (state.selection) setView(...state.selection); break;
      case " ": play(); break;
      case "n": $("narrow").checked = !$("narrow").checked; state.narrow = $("narrow").checked; redraw(); break;
      case "l": $("log-pitch").checked = !$("log-pitch").checked; state.logPitch = $("log-pitch").checked; redraw(); break;
      case "Escape": state.selection = null; writeAddress(); redraw(); break;
      default: return;
    }
    e.preventDefault();
  });
  $("play").addEventListener("click", play);
  $("narrow").addEventListener("change", (e) => { state.narrow = e.target.checked; redraw(); });
  $("log-pitch").addEventListener("change", (e) => { state.logPitch = e.target.checked; redraw(); });
  window.addEventListener("resize", redraw);
  window.addEventListener("hashchange", fromAddress);

  mark("set up");
  fromAddress();
  readout();
  draw();
  mark("drawn");
  document.body.dataset.ready = "true";
})();
