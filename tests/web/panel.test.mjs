// The front panel in a real browser: the operator records a clip from the browser's
// microphone (Chromium's fake capture device playing fixtures/voice_tone.wav), stops it with
// key 3 held, and plays it back, while the test watches the LCD and the sound that reaches
// the page; the panel's own states (no microphone, halted, disconnected), its speeds, its
// keys on a phone, and what it saves (its layout at four sizes: layout.test.mjs).
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, readFile, rm, utimes, writeFile } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { binary, firmware, launchBrowser, micWav, startServer, waitFor } from './harness.mjs';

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

// `s3cev40 run` with `args`: its exit code and standard error.
function run(args) {
  return new Promise((resolve) => {
    execFile(binary, ['run', ...args], { maxBuffer: 1 << 24 }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, stderr }),
    );
  });
}
const virtualTime = () => panel(() => panel.state?.time ?? 0);

// Waits until the server's read-back finds `text` at (x, y) on the LCD.
async function waitForText(text, x, y, size = 'normal', timeoutMs = 30000) {
  const shown = ([t, x, y, s]) => panel.readText(x, y, t.length, s).then((read) => read === t);
  await waitFor(`"${text}" at (${x}, ${y})`, () => panel(shown, [text, x, y, size]), timeoutMs);
}

async function click(key) {
  await page.click(`[data-key="${key}"]`);
}

// Holds key 3 for 0.3 s of virtual time: it ends a recording or a playback.
async function holdKey3() {
  await page.locator('[data-key="3"]').hover();
  await page.mouse.down();
  const heldFrom = await virtualTime();
  await waitFor('key 3 held for 0.3 s', async () => (await virtualTime()) > heldFrom + 0.3);
  await page.mouse.up();
}

async function download(selector) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return readFile(await file.path());
}

function pngSize(png) {
  assert.deepEqual([...png.subarray(1, 4)], [...Buffer.from('PNG')]);
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

test('the main menu reaches the canvas and the console shows the banner', async () => {
  await waitForText('Grabar', 60, 40);
  await waitForText('Reproducir', 60, 60);
  // The canvas shows the picture: the black frame, and white paper inside it.
  assert.equal(await panel(() => panel.lcd.level(3, 3)), 15);
  assert.equal(await panel(() => panel.lcd.level(20, 20)), 0);
  assert.match(await panel(() => panel.console), /\*\*\*  Tirvanel/);
});

test('a recording taken while the page sends no sound is noticed', async () => {
  await waitForText('Grabar', 60, 40);
  assert.equal(await page.textContent('#mic-state'), 'not listening');
  assert.equal(await page.isVisible('#mic-notice'), false);
  await click(1);
  await waitForText('GRABANDO:', 50, 100, 'double');
  await page.waitForSelector('#mic-notice:has-text("sends it no sound")');
  await holdKey3();
  await waitForText('Grabar', 60, 40);
  await page.waitForSelector('#mic-notice:has-text("was taken with nothing sent to the microphone")');
  assert.equal(await panel(() => panel.micMonitor.silentRecordings), 1);
  await page.click('#mic-notice button');
  assert.equal(await page.isVisible('#mic-notice'), false);
});

test('a clip recorded from the browser microphone plays back as sound in the page', async () => {
  await waitForText('Grabar', 60, 40);
  await page.click('#mic');
  await waitFor('microphone samples at the board', () =>
    panel(() => panel.microphone.samplesSent > 0 && panel.state.mic_frames > 3000),
  );
  assert.equal(await page.textContent('#mic-state'), 'listening');
  await waitFor('the level meter moving', () => panel(() => panel.microphone.level > 0.01));

  await click(1);
  await waitForText('GRABANDO:', 50, 100, 'double');
  const recordingFrom = await virtualTime();
  await waitFor('1.5 s of recording', async () => (await virtualTime()) > recordingFrom + 1.5);

  assert.equal(await page.isVisible('#mic-notice'), false, 'the board hears the page');
  // Key 3 held ends the recording; the main menu comes back once it is let go.
  await holdKey3();
  await waitForText('Grabar', 60, 40);

  // Recording 0 is the silent one of the test before; this one is 1.
  await click(2);
  await waitForText('-> Elige grabacion,7 salir', 11, 30);
  await waitForText('Grabacion ', 60, 70);
  await waitForText('1', 150, 70);
  await click(1);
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

  await page.click('[data-speed="fast"]');
  await waitFor('as fast as possible', () => panel(() => panel.state.mode === 'fast'));
  assert.equal(await page.textContent('#speed-now'), 'as fast as possible');
  assert.match(await page.textContent('#sound-note'), /Sound is off at as fast as possible/);
  await page.click('[data-speed="1"]');
  await waitFor('real time again', () => panel(() => panel.state.mode === 'realtime'));
  assert.equal(await page.isVisible('#sound-note'), false);

  const before = await virtualTime();
  await page.click('#reset');
  await waitFor('a fresh boot', async () => (await virtualTime()) < before);
  await waitForText('Grabar', 60, 40);
  assert.match(await panel(() => panel.console), /^\s*\*\*\*  Tirvanel/);
});

test('a step while paused lets exactly the chosen virtual time pass', async () => {
  await page.click('#pause');
  const held = (await waitFor('a paused state', () => panel(() => panel.state.paused && panel.state))).time;
  assert.equal(await page.textContent('#pause'), 'Run');
  await page.selectOption('#step-size', '10000000');
  await page.click('#step');
  const stepped = await waitFor('the step', () => panel((t) => panel.state.time !== t && panel.state, held));
  assert.equal((stepped.time - held).toFixed(6), '0.010000');
  assert.ok(stepped.paused);
  await page.click('#pause');
  await waitFor('running again', () => panel(() => !panel.state.paused));
});

test('at x2 the virtual time runs about twice as fast as the wall clock', async () => {
  await page.click('[data-speed="2"]');
  await waitFor('x2', () => panel(() => panel.state.speed === 2));
  assert.equal(await page.textContent('#speed-now'), '×2');
  assert.equal(await page.getAttribute('[data-speed="2"]', 'aria-pressed'), 'true');
  assert.match(await page.textContent('#sound-note'), /Sound is off at ×2/);
  // Each state's virtual time against the moment it arrived, both read in the page: a wall
  // time taken here, after a round trip of unknown length on a loaded machine, would pair
  // them wrongly.
  const sample = () => panel(() => ({ virtual: panel.state.time, wall: panel.stateReceivedAt / 1000 }));
  const from = await sample();
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const to = await sample();
  const ratio = (to.virtual - from.virtual) / (to.wall - from.wall);
  // The pace never runs ahead; the bounds leave room for the state messages' 0.2 s steps.
  assert.ok(ratio > 1.5 && ratio < 2.4, `virtual time ran ${ratio.toFixed(2)} times the wall clock`);
  await page.click('[data-speed="1"]');
  await waitFor('x1', () => panel(() => panel.state.speed === 1 && panel.state.mode === 'realtime'));
});

test('the register view shows the main state of the chip, and reading it changes nothing', async () => {
  await page.click('#registers summary');
  await page.click('#pause');
  await waitFor('a paused state', () => panel(() => panel.state.paused));
  const held = await virtualTime();
  const first = await panel(() => panel.registerView.refresh().then(() => panel.registerView.last));
  const second = await panel(() => panel.registerView.refresh().then(() => panel.registerView.last));
  assert.equal(await virtualTime(), held);
  delete first.id;
  delete second.id;
  assert.deepEqual(second, first, 'a second look sees the same');
  assert.match(first.pc, /^0x0c1[0-9a-f]{5}$/);
  assert.ok(['supervisor', 'IRQ', 'system'].includes(first.mode), first.mode);
  assert.equal(first.timers.length, 6);
  assert.equal(first.lcd.mode, '16 grey levels');
  assert.ok(first.lcd.on);
  assert.ok(first.iis.tx_fifo >= 0 && first.iis.tx_fifo <= 8);
  assert.match(await page.textContent('#register-list'), /Interrupts.*pending 0x[0-9a-f]{8}, masked 0x[0-9a-f]{8}/);
  await page.click('#pause');
  await page.click('#registers summary');
});

test('what is sent on the console is shown, marked as sent', async () => {
  await page.fill('#console-line', 'hola');
  await page.press('#console-line', 'Enter');
  assert.deepEqual(await panel(() => panel.sentLines), ['→ hola\n']);
  assert.doesNotMatch(await panel(() => panel.console), /hola/, 'the firmware does not echo it');
});

test('the screenshot buttons save the LCD as a 320 x 240 PNG and the whole panel', async () => {
  assert.deepEqual(pngSize(await download('#screenshot')), [320, 240]);
  const [width, height] = pngSize(await download('#panel-shot'));
  assert.ok(width > 640 && height > 480, `the panel is ${width} x ${height}`);
});

test('on a phone the whole LCD and every key are on screen, and keys answer a tap', async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  const phone = await context.newPage();
  await phone.goto(server.url);
  await waitFor('the WebSocket', () => phone.evaluate(() => window.panel?.connected));
  const layout = await phone.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    return {
      scrollWidth: document.documentElement.scrollWidth,
      lcd: box(document.getElementById('lcd')),
      keys: [...document.querySelectorAll('.key')].map(box),
    };
  });
  assert.ok(layout.scrollWidth <= 390, `the page is ${layout.scrollWidth} px wide`);
  const inside = (b) => b.left >= 0 && b.right <= 390 && b.top >= 0 && b.bottom <= 844;
  assert.ok(inside(layout.lcd), `the LCD is at ${JSON.stringify(layout.lcd)}`);
  assert.ok(Math.abs(layout.lcd.width / layout.lcd.height - 4 / 3) < 0.01);
  assert.equal(layout.keys.length, 16);
  for (const key of layout.keys) assert.ok(inside(key), `a key is at ${JSON.stringify(key)}`);
  await phone.tap('[data-key="2"]');
  await waitForText('-> Elige grabacion,7 salir', 11, 30);
  await phone.tap('[data-key="7"]');
  await waitForText('Grabar', 60, 40);
  await context.close();
});

test('an image loaded through the page boots, and a bad file is refused while the old one runs', async () => {
  await page.setInputFiles('#image-file', { name: 'other.elf', mimeType: 'application/octet-stream', buffer: await readFile(firmware) });
  await waitFor('the new image named', () => panel(() => panel.hello?.image === 'other.elf'));
  assert.match(await page.textContent('#image-name'), /other\.elf/);
  assert.match(await page.textContent('#image-built'), /^built \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  await waitForText('Grabar', 60, 40);
  assert.equal(await page.isVisible('#image-error'), false);

  const running = await virtualTime();
  await page.setInputFiles('#image-file', micWav);
  await page.waitForSelector('#image-error:not([hidden])');
  assert.match(await page.textContent('#image-error'), /^voice_tone\.wav: not a valid ARM ELF image/);
  assert.equal(await panel(() => panel.hello.image), 'other.elf');
  assert.ok((await virtualTime()) >= running, 'the old image runs on');

  // Dropped onto the page, an image boots as well.
  const bytes = [...(await readFile(firmware))];
  await panel((data) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(data)], 'dropped.elf'));
    document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, bytes);
  await waitFor('the dropped image', () => panel(() => panel.hello?.image === 'dropped.elf'));
  assert.equal(await page.isVisible('#image-error'), false);
  await waitForText('Grabar', 60, 40);
});

// A WAV file's header matches its data: the RIFF and data sizes, 16-bit stereo.
function wavInfo(wav) {
  assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
  assert.equal(wav.readUInt32LE(4), wav.length - 8, 'the RIFF size');
  let at = 12;
  let format;
  while (at + 8 <= wav.length) {
    const id = wav.toString('latin1', at, at + 4);
    const size = wav.readUInt32LE(at + 4);
    if (id === 'fmt ') format = { channels: wav.readUInt16LE(at + 10), rate: wav.readUInt32LE(at + 12), bits: wav.readUInt16LE(at + 22) };
    if (id === 'data') {
      assert.equal(at + 8 + size, wav.length, 'the data size');
      return { ...format, frames: size / 4 };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

test('Record as scenario keeps a recording-and-playback session that s3cev40 run replays', async () => {
  if (await panel(() => panel.microphone.active !== 'device')) await page.click('#mic');
  await waitFor('the microphone', () => panel(() => panel.microphone.active === 'device'));
  const downloads = [];
  page.on('download', (d) => downloads.push(d));

  // A fresh boot is told by the server's word for it: a look at the time can miss the
  // moment the board is young on a loaded machine.
  const boots = await panel(() => panel.boots);
  await page.click('#record');
  await waitFor('a fresh boot', () => panel((n) => panel.boots > n, boots));
  await waitForText('Salir', 60, 100);
  await click(1);
  await waitForText('GRABANDO:', 50, 100, 'double');
  const from = await virtualTime();
  await waitFor('a second of recording', async () => (await virtualTime()) > from + 1);
  await holdKey3();
  await waitForText('Salir', 60, 100);
  await click(2);
  await waitForText('-> Elige grabacion,7 salir', 11, 30);
  await waitForText('0', 150, 50);
  await click(0);
  await waitForText('-> Elige modo de reproduccion', 11, 30);
  await waitForText('3', 50, 110);
  await page.click('#sound-capture');
  await click(0);
  await waitForText('REPRODUCIENDO:', 50, 100, 'double');
  await waitForText('Salir', 60, 100);
  await page.click('#sound-capture');
  await waitFor('the sound saved', () => downloads.length === 1);
  await page.click('#record');
  await waitFor('the scenario saved', () => downloads.length === 3);

  const dir = await mkdtemp(path.join(tmpdir(), 'panel-session-'));
  try {
    for (const d of downloads) await d.saveAs(path.join(dir, d.suggestedFilename()));
    const sound = wavInfo(await readFile(path.join(dir, 'sound.wav')));
    assert.deepEqual([sound.channels, sound.bits, sound.rate], [2, 16, 15625]);
    assert.ok(sound.frames > 15625, `the playback's ${sound.frames} frames`);
    const scenario = await readFile(path.join(dir, 'session.yaml'), 'utf8');
    assert.match(scenario, /- mic: session-microphone\.wav/);
    assert.match(scenario, /- hold: 1/);
    assert.match(scenario, /- expect-text: \{text: "/);
    assert.ok(wavInfo(await readFile(path.join(dir, 'session-microphone.wav'))).frames > 15625);
    const replay = await run([firmware, '--scenario', path.join(dir, 'session.yaml')]);
    assert.equal(replay.code, 0, replay.stderr + '\n' + scenario);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});

test('a halted board says why and offers Reset', async () => {
  await waitForText('Salir', 60, 100);
  await click(0);
  await page.waitForSelector('#halted:not([hidden])');
  assert.match(await page.textContent('#halt-reason'), /halted in main/);
  assert.equal(await page.textContent('#speed-now'), 'halted');
  await page.click('#halt-reset');
  await page.waitForSelector('#halted', { state: 'hidden' });
  await waitForText('Grabar', 60, 40);
});

test('the panel greys out while the server is gone and comes back with it', async () => {
  const port = new URL(server.url).port;
  await server.stop();
  await page.waitForSelector('#disconnected:not([hidden])');
  assert.equal(await page.textContent('#disconnected .title'), 'disconnected');
  assert.equal(await panel(() => document.body.dataset.connection), 'closed');
  server = await startServer(['--mic', 'browser'], '180s', port);
  await page.waitForSelector('#disconnected', { state: 'hidden', timeout: 20000 });
  await waitForText('Grabar', 60, 40);
  assert.match(await panel(() => panel.console), /\*\*\*  Tirvanel/);
});

test('serve --watch boots the image again when its file changes, and keeps it when the change is bad', async () => {
  const dir = await mkdtemp(path.join(tmpdir(), 'panel-watch-'));
  const image = path.join(dir, 'watched.elf');
  await copyFile(firmware, image);
  const watched = await startServer(['--mic', 'silence', '--watch'], '120s', 0, image);
  const other = await browser.newPage();
  try {
    await other.goto(watched.url);
    await waitFor('the WebSocket', () => other.evaluate(() => window.panel?.connected));
    const builtBefore = await other.textContent('#image-built');
    await waitFor('a second of virtual time', () => other.evaluate(() => panel.state?.time > 1));
    // A rebuild: the same file written anew, one second later on the clock.
    const later = new Date(Date.now() + 60000);
    const boots = await other.evaluate(() => panel.boots);
    await copyFile(firmware, image);
    await utimes(image, later, later);
    await waitFor('a reboot', () => other.evaluate((n) => panel.boots > n, boots));
    await waitFor('the new build time', async () => (await other.textContent('#image-built')) !== builtBefore);
    assert.match(watched.stderr, /s3cev40: --watch: booted .*watched\.elf \(built .+\)\n/);
    // A broken file: the page says why, and the image goes on.
    await writeFile(image, 'not an image');
    await other.waitForSelector('#image-error:not([hidden])');
    assert.match(await other.textContent('#image-error'), /watched\.elf: not a valid ARM ELF image/);
    const at = await other.evaluate(() => panel.state.time);
    await waitFor('time going on', () => other.evaluate((t) => panel.state.time > t + 0.3, at));
  } finally {
    await other.close();
    await watched.stop();
    await rm(dir, { recursive: true, force: true });
  }
});

// A remote-protocol client as GDB speaks it, enough to continue, interrupt and detach.
async function remoteDebugger(port) {
  const socket = net.connect(port, '127.0.0.1');
  await once(socket, 'connect');
  let received = '';
  socket.on('data', (chunk) => (received += chunk.toString('latin1')));
  const frame = (payload) => {
    const sum = [...payload].reduce((s, c) => (s + c.charCodeAt(0)) & 0xff, 0);
    return `$${payload}#${sum.toString(16).padStart(2, '0')}`;
  };
  return {
    send: (payload) => socket.write(frame(payload)),
    interrupt: () => socket.write('\x03'),
    // The payloads of the packets received so far.
    packets: () => [...received.matchAll(/\$([^#]*)#[0-9a-f]{2}/g)].map((m) => m[1]),
    close: () => socket.destroy(),
  };
}

test('serve --gdb: the page shows the board stopped by the debugger, and its pause stops it for the debugger', async () => {
  const debugged = await startServer(['--mic', 'silence', '--gdb', '0'], '120s');
  const other = await browser.newPage();
  let gdb;
  try {
    const port = await waitFor('the debugger port', () => debugged.stderr.match(/debugger at 127\.0\.0\.1:(\d+)/)?.[1]);
    await other.goto(debugged.url);
    await waitFor('the WebSocket', () => other.evaluate(() => window.panel?.connected));
    await waitFor('the hold at main', () => other.evaluate(() => panel.state?.debugger?.holds));
    assert.equal(await other.textContent('#speed-now'), 'stopped by the debugger');
    assert.match(await other.textContent('#debugger-status'), /waiting in main .* for a debugger to attach/);
    assert.equal(await other.isDisabled('#pause'), true);
    assert.equal(await other.isDisabled('#step'), true);

    gdb = await remoteDebugger(Number(port));
    gdb.send('c');
    await waitFor('the board running', () => other.evaluate(() => panel.state?.time > 0.5 && !panel.state.debugger.holds));
    assert.match(await other.textContent('#debugger-status'), /lets the board run/);
    assert.equal(await other.isDisabled('#reset'), false);

    await other.click('#pause');
    await waitFor('the stop for the debugger', () => gdb.packets().some((p) => p.startsWith('T02')));
    await waitFor('the page showing it', () => other.evaluate(() => panel.state?.debugger?.holds));
    assert.match(await other.textContent('#debugger-status'), /Stopped by the debugger: paused from the front panel/);
    assert.equal(await other.isDisabled('#reset'), true);
    assert.equal(await other.isDisabled('#halt-reset'), true);

    gdb.send('D');
    await waitFor('the board running on its own', () =>
      other.evaluate(() => !panel.state?.debugger?.holds && !panel.state?.debugger?.connected),
    );
    assert.equal(await other.textContent('#pause'), 'Pause');
    assert.equal(await other.isDisabled('#step'), false);
  } finally {
    gdb?.close();
    await other.close();
    await debugged.stop();
  }
});
