// "Save panel as PNG": the board's face drawn into a picture of its own: the LCD at twice
// its size, the keypad and push buttons (pressed ones darker), the two LEDs and the
// seven-segment display with its byte, and the virtual time.

import { SEGMENTS } from './indicators.js';

const KEY = { w: 52, h: 44, gap: 8 };

export function drawPanel({ lcd, keys, buttons, state }) {
  const canvas = document.createElement('canvas');
  canvas.width = 24 + 640 + 24 + 4 * KEY.w + 3 * KEY.gap + 24;
  canvas.height = 24 + 480 + 40;
  const g = canvas.getContext('2d');
  g.fillStyle = '#1f4a35';
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.fillStyle = '#111';
  g.fillRect(16, 16, 656, 496);
  g.imageSmoothingEnabled = false;
  g.drawImage(lcd, 24, 24, 640, 480);

  const left = 24 + 640 + 24;
  g.font = '600 18px monospace';
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  keys.forEach(({ label, down }, i) => {
    const x = left + (i % 4) * (KEY.w + KEY.gap);
    const y = 24 + Math.floor(i / 4) * (KEY.h + KEY.gap);
    button(g, x, y, KEY.w, KEY.h, label, down);
  });
  buttons.forEach(({ label, down }, i) => {
    button(g, left + i * (2 * KEY.w + KEY.gap), 24 + 4 * (KEY.h + KEY.gap) + 8, 2 * KEY.w, 36, label, down);
  });

  const row = 24 + 4 * (KEY.h + KEY.gap) + 70;
  [state?.leds?.left, state?.leds?.right].forEach((lit, i) => {
    g.beginPath();
    g.arc(left + 16 + i * 40, row + 14, 11, 0, 2 * Math.PI);
    g.fillStyle = lit ? '#ff3b30' : '#4b1d1d';
    g.fill();
    g.strokeStyle = '#222';
    g.lineWidth = 2;
    g.stroke();
  });

  const segs = state?.segs ?? 0;
  const sx = left, sy = row + 40;
  g.fillStyle = '#140606';
  g.fillRect(sx, sy, 64, 104);
  SEGMENTS.forEach((points, bit) => {
    const path = new Path2D('M' + points.split(' ').map((p) => {
      const [x, y] = p.split(',').map(Number);
      return `${sx + 2 + x},${sy + 2 + y}`;
    }).join(' L') + ' Z');
    g.fillStyle = (segs >> bit) & 1 ? '#ff4d3a' : '#3a1010';
    g.fill(path);
  });
  g.beginPath();
  g.arc(sx + 2 + 55, sy + 2 + 94, 3.5, 0, 2 * Math.PI);
  g.fillStyle = (segs >> 7) & 1 ? '#ff4d3a' : '#3a1010';
  g.fill();
  g.fillStyle = '#ffe3dc';
  g.textAlign = 'left';
  g.fillText('0x' + segs.toString(16).padStart(2, '0'), sx + 80, sy + 52);

  g.fillStyle = '#e8efe9';
  g.font = '14px monospace';
  g.fillText(`S3CEV40 virtual board · ${state ? state.time.toFixed(3) : '–'} s`, 24, 24 + 480 + 20);
  return canvas;
}

function button(g, x, y, w, h, label, down) {
  g.fillStyle = down ? '#b9bdb4' : '#e9e9e4';
  g.strokeStyle = '#8c9088';
  g.lineWidth = 1;
  g.beginPath();
  g.roundRect(x, y, w, h, 6);
  g.fill();
  g.stroke();
  g.fillStyle = '#1b1f23';
  g.fillText(label, x + w / 2, y + h / 2);
}
