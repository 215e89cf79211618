// The debug views: the CPU's registers, memory in hex and ASCII, and a disassembly around the
// pc. Each asks the server only while it is open (every half second, so that a running board
// shows as it goes); the server reads the board between slices without side effects, and a
// board stopped by the page or by a debugger shows its stopped state.

const EVERY_MS = 500;

const hex = (n, digits = 8) => n.toString(16).padStart(digits, '0');

export function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Runs `refresh` at once and then every EVERY_MS while `details` is open; one at a time.
export function whileOpen(details, refresh) {
  let timer = null;
  let busy = false;
  const tick = async () => {
    if (busy) return;
    busy = true;
    try {
      await refresh();
    } finally {
      busy = false;
    }
  };
  details.addEventListener('toggle', () => {
    clearInterval(timer);
    if (!details.open) return;
    tick();
    timer = setInterval(tick, EVERY_MS);
  });
  return tick;
}

export class CpuView {
  #parts;
  #request;
  last = null;
  refreshes = 0; // replies shown, for scripts

  constructor(parts, request) {
    this.#parts = parts;
    this.#request = request;
    this.refresh = whileOpen(parts.details, () => this.#refresh());
    parts.banked.addEventListener('change', () => this.refresh());
  }

  async #refresh() {
    let r;
    try {
      r = await this.#request({ type: 'cpu', banked: this.#parts.banked.checked });
    } catch {
      return; // the connection is gone; the next look tries again
    }
    const changed = new Set();
    if (this.last) r.registers.forEach((v, i) => v !== this.last.registers[i] && changed.add(i));
    this.last = r;
    this.refreshes++;
    const cells = r.registers.map((value, i) => {
      const cell = element('div', 'reg' + (changed.has(i) ? ' changed' : ''));
      cell.append(element('span', 'name', ['sp', 'lr', 'pc'][i - 13] ?? `r${i}`), element('code', '', value));
      return cell;
    });
    const cpsr = element('div', 'reg psr');
    cpsr.append(element('span', 'name', 'cpsr'), element('code', '', `${r.cpsr.value} ${psrText(r.cpsr)}`));
    this.#parts.registers.replaceChildren(...cells, cpsr);
    this.#parts.where.textContent = `pc in ${r.where}`;
    this.#parts.banks.replaceChildren(...(r.banks ?? []).map(bankRow));
  }
}

function psrText(psr) {
  const off = [psr.irq_disabled && 'I', psr.fiq_disabled && 'F'].filter(Boolean).join('');
  return `${psr.flags} ${psr.mode}${psr.thumb ? ' Thumb' : ''}${off ? `, ${off} off` : ''}`;
}

function bankRow(bank) {
  const row = element('div', 'bank');
  row.append(element('span', 'mode', bank.mode));
  for (const [name, value] of bank.registers) row.append(element('code', '', `${name} ${value}`));
  if (bank.spsr) row.append(element('code', '', `spsr ${bank.spsr.value} ${psrText(bank.spsr)}`));
  return row;
}

export class MemoryView {
  #parts;
  #request;
  last = null;
  refreshes = 0; // replies shown, for scripts

  constructor(parts, request) {
    this.#parts = parts;
    this.#request = request;
    this.refresh = whileOpen(parts.details, () => this.#refresh());
    parts.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.refresh();
    });
  }

  async #refresh() {
    const address = this.#parts.address.value.trim() || '0x0c100000';
    let m;
    try {
      m = await this.#request({ type: 'memory', address, length: Number(this.#parts.length.value) });
    } catch (error) {
      this.#parts.status.textContent = error.message;
      this.#parts.status.dataset.error = 'true';
      return;
    }
    this.last = m;
    this.refreshes++;
    const where = [m.where && `${m.where}`, m.device && `${m.device} registers`].filter(Boolean).join(', ');
    this.#parts.status.textContent = `${m.address}${where ? ` (${where})` : ''}`;
    this.#parts.status.dataset.error = 'false';
    this.#parts.dump.textContent = dumpText(m);
  }
}

// 16 bytes to a line: the address, the bytes in hex ("--" where nothing answers), the same as
// ASCII; the symbols that start on a line follow it.
function dumpText(m) {
  const start = parseInt(m.address, 16);
  const labels = new Map(m.labels.map((l) => [parseInt(l.address, 16), l.name]));
  const lines = [];
  for (let offset = 0; offset < m.bytes.length; offset += 16) {
    const row = m.bytes.slice(offset, offset + 16);
    const bytes = row.map((b) => (b === null ? '--' : hex(b, 2))).join(' ').padEnd(47);
    const ascii = row.map((b) => (b !== null && b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.')).join('');
    const names = [];
    for (let a = start + offset; a < start + offset + row.length; a++)
      if (labels.has(a >>> 0)) names.push(`${labels.get(a >>> 0)}@${hex((a - start - offset) >>> 0, 1)}`);
    lines.push(`${hex((start + offset) >>> 0)}  ${bytes}  ${ascii.padEnd(16)}${names.length ? '  ' + names.join(' ') : ''}`);
  }
  return lines.join('\n');
}

export class DisassemblyView {
  #parts;
  #request;
  last = null;
  refreshes = 0; // replies shown, for scripts

  constructor(parts, request) {
    this.#parts = parts;
    this.#request = request;
    this.refresh = whileOpen(parts.details, () => this.#refresh());
    parts.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.refresh();
    });
    parts.follow.addEventListener('click', () => {
      parts.address.value = '';
      this.refresh();
    });
  }

  async #refresh() {
    const address = this.#parts.address.value.trim();
    const message = { type: 'disassembly', before: 8, after: 16 };
    if (address) Object.assign(message, { address, before: 0, after: 24 });
    let d;
    try {
      d = await this.#request(message);
    } catch (error) {
      this.#parts.status.textContent = error.message;
      this.#parts.status.dataset.error = 'true';
      return;
    }
    this.last = d;
    this.refreshes++;
    this.#parts.status.textContent = `pc ${d.pc}${d.thumb ? ' (Thumb)' : ''}${address ? `, from ${address}` : ''}`;
    this.#parts.status.dataset.error = 'false';
    this.#parts.list.replaceChildren(...d.lines.flatMap((line) => lineElements(line, d.pc)));
  }
}

function lineElements(line, pc) {
  const out = [];
  if (line.label) out.push(element('div', 'label', `${line.label}:`));
  const row = element('div', 'insn' + (line.address === pc ? ' current' : ''));
  row.dataset.address = line.address;
  row.append(
    element('span', 'marker', line.address === pc ? '▶' : ' '),
    element('span', 'address', line.address.slice(2)),
    element('span', 'bytes', line.bytes.padEnd(9)),
    element('span', 'mnemonic', line.mnemonic.padEnd(7)),
    element('span', 'operands', line.operands),
  );
  if (line.comment) row.append(element('span', 'comment', `  ; ${line.comment}`));
  out.push(row);
  return out;
}
