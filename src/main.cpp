#include "lib/start/app.h"

int main() { tervold::run_app(); }
