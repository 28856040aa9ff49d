#include "lib/app.h"

int main() {
  tervold::run_app();
  return 0;
}
