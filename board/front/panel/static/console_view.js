// The serial console: what UART0 sends, and a line to send it (ended with a line feed, as the
// firmware's line input expects). What the operator sent is shown too, marked "→ " and in its
// own colour, so that a line sent to a firmware that does not echo is still seen. A sent line
// always starts a line of its own, even when the board's last line has no line feed yet.

const MAX_CHARACTERS = 100000;

export class ConsoleView {
  #output;
  #length = 0;
  #atLineStart = true;

  constructor({ output, form, line }, send) {
    this.#output = output;
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const text = line.value + '\n';
      if (send({ type: 'console', text }) !== false) this.sent(text);
      line.value = '';
    });
  }

  // What the board sent (what the operator sent is left out).
  get text() {
    let text = '';
    for (const node of this.#output.childNodes) if (node.nodeType === Node.TEXT_NODE) text += node.data;
    return text;
  }

  // The lines the operator sent, as shown.
  get sentLines() {
    return [...this.#output.querySelectorAll('.sent')].map((node) => node.textContent);
  }

  clear() {
    this.#output.replaceChildren();
    this.#length = 0;
    this.#atLineStart = true;
  }

  append(text) {
    this.#add(document.createTextNode(text));
  }

  sent(text) {
    const mark = document.createElement('span');
    mark.className = 'sent';
    mark.title = 'sent to the board';
    mark.textContent = '→ ' + text;
    if (!this.#atLineStart) this.#add(document.createElement('br'));
    this.#add(mark);
  }

  #add(node) {
    const output = this.#output;
    const atBottom = output.scrollTop + output.clientHeight >= output.scrollHeight - 4;
    output.append(node);
    this.#length += node.textContent.length;
    if (node.textContent) this.#atLineStart = /\n$/.test(node.textContent);
    while (this.#length > MAX_CHARACTERS && output.firstChild) {
      this.#length -= output.firstChild.textContent.length;
      output.firstChild.remove();
    }
    if (atBottom) output.scrollTop = output.scrollHeight;
  }
}
