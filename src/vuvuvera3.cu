// The constants are defined in the library header; this module exists so that the header is
// compiled once on its own and keeps compiling without any other module.
#include "vuvuvera3/vuvuvera3.hpp"
