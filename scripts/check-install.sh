#!/usr/bin/env bash
# Installs the host backend into a temporary prefix, then builds and runs the examples against
# that installation, as another project would use it; and checks that the two mistakes a consumer
# is likely to make stop the build with a message naming the cause.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scripts/configure.sh host "$work/build" -DVUVUVERA3_TESTS=OFF -DVUVUVERA3_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
# The examples are other projects, without the presets: Ninja as the library's build uses.
generator=(-G Ninja)
cmake --build "$work/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
cmake --install "$work/build" >/dev/null
for example in quick_start fill_and_sum own_kernel; do
  cmake -S "examples/$example" -B "$work/$example" "${generator[@]}" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/$example" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  echo "-- $example"
  "$work/$example/$example"
done
# And with CMake's default generator, which a consumer following the README gets.
cmake -S examples/own_kernel -B "$work/own_kernel_default" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/own_kernel_default" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
echo "-- own_kernel, default generator"
"$work/own_kernel_default/own_kernel" >/dev/null

# expect_failure NAME PATTERN COMMAND...: COMMAND must fail, printing PATTERN.
expect_failure() {
  local name=$1 pattern=$2
  shift 2
  if "$@" >"$work/out.txt" 2>&1; then
    echo "-- $name: succeeded where it must fail"
    return 1
  fi
  if ! grep -q "$pattern" "$work/out.txt"; then
    echo "-- $name: failed without naming the cause:"
    cat "$work/out.txt"
    return 1
  fi
  echo "-- $name: stopped, naming the cause"
}

# A C++-only consumer that forgot vuvuvera3_cuda_sources.
mkdir -p "$work/forgot"
cp examples/fill_and_sum/main.cu "$work/forgot/"
cat >"$work/forgot/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(forgot LANGUAGES CXX)
find_package(vuvuvera3 CONFIG REQUIRED)
add_executable(forgot main.cu)
vuvuvera3_target(forgot)
CMAKE
expect_failure "a .cu file not marked for the backend" "call vuvuvera3_cuda_sources(main.cu)" \
  cmake -S "$work/forgot" -B "$work/forgot/build" -DCMAKE_PREFIX_PATH="$work/prefix"

# nvcc compiling against the host backend's installation.
if command -v nvcc >/dev/null 2>&1; then
  expect_failure "nvcc against a host-backend installation" "built for the host backend" \
    nvcc -std=c++17 -c -I"$work/prefix/include" examples/fill_and_sum/main.cu -o "$work/nvcc.o"
fi

# The MPI example: the same last line for 1, 2 and 4 ranks.
if command -v mpirun >/dev/null 2>&1 && command -v mpicxx >/dev/null 2>&1; then
  cmake -S examples/mpi_fill -B "$work/mpi_fill" "${generator[@]}" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/mpi_fill" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  # Open MPI refuses root unless told; CI runs as root. More ranks than cores are fine here.
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  lines=()
  for ranks in 1 2 4; do
    line=$(timeout 300 mpirun --oversubscribe -np "$ranks" "$work/mpi_fill/mpi_fill" | tail -n 1)
    echo "-- mpi_fill on $ranks rank(s): $line"
    lines+=("$line")
  done
  if [ "${lines[0]}" != "${lines[1]}" ] || [ "${lines[0]}" != "${lines[2]}" ]; then
    echo "-- mpi_fill: the ranks' results differ"
    exit 1
  fi
else
  echo "-- mpi_fill: MPI not found, not built"
fi
