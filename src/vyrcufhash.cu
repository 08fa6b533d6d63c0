// The coordinate hashes are inline in their header.
#include "vuvuvera3/vyrcufhash.hpp"
