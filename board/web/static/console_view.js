// The serial console: what UART0 sends, and a line to send it (ended with a line feed, as the
// firmware's line input expects).

const MAX_CHARACTERS = 100000;

export class ConsoleView {
  #output;

  constructor({ output, form, line }, send) {
    this.#output = output;
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      send({ type: 'console', text: line.value + '\n' });
      line.value = '';
    });
  }

  get text() {
    return this.#output.textContent;
  }

  clear() {
    this.#output.textContent = '';
  }

  append(text) {
    const output = this.#output;
    const atBottom = output.scrollTop + output.clientHeight >= output.scrollHeight - 4;
    let all = output.textContent + text;
    if (all.length > MAX_CHARACTERS) all = all.slice(all.length - MAX_CHARACTERS);
    output.textContent = all;
    if (atBottom) output.scrollTop = output.scrollHeight;
  }
}
