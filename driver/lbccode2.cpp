// Skeleton of the command-line program.
#include "lbc.h"

int main() { return 1; }
