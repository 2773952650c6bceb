#include "uci.h"

int main() { return qv::uciMain(); }
