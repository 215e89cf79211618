// The page's layout and its words, in Chromium: at a laptop's, a large monitor's, a tablet's
// and a phone's size nothing scrolls sideways and the LCD is drawn at whole pixels at every
// scale; on the two screens the board, its controls and "Keep the session" are above the fold.
// A microphone notice at 1280 x 800 scrolls nothing. A halted board leaves its final screen
// readable; a line sent on the console starts a line of its own; the toggles name their state;
// refusals and notices are in the user's words.
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, rm, utimes, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { firmware, launchBrowser, openPanel, startServer, waitFor } from './harness.mjs';

let dir;
let image;
let server;
let browser;

// A server of a copy of the image, watched, so that a test may rebuild it.
before(async () => {
  dir = await mkdtemp(path.join(tmpdir(), 'panel-layout-'));
  image = path.join(dir, 'recorder.elf');
  await copyFile(firmware, image);
  server = await startServer(['--mic', 'browser', '--watch'], '150s', 0, image);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

function open(viewport, phone = false) {
  return openPanel(browser, server.url, { viewport, hasTouch: phone, isMobile: phone });
}

// Where things are, in CSS pixels of the viewport.
function measure(page) {
  return page.evaluate(() => {
    const box = (selector) => {
      const b = document.querySelector(selector).getBoundingClientRect();
      return { left: b.left, right: b.right, top: b.top, bottom: b.bottom, width: b.width, height: b.height };
    };
    const bezel = document.getElementById('lcd-bezel');
    return {
      pageWidth: document.documentElement.scrollWidth,
      pageHeight: document.documentElement.scrollHeight,
      lcd: box('#lcd'),
      bezelHidden: bezel.scrollWidth - bezel.clientWidth,
      above: ['.board', '.lcd-tools', '.session', '.side-panel .run', '#speeds'].map((s) => [s, box(s).bottom]),
    };
  });
}

const screens = [
  { name: 'a 1280 x 800 laptop', viewport: { width: 1280, height: 800 }, fold: true, fit: 640 },
  { name: 'a 1920 x 1080 monitor', viewport: { width: 1920, height: 1080 }, fold: true, fit: 960 },
  { name: 'a 768 x 1024 tablet', viewport: { width: 768, height: 1024 }, fit: 640 },
  { name: 'a 390 x 844 phone', viewport: { width: 390, height: 844 }, phone: true, fit: 320 },
];

for (const screen of screens) {
  test(`on ${screen.name} nothing scrolls sideways and the LCD has whole pixels at every scale`, async () => {
    const page = await open(screen.viewport, screen.phone);
    const { width, height } = screen.viewport;
    const sizes = {};
    for (const scale of ['fit', '1', '2', '3']) {
      await page.selectOption('#lcd-scale', scale);
      const m = await measure(page);
      const at = `at ${scale}: ${JSON.stringify(m)}`;
      assert.ok(m.pageWidth <= width, `the page scrolls sideways ${at}`);
      assert.ok(m.lcd.left >= 0 && m.lcd.right <= width, `the LCD is cut off ${at}`);
      assert.ok(m.bezelHidden <= 0, `part of the LCD is hidden ${at}`);
      assert.equal(m.lcd.width % 320, 0, `not whole pixels ${at}`);
      assert.equal(m.lcd.height, (m.lcd.width * 3) / 4, at);
      if (screen.fold) {
        assert.ok(m.pageHeight <= height, `the page scrolls down ${at}`);
        for (const [what, bottom] of m.above) assert.ok(bottom <= height, `${what} is below the fold ${at}`);
      }
      sizes[scale] = m.lcd.width;
    }
    // "fit" is the largest whole scale there is room for; a larger one is drawn at "fit".
    assert.equal(sizes.fit, screen.fit);
    for (const scale of ['1', '2', '3']) assert.equal(sizes[scale], Math.min(320 * scale, sizes.fit));
    await page.context().close();
  });
}

test('on a 1280 x 800 laptop a microphone notice fits: nothing scrolls and the LCD is still seen', async () => {
  const page = await open({ width: 1280, height: 800 });
  await waitFor('the main menu', () => page.evaluate(() => panel.readText(60, 100, 5).then((t) => t === 'Salir')));
  const fits = async (what) => {
    const m = await measure(page);
    const notice = await page.evaluate(() => {
      const n = document.getElementById('mic-notice').getBoundingClientRect();
      const lcd = document.getElementById('lcd').getBoundingClientRect();
      // The LCD's upper three quarters, where the recorder writes, are the canvas itself.
      const points = [[0.02, 0.02], [0.98, 0.02], [0.5, 0.5], [0.02, 0.75], [0.98, 0.75]];
      const hidden = points.filter(
        ([x, y]) => document.elementFromPoint(lcd.left + x * lcd.width, lcd.top + y * lcd.height)?.id !== 'lcd',
      );
      return { top: n.top, bottom: n.bottom, hidden };
    });
    const at = `${what}: ${JSON.stringify({ m, notice })}`;
    assert.ok(m.pageHeight <= 800 && m.pageWidth <= 1280, `the page scrolls ${at}`);
    for (const [part, bottom] of m.above) assert.ok(bottom <= 800, `${part} is below the fold ${at}`);
    assert.ok(notice.top >= 0 && notice.bottom <= 800, `the notice is out of sight ${at}`);
    assert.deepEqual(notice.hidden, [], at);
  };
  await page.click('[data-key="1"]');
  await page.waitForSelector('#mic-notice:has-text("sends it no sound")');
  await fits('while recording');
  await page.click('[data-key="3"]');
  await page.waitForSelector('#mic-notice:has-text("was taken with nothing sent to the microphone")');
  await fits('after the recording');
  await page.click('#mic-notice button');
  await page.waitForSelector('#mic-notice', { state: 'hidden' });
  await page.context().close();
});

test('a halted board says so beside the LCD, neutrally, and leaves the final screen readable', async () => {
  const page = await open({ width: 1280, height: 800 });
  await waitFor('the main menu', () => page.evaluate(() => panel.readText(60, 100, 5).then((t) => t === 'Salir')));
  await page.click('[data-key="0"]');
  await page.waitForSelector('#halted:not([hidden])');
  assert.match(await page.textContent('#halted'), /The firmware stopped.*halted in main/s);
  assert.equal(await page.getAttribute('#halted', 'role'), 'status');
  const covered = await page.evaluate(() => {
    const lcd = document.getElementById('lcd').getBoundingClientRect();
    const note = document.getElementById('halted').getBoundingClientRect();
    const overlaps = note.left < lcd.right && note.right > lcd.left && note.top < lcd.bottom && note.bottom > lcd.top;
    // Whatever lies on the LCD's corners and middle is the canvas itself.
    const points = [[0.02, 0.02], [0.98, 0.02], [0.5, 0.5], [0.02, 0.98], [0.98, 0.98]];
    const hidden = points.filter(
      ([x, y]) => document.elementFromPoint(lcd.left + x * lcd.width, lcd.top + y * lcd.height)?.id !== 'lcd',
    );
    return { overlaps, hidden };
  });
  assert.deepEqual(covered, { overlaps: false, hidden: [] });
  await page.click('#halt-reset');
  await page.waitForSelector('#halted', { state: 'hidden' });
  await page.context().close();
});

test('a line sent on the console starts a line of its own', async () => {
  const page = await open({ width: 1280, height: 800 });
  await waitFor('the banner', () => page.evaluate(() => /Tirvanel$/.test(panel.console)));
  await page.fill('#console-line', 'hola');
  await page.press('#console-line', 'Enter');
  const lines = await page.evaluate(() => document.getElementById('console-out').innerText.split('\n'));
  assert.ok(lines.includes('→ hola'), JSON.stringify(lines));
  assert.ok(lines.some((line) => /Tirvanel$/.test(line)), JSON.stringify(lines));
  await page.context().close();
});

test('every toggle names its state the same way, and a click turns it', async () => {
  const page = await open({ width: 1280, height: 800 });
  const toggles = ['#sound', '#mic', '#sound-capture', '#record'];
  const states = () =>
    page.evaluate((ids) => ids.map((id) => {
      const b = document.querySelector(id);
      return [b.textContent, b.getAttribute('aria-pressed')];
    }), toggles);
  const before = await states();
  for (const [text, pressed] of before) {
    assert.match(text, /^[A-Z][a-z ]+: (on|off)$/);
    assert.equal(text.endsWith(': on'), pressed === 'true', text);
  }
  assert.deepEqual(before.map(([text]) => text), ['Sound: on', 'Microphone: off', 'Download sound: off', 'Record as scenario: off']);
  await page.click('#sound');
  await page.click('#mic');
  await page.waitForSelector('#mic[aria-pressed="true"]');
  assert.deepEqual((await states()).slice(0, 2), [['Sound: off', 'false'], ['Microphone: on', 'true']]);
  await page.click('#mic');
  await page.context().close();
});

test('a refused file, a rebuilt image and a lost server are told in the user’s words', async () => {
  const page = await open({ width: 1280, height: 800 });
  await page.setInputFiles('#image-file', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hola\n') });
  await page.waitForSelector('#image-error:not([hidden])');
  const refusal = await page.textContent('#image-error');
  assert.match(refusal, /^notes\.txt: .*not an ELF file/);
  assert.doesNotMatch(refusal, /offset|truncated/);

  // A rebuild, as serve --watch sees it: the file written anew, later on the clock.
  const later = new Date(Date.now() + 60000);
  await copyFile(firmware, image);
  await utimes(image, later, later);
  await page.waitForSelector('#image-notice:not([hidden])', { timeout: 15000 });
  assert.match(await page.textContent('#image-notice'), /^recorder\.elf changed on disk: booted the new image \(built \d{4}-/);
  assert.equal(await page.isVisible('#image-error'), false);

  await server.stop();
  await page.waitForSelector('#disconnected:not([hidden])');
  const said = await page.textContent('#connection');
  assert.match(said, /^disconnected/);
  assert.doesNotMatch(said, /\d/, 'no close code');
  await page.context().close();
  server = null;
});
