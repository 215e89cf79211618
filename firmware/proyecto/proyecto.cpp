// The recorder application. For now it brings the system up and waits.
#include "proyecto.h"

#include "system.h"

extern "C" int main(void) {
  sys_init();
  while (1) {
  }
}
