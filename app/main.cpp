// Program entry.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("ke-mir 0.1.0\n");
      return 0;
    }
  }
  std::fprintf(stderr, "ke-mir: the monitor is not assembled yet\n");
  return 1;
}
