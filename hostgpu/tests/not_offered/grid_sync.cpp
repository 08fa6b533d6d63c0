// expect: grid_group::sync \(a grid-wide barrier\) is not offered by the host backend
#include <cooperative_groups.h>

__global__ void sync_kf() { cooperative_groups::this_grid().sync(); }

int main() {}
