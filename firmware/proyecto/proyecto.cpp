// The recorder application: start-up, the main loop, the operator's screens and keypad dialogue,
// and the timer 0 handlers that record and play one sample per tick.
//
// The foreground and the interrupt handlers share only the volatile globals below, each read or
// written in one access. A handler is open for one phase and closed again: the clock and keypad
// while the main menu waits, the keypad alone in the playback and erase dialogs, and one sample
// handler while a clip is recorded or played.
#include "proyecto.h"

extern "C" {

// The byte-wide globals each start a word of their own: tools that take bit 0 of a symbol's address
// as the Thumb marker still find them at their address.
alignas(4) volatile state_t state;
alignas(4) volatile uint8 key;
alignas(4) volatile uint8 goOut;
alignas(4) volatile uint8 numSong;
alignas(4) volatile boolean irAtras;
alignas(4) volatile uint8 numGrabaciones;
volatile time_t time;
volatile audioBuffer_t audioBlock;
volatile grabacion_t grabaciones[MAX_GRABS];

}  // extern "C"

// Values of key that no wait accepts: at start-up, and before each dialog or main menu.
constexpr uint8 NINGUNA_INICIO = 5;
constexpr uint8 NINGUNA = 8;
constexpr uint8 VOLVER = KEYPAD_KEY7;      // back, in both dialogs of the play and erase paths
constexpr uint16 TICKS_SEGUNDO = SPS / 2;  // handler runs per counted second of sound

// ---------------------------------------------------------------------------------------
// Screens.

// The main menu's rows: the number at x 40, one pixel above its text at x 60.
struct FilaMenu {
  uint16 y;
  uint8 numero;
  const char* texto;
};
constexpr FilaMenu FILAS_MENU[] = {
    {40, 1, "Grabar"}, {60, 2, "Reproducir"}, {80, 3, "Eliminar"}, {100, 0, "Salir"}};

// The mode dialog's rows, in the order of their keys 0 to 3.
constexpr const char* MODOS[] = {"Reproduccion normal ", "Reproduccion doble velocidad ",
                                 "Reproduccion lenta 1/2 ", "Reproduccion inversa "};

// A two-character number field: blanked first, so that no digit of a longer value remains.
static void dibujar_campo(uint16 x, uint16 y, int32 valor) {
  lcd_puts(x, y, BLACK, "  ");
  lcd_putint(x, y, BLACK, valor);
}

// Redraws the elapsed seconds at (x, 50) in double size when the handler has counted one.
static void mostrar_segundos(uint16 x) {
  if (!time.updated) return;
  lcd_puts_x2(x, 50, BLACK, "  ");
  lcd_putint_x2(x, 50, BLACK, time.numSecs);
  time.updated = FALSE;
}

// Busy-waits until isr_keypad has stored a key that `acepta` takes; returns that reading.
template <typename Acepta>
static uint8 esperar_tecla(Acepta acepta) {
  for (;;) {
    const uint8 k = key;
    if (acepta(k)) return k;
  }
}

extern "C" {

void clean(void) { lcd_draw_hline(11, 300, 11, WHITE, 200); }

void print_menu(void) {
  lcd_draw_box(35, 35, 55, 55, BLACK, 1);
  lcd_draw_box(35, 57, 55, 75, BLACK, 1);
  lcd_draw_box(35, 77, 55, 95, BLACK, 1);
  for (const FilaMenu& fila : FILAS_MENU) {
    lcd_putint(40, fila.y - 1, BLACK, fila.numero);
    lcd_puts(60, fila.y, BLACK, fila.texto);
  }
}

void errores_keypad(uint8 scancode) {
  clean();
  const char* texto = scancode == KEYPAD_TIMEOUT   ? "-> Error KEYPAD_TIMEOUT"
                      : scancode == KEYPAD_FAILURE ? "-> Error KEYPAD_FAILURE"
                                                   : "-> Error tecla pulsada incorrecta";
  lcd_puts(30, 100, BLACK, texto);
}

// One key press per run: the handler keeps the processor until the key is released and has settled,
// and acknowledges last, which drops the requests the key's edges raised meanwhile.
void isr_keypad(void) {
  const uint8 scancode = keypad_getchar();
  if (state == playing && scancode > MAX_OPTIONS && scancode != KEYPAD_KEY7)
    errores_keypad(scancode);
  else
    key = scancode;
  I_ISPC = BIT_KEYPAD;
}

void isr_rtc(void) {
  rtc_time_t rtc_time;
  rtc_gettime(&rtc_time);
  lcd_puts(170, 20, BLACK, "Fecha:");
  dibujar_campo(220, 20, rtc_time.mday);
  lcd_puts(240, 20, BLACK, "/");
  dibujar_campo(250, 20, rtc_time.mon);
  lcd_puts(270, 20, BLACK, "/");
  dibujar_campo(280, 20, rtc_time.year);
  lcd_puts(170, 40, BLACK, "Hora:");
  dibujar_campo(220, 40, rtc_time.hour);
  lcd_puts(240, 40, BLACK, ":");
  dibujar_campo(250, 40, rtc_time.min);
  lcd_puts(270, 40, BLACK, ":");
  dibujar_campo(280, 40, rtc_time.sec);
  I_ISPC = BIT_TICK;
}

void menu_reproducir(void) {
  lcd_puts(11, 30, BLACK, "-> Elige grabacion,7 salir");
  for (uint8 i = 0; i < numGrabaciones; ++i) {
    const uint16 y = 50 + 20 * i;
    lcd_puts(60, y, BLACK, "Grabacion ");
    lcd_putint(150, y, BLACK, i);
  }
  key = NINGUNA;
  keypad_open(isr_keypad);
  const uint8 eleccion = esperar_tecla([](uint8 k) { return k < numGrabaciones || k == VOLVER; });
  keypad_close();
  numSong = eleccion;
}

void menu_modo_reproduccion(void) {
  lcd_puts(11, 30, BLACK, "-> Elige modo de reproduccion");
  key = NINGUNA;
  for (uint8 modo = 0; modo < 4; ++modo) {
    const uint16 y = 50 + 20 * modo;
    lcd_puts(60, y, BLACK, MODOS[modo]);
    lcd_putint(50, y, BLACK, modo);
  }
  keypad_open(isr_keypad);
  const uint8 eleccion = esperar_tecla([](uint8 k) { return k <= 3 || k == VOLVER; });
  keypad_close();
  clean();
  volatile grabacion_t& elegida = grabaciones[numSong];
  audioBlock.index = elegida.ini;
  switch (eleccion) {
    case 0:
      reproducir(timer0_playing);
      break;
    case 1:
      reproducir(timer0_doubleSpeed);
      break;
    case 2:
      reproducir(timer0_halfSpeed);
      break;
    case 3:
      audioBlock.index = elegida.fin;
      reproducir(timer0_Inverso);
      break;
    default:  // back
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Program entry and main loop.

void init_program(void) {
  sys_init();
  timers_init();
  pbs_init();
  lcd_init();
  uda1341ts_init();
  iis_init(IIS_POLLING);
  rtc_init();

  lcd_clear();
  lcd_on();

  audioBlock.buffer = BUFFER;
  audioBlock.maxsize = MAXBYTES;
  audioBlock.size = 0;
  audioBlock.index = 0;
  audioBlock.full = 0;
  audioBlock.played = 0;

  rtc_time_t inicio = {
      .sec = 0, .min = 10, .hour = 19, .mday = 12, .wday = 6, .mon = 1, .year = 18};
  rtc_puttime(&inicio);

  time.numSecs = 0;
  time.updated = FALSE;

  key = NINGUNA_INICIO;
  numGrabaciones = 0;
  numSong = NINGUNA_INICIO;
  goOut = 0;
  irAtras = FALSE;

  lcd_draw_box(0, 0, 310, 230, BLACK, 10);
}

void esperar(void) {
  state = waiting;
  rtc_open(isr_rtc, 127);
  print_menu();
  keypad_open(isr_keypad);
  const uint8 eleccion = esperar_tecla([](uint8 k) { return k <= 3; });
  keypad_close();
  rtc_close();
  clean();
  state = static_cast<state_t>(eleccion);
}

void start_recording(void) {
  if (numGrabaciones < MAX_GRABS && audioBlock.full == 0) {
    grabar();
  } else {
    lcd_puts(30, 100, BLACK, "-> No queremos grabar");
    // Held on timer 3 (free here: no handler and no keypad read uses it), so that the refusal can
    // be read before the main menu replaces it.
    timer3_delay_ms(NO_GRABAR_MS);
  }
  clean();
  key = NINGUNA;
}

void start_playing(void) {
  menu_reproducir();
  clean();
  if (numSong != VOLVER) menu_modo_reproduccion();
  clean();
  key = NINGUNA;
}

void start_erased(void) {
  menu_reproducir();
  clean();
  if (numSong != VOLVER) borrar();
  clean();
  key = NINGUNA;
}

int main(void) {
  init_program();
  while (goOut == 0) {
    esperar();
    switch (state) {
      case waiting:
        goOut = 1;
        break;
      case recording:
        start_recording();
        break;
      case playing:
        start_playing();
        break;
      case erased:
        start_erased();
        break;
    }
  }
  lcd_puts_x2(30, 70, BLACK, "    ADIOS !!");
  // Every interrupt source is closed: the board stays on its last picture.
  while (1) {
  }
}

}  // extern "C"

// ---------------------------------------------------------------------------------------
// The time base shared by the sample handlers: a counted second is TICKS_SEGUNDO runs.

// Counts one run; at the end of a second counts it up (or down, not below 0) and asks the
// foreground to redraw.
static inline void contar_run(uint16& numTicks, bool hacia_atras) {
  numTicks = numTicks - 1;
  if (numTicks != 0) return;
  numTicks = TICKS_SEGUNDO;
  if (!hacia_atras)
    time.numSecs = time.numSecs + 1;
  else if (time.numSecs != 0)
    time.numSecs = time.numSecs - 1;
  time.updated = TRUE;
}

// ---------------------------------------------------------------------------------------
// Recording and erasing.

extern "C" {

void grabar(void) {
  volatile grabacion_t& nueva = grabaciones[numGrabaciones];
  nueva.ini = audioBlock.size;
  time.numSecs = 0;
  lcd_puts_x2(50, 100, BLACK, "GRABANDO:0");
  lcd_puts(50, 132, BLACK, "KEYPAD 3 para");
  timer0_open_tick(timer0_recording, SPS);
  while (keypad_status(KEYPAD_KEY3) == KEY_UP && audioBlock.full == 0) mostrar_segundos(176);
  timer0_close();
  nueva.fin = audioBlock.size - 1;  // after the close: no sample follows it
  numGrabaciones = numGrabaciones + 1;
  if (keypad_status(KEYPAD_KEY3) == KEY_DOWN) keypad_wait_keyup(KEYPAD_KEY3);
}

// Stores the average of the second values of two successive frames.
void timer0_recording(void) {
  static uint16 numTicks = TICKS_SEGUNDO;
  const uint32 size = audioBlock.size;
  if (size < audioBlock.maxsize) {
    int16 descarte, ch0, ch1;
    iis_getSample(&descarte, &ch0);
    iis_getSample(&descarte, &ch1);
    audioBlock.buffer[size] = static_cast<int16>((static_cast<int32>(ch0) + ch1) / 2);
    audioBlock.size = size + 1;
    contar_run(numTicks, false);
  } else {
    audioBlock.full = 1;
    numTicks = TICKS_SEGUNDO;
  }
  I_ISPC = BIT_TIMER0;
}

void borrar(void) {
  volatile grabacion_t* const tabla = grabaciones;
  const uint8 k = numSong;
  const uint8 n = numGrabaciones;
  const uint32 size = audioBlock.size;
  const uint32 nuevo_size = size + tabla[k].ini - tabla[k].fin - 1;

  // Move the later samples down over the erased ones, lowest first: the destination always lies
  // below the source. An empty recording leaves every sample where it is.
  int16* const muestras = audioBlock.buffer;
  uint32 origen = tabla[k].fin + 1;
  uint32 destino = tabla[k].ini;
  if (origen != destino) {
    while (origen < size) {
      muestras[destino] = muestras[origen];
      destino = destino + 1;
      origen = origen + 1;
    }
  }

  // Shift the later entries down one place, each starting right after its predecessor.
  for (uint8 j = k; j + 1 < n; ++j) {
    const uint8 i = j + 1;
    if (j != k) tabla[j].ini = tabla[j - 1].fin + 1;
    tabla[j].fin = tabla[j].ini + (tabla[i].fin - tabla[i].ini);
  }

  numGrabaciones = n - 1;
  audioBlock.size = nuevo_size;
  audioBlock.full = 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------
// Playback. Each run sends one stored sample as one, two or four frames, the same value in both
// channels, and counts the run.

// Whether `index` lies inside the selected recording. Counted as an offset from its start, so that
// a recording with no samples holds no index, also when it starts at sample 0 and its fin wraps to
// 0xFFFFFFFF.
static inline bool en_grabacion(uint32 index) {
  const volatile grabacion_t& elegida = grabaciones[numSong];
  const uint32 ini = elegida.ini;
  return index - ini < elegida.fin + 1 - ini;
}

static inline void enviar(int16 muestra, int frames) {
  for (int f = 0; f < frames; ++f) iis_putSample(muestra, muestra);
}

// The end of the recording: no frame is sent, played is raised and the next second starts afresh.
// The count of seconds is left as it is: the sample handlers leave the foreground so little time
// that a second counted a few samples before the end is drawn only after the end, and drawn from a
// count already reset it would show 0 in its place. reproducir resets the count when it starts.
static inline void fin_de_grabacion(uint16& numTicks) {
  audioBlock.played = 1;
  numTicks = TICKS_SEGUNDO;
}

// Backwards at the start of the recording: no frame is sent, and the seconds start again from 0
// without a redraw, so that playing forwards again counts 1 first.
static inline void al_principio(uint16& numTicks) {
  numTicks = TICKS_SEGUNDO;
  time.numSecs = 0;
}

// Forwards from index, `frames` frames per sample; raises played past the last sample.
static inline void adelante(uint16& numTicks, int frames) {
  const uint32 i = audioBlock.index;
  if (en_grabacion(i)) {
    const int16 muestra = audioBlock.buffer[i];
    audioBlock.index = i + 1;
    enviar(muestra, frames);
    contar_run(numTicks, false);
  } else {
    fin_de_grabacion(numTicks);
  }
}

// Backwards in normal mode, down to the sample after ini; held at ini, silent, without ending.
static inline void atras(uint16& numTicks) {
  const uint32 ini = grabaciones[numSong].ini;
  uint32 i = audioBlock.index;
  // Key 7 seen right after the last sample was sent: go back from the last sample, not from the one
  // past the recording.
  if (i > ini && !en_grabacion(i)) i = grabaciones[numSong].fin;
  if (i > ini) {
    const int16 muestra = audioBlock.buffer[i];
    audioBlock.index = i - 1;
    enviar(muestra, 2);
    contar_run(numTicks, true);
  } else {
    audioBlock.index = i;
    al_principio(numTicks);
  }
}

extern "C" {

void reproducir(void (*fun)(void)) {
  time.numSecs = 0;
  time.updated = FALSE;
  lcd_puts_x2(50, 100, BLACK, "REPRODUCIENDO:0");
  lcd_puts(50, 132, BLACK, "KEYPAD 3 para");
  timer0_open_tick(fun, SPS);
  while (keypad_status(KEYPAD_KEY3) == KEY_UP && audioBlock.played == 0) {
    irAtras = keypad_status(KEYPAD_KEY7) == KEY_DOWN ? TRUE : FALSE;
    mostrar_segundos(256);
  }
  timer0_close();
  audioBlock.played = 0;  // after the close: no late run can raise it again
  mostrar_segundos(256);  // a second counted just before the end, not drawn yet
  if (keypad_status(KEYPAD_KEY3) == KEY_DOWN) keypad_wait_keyup(KEYPAD_KEY3);
}

void timer0_playing(void) {
  static uint16 numTicks = TICKS_SEGUNDO;
  if (!irAtras)
    adelante(numTicks, 2);
  else
    atras(numTicks);
  I_ISPC = BIT_TIMER0;
}

void timer0_doubleSpeed(void) {
  static uint16 numTicks = TICKS_SEGUNDO;
  adelante(numTicks, 1);
  I_ISPC = BIT_TIMER0;
}

void timer0_halfSpeed(void) {
  static uint16 numTicks = TICKS_SEGUNDO;
  adelante(numTicks, 4);
  I_ISPC = BIT_TIMER0;
}

// From fin down to the sample after ini, as the backward branch of normal mode: the sample at ini
// is not sent. A recording with no samples starts at fin = ini - 1, which lies outside it also
// when it wraps to 0xFFFFFFFF at sample 0, so it ends on the first run.
void timer0_Inverso(void) {
  static uint16 numTicks = TICKS_SEGUNDO;
  const uint32 i = audioBlock.index;
  if (i > grabaciones[numSong].ini && en_grabacion(i)) {
    const int16 muestra = audioBlock.buffer[i];
    audioBlock.index = i - 1;
    enviar(muestra, 2);
    contar_run(numTicks, false);
  } else {
    fin_de_grabacion(numTicks);
  }
  I_ISPC = BIT_TIMER0;
}

}  // extern "C"
