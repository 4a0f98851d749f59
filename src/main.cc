// Program entry: a command-line mode when the first argument names one,
// otherwise the app.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::puts("velmora");
  return 0;
}
