// The logic analyzer: the board's traced signals (those a VCD dump holds) over the last stretch
// of virtual time, one row each. While it is open it asks every half second for the chosen
// groups over the chosen span (the zoom); the server records only while a page looks, and is
// told when the view closes. A signal too busy to draw at this zoom shows as a hatched band.

import { element, whileOpen } from './debug_views.js';

const ROW = 20;
const LABEL = 120;

export class LogicAnalyzerView {
  #parts;
  #request;
  #send;
  last = null;
  refreshes = 0; // replies shown, for scripts

  constructor(parts, request, send) {
    this.#parts = parts;
    this.#request = request;
    this.#send = send;
    this.refresh = whileOpen(parts.details, () => this.#refresh());
    parts.details.addEventListener('toggle', () => {
      if (!parts.details.open) this.#send({ type: 'waves', id: 0, close: true });
    });
    parts.groups.addEventListener('change', () => this.refresh());
    parts.span.addEventListener('change', () => this.refresh());
  }

  #chosen() {
    return [...this.#parts.groups.querySelectorAll('input:checked')].map((box) => box.value);
  }

  async #refresh() {
    let w;
    try {
      w = await this.#request({ type: 'waves', signals: this.#chosen(), span_ns: Number(this.#parts.span.value) });
    } catch (error) {
      this.#parts.status.textContent = error.message;
      this.#parts.status.dataset.error = 'true';
      return;
    }
    this.last = w;
    this.refreshes++;
    const end = w.end_ns / 1e9;
    this.#parts.status.textContent = `${w.signals.length} signals, ${spanText(w.span_ns)} up to ${end.toFixed(3)} s`;
    this.#parts.status.dataset.error = 'false';
    draw(this.#parts.canvas, w);
  }
}

function spanText(ns) {
  if (ns >= 1e9) return `${ns / 1e9} s`;
  if (ns >= 1e6) return `${ns / 1e6} ms`;
  return `${ns / 1e3} µs`;
}

function draw(canvas, w) {
  const width = Math.max(LABEL + 100, canvas.parentElement.clientWidth);
  const height = Math.max(ROW, w.signals.length * ROW + 4);
  const scale = window.devicePixelRatio || 1;
  canvas.width = width * scale;
  canvas.height = height * scale;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  const g = canvas.getContext('2d');
  g.scale(scale, scale);
  g.clearRect(0, 0, width, height);
  g.font = '11px ui-monospace, monospace';
  g.textBaseline = 'middle';
  const x = (t) => LABEL + ((width - LABEL - 4) * t) / w.span_ns;
  w.signals.forEach((s, row) => {
    const top = row * ROW + 3;
    const bottom = top + ROW - 6;
    g.fillStyle = '#555';
    g.fillText(s.name, 2, top + (ROW - 6) / 2, LABEL - 6);
    g.strokeStyle = '#1d5fb8';
    if (s.dense) {
      g.fillStyle = 'rgba(29, 95, 184, 0.25)';
      g.fillRect(x(0), top, x(w.span_ns) - x(0), bottom - top);
      return;
    }
    const steps = [[0, s.value], ...s.changes];
    steps.push([w.span_ns, steps[steps.length - 1][1]]);
    if (s.width === 1) drawBit(g, steps, x, top, bottom);
    else drawBus(g, steps, x, top, bottom);
  });
}

function drawBit(g, steps, x, top, bottom) {
  const level = (v) => (v ? top : bottom);
  g.beginPath();
  g.moveTo(x(steps[0][0]), level(steps[0][1]));
  for (let i = 1; i < steps.length; i++) {
    g.lineTo(x(steps[i][0]), level(steps[i - 1][1]));
    g.lineTo(x(steps[i][0]), level(steps[i][1]));
  }
  g.stroke();
}

function drawBus(g, steps, x, top, bottom) {
  const middle = (top + bottom) / 2;
  for (let i = 0; i + 1 < steps.length; i++) {
    const a = x(steps[i][0]);
    const b = x(steps[i + 1][0]);
    g.strokeRect(a, top, Math.max(1, b - a), bottom - top);
    const text = steps[i][1].toString(16).padStart(2, '0');
    if (b - a > 18) {
      g.fillStyle = '#1d5fb8';
      g.fillText(text, a + 3, middle, b - a - 4);
    }
  }
}

export function groupBoxes(container, groups, checked) {
  container.replaceChildren(
    ...groups.map((name) => {
      const label = element('label', 'hint');
      const box = element('input');
      box.type = 'checkbox';
      box.value = name;
      box.checked = checked.includes(name);
      label.append(box, ` ${name}`);
      return label;
    }),
  );
}
