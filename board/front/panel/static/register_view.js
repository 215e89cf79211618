// The register view: while it is open, the chip's main state is read every half second (the
// server reads the models without side effects): the PC and mode, the interrupts pending and
// masked, the timers' counts, the LCD controller's mode and the IIS FIFO levels.

const EVERY_MS = 500;

export class RegisterView {
  #list;
  #request;
  last = null;

  constructor({ details, list }, request) {
    this.#list = list;
    this.#request = request;
    let timer = null;
    details.addEventListener('toggle', () => {
      clearInterval(timer);
      if (!details.open) return;
      this.refresh();
      timer = setInterval(() => this.refresh(), EVERY_MS);
    });
  }

  async refresh() {
    try {
      this.last = await this.#request({ type: 'registers' });
    } catch {
      return; // the connection is gone; the next look tries again
    }
    const r = this.last;
    const rows = [
      ['PC', `${r.pc} ${r.where}`],
      ['Mode', `${r.mode} (${r.cpsr})${r.irq_disabled ? ', IRQ off' : ''}${r.fiq_disabled ? ', FIQ off' : ''}`],
      ['Interrupts', `pending ${r.interrupts.pending}, masked ${r.interrupts.mask}, in service ${r.interrupts.in_service}`],
      ['Timers', r.timers.map((t, i) => `${i}: ${t.count}${t.counting ? '' : ' (stopped)'}`).join(', ')],
      ['LCD', `${r.lcd.on ? 'on' : 'off'}, ${r.lcd.mode}, ${r.lcd.frame_rate.toFixed(1)} Hz (LCDCON1 ${r.lcd.lcdcon1})`],
      ['IIS', `${r.iis.running ? 'running' : 'stopped'}, FIFO out ${r.iis.tx_fifo}, in ${r.iis.rx_fifo} of 8, ${r.iis.frame_rate.toFixed(0)} Hz`],
    ];
    this.#list.replaceChildren(
      ...rows.flatMap(([name, value]) => {
        const dt = document.createElement('dt');
        dt.textContent = name;
        const dd = document.createElement('dd');
        dd.textContent = value;
        return [dt, dd];
      }),
    );
  }
}
