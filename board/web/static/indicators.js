// The two LEDs and the seven-segment display. The display shows the byte last written to it,
// in hexadecimal, and as segments: bit 0 is segment a (top), then b, c, d, e, f, g (middle)
// clockwise from the top, bit 7 the decimal point; a bit at 1 lights its segment.

const SEGMENTS = [
  // a..g, then the decimal point, in a 60 x 100 box
  '12,4 48,4 42,12 18,12',
  '50,6 56,12 52,46 46,50 42,44 46,14',
  '46,54 52,56 48,90 42,96 38,88 42,58',
  '10,96 40,96 46,92 36,88 14,88',
  '6,56 12,58 10,86 4,94 0,88 4,58',
  '10,6 16,14 12,44 8,50 4,46 6,12',
  '14,46 44,46 48,50 44,54 14,54 10,50',
];

export class Indicators {
  #leds;
  #segments = [];
  #byte;
  #value = -1;

  constructor({ leftLed, rightLed, segs, segsByte }) {
    this.#leds = [leftLed, rightLed];
    this.#byte = segsByte;
    const ns = 'http://www.w3.org/2000/svg';
    for (const points of SEGMENTS) {
      const polygon = document.createElementNS(ns, 'polygon');
      polygon.setAttribute('points', points);
      polygon.classList.add('seg');
      segs.append(polygon);
      this.#segments.push(polygon);
    }
    const dot = document.createElementNS(ns, 'circle');
    dot.setAttribute('cx', '54');
    dot.setAttribute('cy', '94');
    dot.setAttribute('r', '4');
    dot.classList.add('seg');
    segs.append(dot);
    this.#segments.push(dot);
  }

  show({ leds, segs }) {
    this.#leds[0].dataset.lit = String(leds.left);
    this.#leds[1].dataset.lit = String(leds.right);
    if (segs === this.#value) return;
    this.#value = segs;
    this.#byte.textContent = '0x' + segs.toString(16).padStart(2, '0');
    this.#segments.forEach((segment, bit) => {
      segment.dataset.lit = String(((segs >> bit) & 1) === 1);
    });
  }
}
