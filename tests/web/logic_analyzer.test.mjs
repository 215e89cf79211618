// The logic analyzer in Chromium at 1280×800: the board's traced signals over the last stretch
// of virtual time, drawn row by row; the recorder's console after a reset is on UART0's TXD line, a key held
// shows on the keypad's KEYDOWN line, a shorter span zooms in, and a closed view asks nothing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchBrowser, openPanel, startServer, waitFor } from './harness.mjs';

let server;
let browser;
let page;

const panel = (fn, arg) => page.evaluate(fn, arg);
const last = () => panel(() => window.panel.debugViews.logic.last);
const refreshes = () => panel(() => window.panel.debugViews.logic.refreshes);
const signal = (waves, name) => waves.signals.find((s) => s.name === name);

before(async () => {
  server = await startServer(['--mic', 'silence'], '150s');
  browser = await launchBrowser();
  page = await openPanel(browser, server.url, { viewport: { width: 1280, height: 800 } });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('the chosen groups are drawn over the span, the console on UART0 TXD among them', async () => {
  await page.click('#logic-view > summary');
  await waitFor('the waves', () => last());
  const first = await last();
  const names = first.signals.map((s) => s.name);
  for (const name of ['uart0.TXD', 'uart0.RXD', 'l3.L3DATA', 'leds.LEFT', 'keypad.KEYDOWN', 'cpu.IRQ', 'timers.TOUT0'])
    assert.ok(names.includes(name), `${name} in ${names}`);
  assert.equal(first.span_ns, 1e9);
  // The recorder greets on the console as it boots: a reset while the view looks shows it on
  // the TXD line, which idles high.
  await page.click('#reset');
  await waitFor('the console on TXD', async () => signal(await last(), 'uart0.TXD').changes.length > 20, 20000);
  const txd = signal(await last(), 'uart0.TXD');
  assert.ok(txd.changes.every(([t, v], i) => t >= 0 && t <= 1e9 && (v === 0 || v === 1) && (i === 0 || t >= txd.changes[i - 1][0])));
  assert.equal(txd.changes.at(-1)[1], 1);
  // One row per signal on the canvas.
  const height = await page.$eval('#logic-canvas', (c) => c.getBoundingClientRect().height);
  assert.ok(height >= 20 * first.signals.length, `${height}`);
  assert.match(await page.textContent('#logic-status'), /signals, 1 s up to \d+\.\d{3} s/);
  assert.ok(await panel(() => document.documentElement.scrollWidth <= window.innerWidth));
});

test('a key held shows on KEYDOWN; another group and a shorter span are taken at the next look', async () => {
  await waitFor('the menu', () => panel(() => (window.panel.state?.time ?? 0) > 1.5));
  await page.keyboard.down('a'); // a key the menu ignores
  await new Promise((resolve) => setTimeout(resolve, 400));
  await page.keyboard.up('a');
  await waitFor('KEYDOWN low and high again', async () => {
    const changes = signal(await last(), 'keypad.KEYDOWN').changes;
    return changes.some(([, v]) => v === 0) && changes.at(-1)?.[1] === 1;
  }, 20000);

  await page.check('#logic-groups input[value="segs"]');
  await page.selectOption('#logic-span', '10000000');
  await waitFor('the 10 ms span', async () => (await last()).span_ns === 1e7);
  const w = await last();
  assert.equal(signal(w, 'segs.SEGS').width, 8);
  assert.ok(w.signals.every((s) => s.dense || s.changes.every(([t]) => t <= 1e7)));
});

test('a closed view asks nothing more', async () => {
  await page.click('#logic-view > summary');
  await new Promise((resolve) => setTimeout(resolve, 300)); // a reply already on its way
  const closed = await refreshes();
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await refreshes(), closed);
});
