// The front panel in a real browser: the operator records a clip from the browser's
// microphone (Chromium's fake capture device playing fixtures/voice_tone.wav), stops it with
// key 3 held, and plays it back, while the test watches the LCD and the sound that reaches
// the page.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';

import { launchBrowser, micWav, startServer, waitFor } from './harness.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer(['--mic', 'browser']);
  browser = await launchBrowser();
  page = await browser.newPage({ acceptDownloads: true });
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(server.url);
  await waitFor('the WebSocket', () => page.evaluate(() => window.panel?.connected));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const panel = (expression, argument) => page.evaluate(expression, argument);
const virtualTime = () => panel(() => panel.state?.time ?? 0);

// Waits until the server's read-back finds `text` at (x, y) on the LCD.
async function waitForText(text, x, y, size = 'normal', timeoutMs = 30000) {
  const shown = ([t, x, y, s]) => panel.readText(x, y, t.length, s).then((read) => read === t);
  await waitFor(`"${text}" at (${x}, ${y})`, () => panel(shown, [text, x, y, size]), timeoutMs);
}

async function click(key) {
  await page.click(`[data-key="${key}"]`);
}

test('the main menu reaches the canvas and the console shows the banner', async () => {
  await waitForText('Grabar', 60, 40);
  await waitForText('Reproducir', 60, 60);
  // The canvas shows the picture: the black frame, and white paper inside it.
  assert.equal(await panel(() => panel.lcd.level(3, 3)), 15);
  assert.equal(await panel(() => panel.lcd.level(20, 20)), 0);
  assert.match(await panel(() => panel.console), /\*\*\*  Tirvanel/);
});

test('a clip recorded from the browser microphone plays back as sound in the page', async () => {
  await waitForText('Grabar', 60, 40);
  await page.click('#mic');
  await waitFor('microphone samples at the board', () =>
    panel(() => panel.microphone.samplesSent > 0 && panel.state.mic_frames > 3000),
  );

  await click(1);
  await waitForText('GRABANDO:', 50, 100, 'double');
  const recordingFrom = await virtualTime();
  await waitFor('1.5 s of recording', async () => (await virtualTime()) > recordingFrom + 1.5);

  // Key 3 held ends the recording; the main menu comes back once it is let go.
  await page.locator('[data-key="3"]').hover();
  await page.mouse.down();
  const heldFrom = await virtualTime();
  await waitFor('key 3 held for 0.3 s', async () => (await virtualTime()) > heldFrom + 0.3);
  await page.mouse.up();
  await waitForText('Grabar', 60, 40);

  await click(2);
  await waitForText('-> Elige grabacion,7 salir', 11, 30);
  await waitForText('Grabacion ', 60, 50);
  await waitForText('0', 150, 50);
  await click(0);
  await waitForText('-> Elige modo de reproduccion', 11, 30);
  const soundBefore = await panel(() => panel.audio.stats.nonSilentFrames);
  await click(0);
  await waitForText('REPRODUCIENDO:', 50, 100, 'double');
  await waitForText('Grabar', 60, 40); // the clip has played to its end

  // At least a second of the clip's frames reached the page and were played, not silence.
  const frameRate = await panel(() => panel.state.frame_rate);
  const sound = await waitFor('sound of the clip in the page', async () => {
    const stats = await panel(() => panel.audio.stats);
    return stats.nonSilentFrames - soundBefore > frameRate ? stats : null;
  });
  assert.ok(sound.framesScheduled > 0, 'frames went to the Web Audio API');
});

test('keys work from the keyboard too', async () => {
  await waitForText('Grabar', 60, 40);
  await page.keyboard.press('2');
  await waitForText('-> Elige grabacion,7 salir', 11, 30);
  await page.keyboard.press('7');
  await waitForText('Grabar', 60, 40);
});

test('a sound file chosen on the page feeds the microphone', async () => {
  const before = await panel(() => panel.state.mic_frames);
  await page.setInputFiles('#mic-file', micWav);
  await waitFor('the file at the board', async () =>
    (await panel(() => panel.microphone.active === 'file' && panel.state.mic_frames)) > before + 3000,
  );
});

test('pause holds the board, resume and fast run it on, reset boots it afresh', async () => {
  await page.click('#pause');
  const held = (await waitFor('a paused state', () => panel(() => panel.state.paused && panel.state))).time;
  const states = await panel(() => panel.statesReceived);
  await waitFor('more states', () => panel((n) => panel.statesReceived >= n + 3, states));
  assert.equal(await virtualTime(), held);
  await page.click('#pause');
  await waitFor('time running again', async () => (await virtualTime()) > held);

  await page.click('#speed');
  await waitFor('as fast as possible', () => panel(() => panel.state.mode === 'fast'));
  await page.click('#speed');
  await waitFor('real time again', () => panel(() => panel.state.mode === 'realtime'));

  const before = await virtualTime();
  await page.click('#reset');
  await waitFor('a fresh boot', async () => (await virtualTime()) < before);
  await waitForText('Grabar', 60, 40);
  assert.match(await panel(() => panel.console), /^\s*\*\*\*  Tirvanel/);
});

test('the screenshot button saves the LCD as a 320 x 240 PNG', async () => {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#screenshot')]);
  const png = await readFile(await download.path());
  assert.deepEqual([...png.subarray(1, 4)], [...Buffer.from('PNG')]);
  assert.equal(png.readUInt32BE(16), 320);
  assert.equal(png.readUInt32BE(20), 240);
});
