// Takes the README's picture of the front panel: the recorder's main menu with its clock.
//   node tests/web/screenshot.mjs docs/panel.png
import path from 'node:path';

import { launchBrowser, repo, startServer, waitFor } from './harness.mjs';

const out = path.resolve(process.argv[2] ?? path.join(repo, 'docs/panel.png'));
const server = await startServer([], '60s');
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.url);
  const menuShown = () =>
    page.evaluate(() => window.panel?.connected && panel.readText(60, 40, 6).then((t) => t === 'Grabar'));
  await waitFor('the main menu', menuShown);
  // A few seconds on, so that the clock and the console have something to show.
  await waitFor('3 s of virtual time', () => page.evaluate(() => panel.state?.time > 3));
  // Not in the middle of the clock's redraw: the hour shows both its digits.
  await waitFor('a whole clock', () =>
    page.evaluate(() => panel.readText(220, 40, 2).then((hour) => /^\d\d$/.test(hour))),
  );
  await page.screenshot({ path: out });
  console.log(`screenshot: ${out}`);
} finally {
  await browser.close();
  await server.stop();
}
