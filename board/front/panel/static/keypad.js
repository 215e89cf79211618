// The 16-key keypad in the board's 4 x 4 layout (rows 0-3, 4-7, 8-B, C-F, as the keypad's
// rows are wired) and the two push buttons. A key is held while the mouse button, the touch
// or the keyboard key (0-9, a-f) is held.

const ROWS = [
  [0x0, 0x1, 0x2, 0x3],
  [0x4, 0x5, 0x6, 0x7],
  [0x8, 0x9, 0xa, 0xb],
  [0xc, 0xd, 0xe, 0xf],
];

export class Keypad {
  #send;
  #keys = new Map(); // code -> element
  #held = new Map(); // element -> set of holders ('pointer', 'keyboard')

  // `send(message)` gets {"type":"key",...} and {"type":"button",...} messages.
  constructor(container, buttons, send) {
    this.#send = send;
    for (const row of ROWS) {
      for (const code of row) {
        const key = document.createElement('button');
        key.type = 'button';
        key.className = 'key';
        key.textContent = code.toString(16).toUpperCase();
        key.dataset.key = String(code);
        key.setAttribute('aria-label', `key ${key.textContent}`);
        container.append(key);
        this.#keys.set(code, key);
        this.#bindPointer(key);
      }
    }
    for (const button of buttons) this.#bindPointer(button);
    window.addEventListener('keydown', (event) => this.#onKeyboard(event, true));
    window.addEventListener('keyup', (event) => this.#onKeyboard(event, false));
    window.addEventListener('blur', () => this.releaseAll());
  }

  releaseAll() {
    for (const element of [...this.#held.keys()]) {
      this.#held.set(element, new Set());
      this.#update(element);
    }
  }

  #bindPointer(element) {
    element.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      element.setPointerCapture(event.pointerId);
      this.#hold(element, 'pointer', true);
    });
    const up = () => this.#hold(element, 'pointer', false);
    element.addEventListener('pointerup', up);
    element.addEventListener('pointercancel', up);
    element.addEventListener('lostpointercapture', up);
    element.addEventListener('contextmenu', (event) => event.preventDefault());
  }

  #onKeyboard(event, down) {
    if (event.target instanceof HTMLInputElement || event.ctrlKey || event.metaKey || event.altKey)
      return;
    if (!/^[0-9a-fA-F]$/.test(event.key)) return;
    event.preventDefault();
    if (event.repeat) return;
    this.#hold(this.#keys.get(parseInt(event.key, 16)), 'keyboard', down);
  }

  #hold(element, holder, down) {
    const holders = this.#held.get(element) ?? new Set();
    const was = holders.size > 0;
    if (down) holders.add(holder);
    else holders.delete(holder);
    this.#held.set(element, holders);
    if (holders.size > 0 !== was) this.#update(element);
  }

  #update(element) {
    const down = (this.#held.get(element)?.size ?? 0) > 0;
    if (String(down) === element.dataset.down) return;
    element.dataset.down = String(down);
    if (element.dataset.key !== undefined)
      this.#send({ type: 'key', key: Number(element.dataset.key), down });
    else this.#send({ type: 'button', button: element.dataset.button, down });
  }
}
