// The debug views in Chromium at 1280×800: the CPU's registers (and the banked ones on
// demand), memory by address or symbol with device registers named, and the disassembly
// around the pc with the image's symbols. They refresh while open and ask nothing while
// closed; a paused board shows the same state at every refresh. Nothing scrolls sideways
// with all three open.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchBrowser, openPanel, startServer, waitFor } from './harness.mjs';

let server;
let browser;
let page;

const panel = (fn, arg) => page.evaluate(fn, arg);
const refreshes = (view) => panel((v) => window.panel.debugViews[v].refreshes, view);

before(async () => {
  server = await startServer(['--mic', 'silence'], '150s');
  browser = await launchBrowser();
  page = await openPanel(browser, server.url, { viewport: { width: 1280, height: 800 } });
  // The recorder shows its menu: past the boot.
  await waitFor('the menu', () => panel(() => (window.panel.state?.time ?? 0) > 1));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function open(id) {
  await page.click(`#${id} > summary`);
  assert.equal(await page.$eval(`#${id}`, (d) => d.open), true);
}

test('the CPU view shows r0–r15 and the CPSR, and every mode’s banked registers on demand', async () => {
  await open('cpu-view');
  await waitFor('the registers', () => panel(() => document.querySelectorAll('#cpu-registers .reg').length === 17));
  const cells = await page.$$eval('#cpu-registers .reg', (regs) => regs.map((r) => r.textContent));
  assert.match(cells[15], /^pc0x0c1[0-9a-f]{5}$/);
  assert.match(cells[16], /^cpsr0x[0-9a-f]{8} [nN][zZ][cC][vV] (supervisor|IRQ)/);
  assert.match(await page.textContent('#cpu-where'), /^pc in \S+/);
  assert.equal(await page.$$eval('#cpu-banks .bank', (b) => b.length), 0);

  await page.check('#cpu-banked');
  await waitFor('the banks', () => panel(() => document.querySelectorAll('#cpu-banks .bank').length === 6));
  const irq = await page.$$eval('#cpu-banks .bank', (b) => b.map((e) => e.textContent).find((t) => t.startsWith('IRQ')));
  assert.match(irq, /r13 0x0c7f[0-9a-f]{4}/); // the monitor's IRQ stack near the top of SDRAM
  assert.match(irq, /spsr 0x[0-9a-f]{8}/);
  const fiq = await page.$$eval('#cpu-banks .bank', (b) => b.map((e) => e.textContent).find((t) => t.startsWith('FIQ')));
  assert.match(fiq, /r8 0x[0-9a-f]{8}.*r14 0x/);
});

test('the memory view goes to a symbol or an address, names device registers and refuses what is neither', async () => {
  await open('memory-view');
  await page.fill('#memory-address', 'font');
  await page.click('#memory-form button[type=submit]');
  await waitFor('the font', () => panel(() => window.panel.debugViews.memory.last?.where === 'font'));
  const dump = await page.textContent('#memory-dump');
  const lines = dump.split('\n');
  assert.equal(lines.length, 16); // 256 bytes
  const m = await panel(() => window.panel.debugViews.memory.last);
  assert.ok(lines[0].startsWith(m.address.slice(2)), lines[0]);
  assert.match(lines[0], /^[0-9a-f]{8} {2}([0-9a-f]{2} ){15}[0-9a-f]{2} {2}.{16} {2}font@0$/);

  await page.fill('#memory-address', '0x01d00000');
  await page.click('#memory-form button[type=submit]');
  await waitFor('UART0', async () => (await page.textContent('#memory-status')).includes('UART0 registers'));
  await page.fill('#memory-address', 'no_such_symbol');
  await page.click('#memory-form button[type=submit]');
  await waitFor('the refusal', async () =>
    (await page.textContent('#memory-status')).includes('neither a hex address nor a symbol'),
  );
  assert.equal(await page.getAttribute('#memory-status', 'data-error'), 'true');
  await page.fill('#memory-address', 'font+0x10');
  await page.click('#memory-form button[type=submit]');
  await waitFor('font+0x10', () => panel(() => window.panel.debugViews.memory.last?.where === 'font+0x10'));
});

test('the disassembly marks the pc and names functions and branch targets', async () => {
  await open('disassembly-view');
  await waitFor('the listing', () => panel(() => window.panel.debugViews.disassembly.last));
  const d = await panel(() => window.panel.debugViews.disassembly.last);
  assert.equal(d.lines.length, 24);
  assert.equal(d.lines[8].address, d.pc);
  assert.ok(d.lines.every((l) => l.mnemonic && /^[0-9a-f]{8}$/.test(l.bytes)), JSON.stringify(d.lines));
  const current = await page.$$eval('#disassembly-list .insn.current', (rows) => rows.map((r) => r.dataset.address));
  assert.deepEqual(current, [d.pc]);

  await page.fill('#disassembly-address', 'main');
  await page.click('#disassembly-form button[type=submit]');
  await waitFor('main', () => panel(() => window.panel.debugViews.disassembly.last?.lines[0].label === 'main'));
  assert.equal(await page.textContent('#disassembly-list .label'), 'main:');
  const calls = await panel(() => window.panel.debugViews.disassembly.last.lines.filter((l) => l.mnemonic === 'bl'));
  assert.ok(calls.length > 0 && calls.every((l) => /^<\w+/.test(l.comment)), JSON.stringify(calls));
  await page.click('#disassembly-follow');
  await waitFor('the pc again', () => panel(() => window.panel.debugViews.disassembly.last?.lines[8].address === window.panel.debugViews.disassembly.last.pc));
});

test('open views refresh while the board runs, a paused board shows one state, closed views ask nothing', async () => {
  const before = await refreshes('cpu');
  await waitFor('refreshes', async () => (await refreshes('cpu')) >= before + 2, 5000);

  await page.click('#pause');
  await waitFor('a paused state', () => panel(() => window.panel.state?.paused));
  const seen = await refreshes('cpu');
  await waitFor('a refresh after the pause', async () => (await refreshes('cpu')) >= seen + 2, 5000);
  const first = await panel(() => window.panel.debugViews.cpu.last);
  const firstCode = await panel(() => window.panel.debugViews.disassembly.last);
  const again = await refreshes('cpu');
  await waitFor('another refresh', async () => (await refreshes('cpu')) >= again + 2, 5000);
  assert.deepEqual(await panel(() => window.panel.debugViews.cpu.last.registers), first.registers);
  assert.equal((await panel(() => window.panel.debugViews.disassembly.last)).pc, firstCode.pc);
  assert.equal(first.registers[15], firstCode.pc);

  // Nothing sideways with every view open.
  assert.ok(await panel(() => document.documentElement.scrollWidth <= window.innerWidth));

  for (const id of ['cpu-view', 'memory-view', 'disassembly-view']) await page.click(`#${id} > summary`);
  await new Promise((resolve) => setTimeout(resolve, 300)); // a reply already on its way
  const closed = await Promise.all(['cpu', 'memory', 'disassembly'].map(refreshes));
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual(await Promise.all(['cpu', 'memory', 'disassembly'].map(refreshes)), closed);
  await page.click('#pause'); // Run
});
