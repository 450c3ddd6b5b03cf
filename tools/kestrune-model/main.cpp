#include <cstdio>
int main() { std::fprintf (stderr, "kestrune-model: not built yet\n"); return 1; }
