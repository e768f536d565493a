#include <cstdio>
int main() {
    std::fprintf(stderr, "updater-sim: not built yet\n");
    return 2;
}
