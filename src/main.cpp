// Placeholder until the run driver lands.
#include <cstdio>
int main() {
  std::puts("vortane: the run driver is not built yet");
  return 1;
}
