// The seed mixers are inline in their header.
#include "vuvuvera3/vyrcusplitmix.hpp"
