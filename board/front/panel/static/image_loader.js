// Another firmware image for the board: chosen with the file chooser or dropped onto the
// page, sent to the server, which checks it as the run command does and boots it. A refused
// file's one-line reason is shown under the header, and the running image goes on.

export class ImageLoader {
  #error;
  #notice;
  maxBytes = 16 * 1024 * 1024; // the server says its own limit in its hello
  uploads = 0;

  constructor({ input, error, notice, dropHint }) {
    this.#error = error;
    this.#notice = notice;
    input.addEventListener('change', () => {
      const [file] = input.files;
      if (file) this.load(file);
      input.value = '';
    });
    let depth = 0;
    const hasFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
    window.addEventListener('dragenter', (event) => {
      if (!hasFiles(event)) return;
      depth++;
      dropHint.hidden = false;
    });
    window.addEventListener('dragleave', () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) dropHint.hidden = true;
    });
    window.addEventListener('dragover', (event) => {
      if (hasFiles(event)) event.preventDefault();
    });
    window.addEventListener('drop', (event) => {
      depth = 0;
      dropHint.hidden = true;
      const [file] = event.dataTransfer?.files ?? [];
      if (!file) return;
      event.preventDefault();
      this.load(file);
    });
  }

  showError(message) {
    this.#error.textContent = message;
    this.#error.hidden = !message;
    if (message) this.showNotice('');
  }

  // A word about the image that is not a refusal: a rebuilt image booted by serve --watch.
  showNotice(message) {
    this.#notice.textContent = message;
    this.#notice.hidden = !message;
    if (message) this.showError('');
  }

  async load(file) {
    if (file.size > this.maxBytes) {
      this.showError(`${file.name}: ${file.size} bytes, more than the ${this.maxBytes} an image may have`);
      return;
    }
    const url = `image?name=${encodeURIComponent(file.name)}&modified=${file.lastModified}`;
    try {
      const response = await fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/octet-stream' },
        body: file,
      });
      const text = (await response.text()).trim();
      this.uploads++;
      this.showError(response.ok ? '' : text);
    } catch (error) {
      this.showError(`${file.name}: not sent: ${error.message}`);
    }
  }
}
