/* Guest kernels for the CPU engine benchmark, built for the ARM7TDMI and for the host: the
 * host's result checks the guest's. Each takes a round count and returns a checksum. */
#include <stdint.h>

struct node {
  struct node* next;
  uint32_t value;
};

enum { kNodes = 2048, kN = 16, kBytes = 1024 };

/* Lists, matrices and a table-driven CRC over RAM, as a CPU benchmark mixes them. */
uint32_t kernel_memory(uint32_t rounds, uint32_t* heap) {
  struct node* nodes = (struct node*)heap;
  int32_t* a = (int32_t*)(nodes + kNodes);
  int32_t* b = a + kN * kN;
  int32_t* c = b + kN * kN;
  uint32_t* table = (uint32_t*)(c + kN * kN);
  uint8_t* bytes = (uint8_t*)(table + 256);
  uint32_t check = 0;
  for (uint32_t i = 0; i < kNodes; i++) {
    nodes[i].next = &nodes[(i * 7 + 1) % kNodes];
    nodes[i].value = i * 2654435761u;
  }
  for (uint32_t i = 0; i < kN * kN; i++) {
    a[i] = (int32_t)(i * 3 + 1);
    b[i] = (int32_t)(i ^ 5);
  }
  for (uint32_t i = 0; i < kBytes; i++) bytes[i] = (uint8_t)(i * 31);
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    table[i] = crc;
  }
  for (uint32_t r = 0; r < rounds; r++) {
    struct node* p = nodes;
    for (uint32_t k = 0; k < kNodes; k++) {
      check += p->value;
      p->value ^= check;
      p = p->next;
    }
    for (uint32_t i = 0; i < kN; i++)
      for (uint32_t j = 0; j < kN; j++) {
        int32_t sum = 0;
        for (uint32_t k = 0; k < kN; k++) sum += a[i * kN + k] * b[k * kN + j];
        c[i * kN + j] = sum;
      }
    check += (uint32_t)c[r % (kN * kN)];
    a[r % (kN * kN)] ^= (int32_t)check;
    uint32_t crc = 0xffffffffu;
    for (uint32_t i = 0; i < kBytes; i++) crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    check ^= ~crc;
    bytes[r % kBytes] ^= (uint8_t)check;
  }
  return check;
}

/* Branches: a pseudo-random walk through a switch, a data-dependent if, and short loops. */
uint32_t kernel_branch(uint32_t rounds) {
  uint32_t x = 12345, count = 0;
  for (uint32_t r = 0; r < rounds; r++) {
    for (uint32_t i = 0; i < 256; i++) {
      x = x * 1103515245u + 12345u;
      switch ((x >> 16) & 7) {
        case 0: count += 3; break;
        case 1: count ^= x; break;
        case 2: count -= x >> 3; break;
        case 3: count = (count << 1) | (count >> 31); break;
        case 4: count += i; break;
        case 5: count ^= 0x5a5a; break;
        default: count++; break;
      }
      if (x & 0x100) count++; else count--;
      uint32_t n = (x >> 22) | 1, steps = 0;
      while (n != 1 && steps < 24) {
        n = (n & 1) ? 3 * n + 1 : n >> 1;
        steps++;
      }
      count += steps;
    }
  }
  return count;
}

/* Register-only arithmetic. */
uint32_t kernel_registers(uint32_t rounds) {
  uint32_t a = 1, b = 2, c = 3, d = 4;
  for (uint32_t r = 0; r < rounds; r++) {
    a += b ^ c;
    b = (b << 3) | (b >> 29);
    c -= a;
    d ^= a + c;
  }
  return a ^ b ^ c ^ d;
}
