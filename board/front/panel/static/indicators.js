// The two LEDs and the seven-segment display. The display shows the byte last written to it,
// in hexadecimal, and as segments: bit 0 is segment a (top), then b, c, d, e, f, g (middle)
// clockwise from the top, bit 7 the decimal point; a bit at 1 lights its segment.

export const SEGMENTS = [
  // a..g in a 60 x 100 box; the decimal point follows
  '10,8 14,4 42,4 46,8 42,12 14,12', // a
  '48,10 52,14 52,44 48,48 44,44 44,14', // b
  '48,52 52,56 52,86 48,90 44,86 44,56', // c
  '10,92 14,88 42,88 46,92 42,96 14,96', // d
  '8,52 12,56 12,86 8,90 4,86 4,56', // e
  '8,10 12,14 12,44 8,48 4,44 4,14', // f
  '10,50 14,46 42,46 46,50 42,54 14,54', // g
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
    dot.setAttribute('cx', '55');
    dot.setAttribute('cy', '94');
    dot.setAttribute('r', '3.5');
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
