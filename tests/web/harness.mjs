// Starts `s3cev40 serve` and a headless Chromium for the panel's browser tests and for the
// README's screenshot. Paths come from the environment (ctest sets them) or default to the
// products of `make build`.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const binary = process.env.S3CEV40_BIN ?? path.join(repo, 'build/bin/s3cev40');
export const firmware = process.env.FIRMWARE_ELF ?? path.join(repo, 'build/firmware/recorder.elf');
export const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
export const micWav = path.join(here, 'fixtures/voice_tone.wav');

// The server of `image` on a free port (or on `port`); resolves once it prints its URL. It stops by itself after
// `stopAfter` even if this process dies first.
export async function startServer(args = [], stopAfter = '180s', port = 0, image = firmware) {
  const server = spawn(binary, ['serve', image, '--port', String(port), '--stop-after', stopAfter, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  server.stderr.on('data', (chunk) => (stderr += chunk));
  const url = await new Promise((resolve, reject) => {
    let stdout = '';
    server.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = stdout.match(/http:\/\/\S+/);
      if (match) resolve(match[0]);
    });
    server.on('exit', (code) => reject(new Error(`s3cev40 serve exited with ${code}: ${stderr}`)));
  });
  return {
    url,
    get stderr() {
      return stderr;
    },
    async stop() {
      if (server.exitCode !== null) return;
      server.kill('SIGTERM');
      await once(server, 'exit');
    },
  };
}

// Headless Chromium whose microphone is `micWav` (looped), with sound allowed to start
// without a gesture. Playwright gives it a fresh profile and, as root, --no-sandbox.
export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${micWav}`,
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

// Polls `probe` (async, returns a value or a falsy one) until it yields something truthy.
export async function waitFor(what, probe, timeoutMs = 30000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// A page of `browser` in a context of its own (`contextOptions`: viewport, touch), its errors on
// the console, open on the panel at `url` and connected to the board.
export async function openPanel(browser, url, contextOptions = {}) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(url);
  await waitFor('the WebSocket', () => page.evaluate(() => window.panel?.connected));
  return page;
}
