// zivra: serves one JSON request, prints one JSON line, exits 0.
#include "app/dispatch.h"

int main(int argc, char** argv) { zivra::app::run(argc, argv); }
