#!/usr/bin/env bash
# Reads what nvcc made of the library's kernels in linked cuda executables (their SASS and
# resource usage, through the toolkit's cuobjdump or the one its package registry provides),
# prints a table of registers, stack and local memory per kernel, and fails when a fill or
# reduction kernel calls a function of its own or keeps a stack frame. The normal fills may keep
# the stack of the math library's slow paths for large arguments (the cosine's argument
# reduction), which they call; nothing else may.
# Usage: scripts/check-device-code.sh <cuda executable>...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <cuda executable>..." >&2; exit 2; }
cuobjdump=$(command -v cuobjdump || true)
if [ -z "$cuobjdump" ]; then
  python3 -m pip install --quiet nvidia-cuda-cuobjdump >/dev/null 2>&1 || true
  cuobjdump=$(python3 -c 'import nvidia, os; print(os.path.join(list(nvidia.__path__)[0], "cu13", "bin", "cuobjdump"))' 2>/dev/null || true)
fi
[ -x "$cuobjdump" ] || { echo "cuobjdump not found, and not installable from the package registry" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for exe in "$@"; do
  "$cuobjdump" -res-usage "$exe" >>"$work/usage.txt"
  "$cuobjdump" -elf "$exe" >>"$work/elf.txt"
done
python3 - "$work/usage.txt" "$work/elf.txt" <<'PY'
import re, subprocess, sys
usage, elf = open(sys.argv[1]).read(), open(sys.argv[2]).read()
def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout.split("\n")
    return dict(zip(names, out))
kernels = {}
for name, regs, stack, local in re.findall(r"Function (\S+):\s*REG:(\d+) STACK:(\d+) SHARED:\d+ LOCAL:(\d+)", usage):
    kernels[name] = (int(regs), int(stack), int(local))
# Calls out of each function, by the callee's name: the call relocations of its code section.
calls = {}
for name, body in re.findall(r"\.section \.rel\.text\.(\S+)\s+REL\n((?:0x\S+\s+\S+\s+\S+\n)*)", elf):
    calls.setdefault(name, set()).update(re.findall(r"0x\S+\s+(\S+)\s+R_CUDA_ABS47_34", body))
names = demangle(list(kernels))
checked = re.compile(r"dbuff_\w+_kf|dbuff_stream_kf")
math_paths = re.compile(r"^__(internal_|cuda_sm\d+_)")
rows, failures = [], []
for name, (regs, stack, local) in sorted(kernels.items(), key=lambda kv: names[kv[0]]):
    pretty = names[name].split("(")[0].replace("(anonymous namespace)::", "")
    pretty = re.sub(r"^__nv_static_\w+?__ZN", "", pretty) if pretty.startswith("__nv_static") else pretty
    if pretty.startswith("__nv_static") or "dbuff_stream_kf" in name:
        kind = re.search(r"draw_(\w+?)E", name)
        pretty = "vevorez::random::dbuff_stream_kf<draw_%s>" % (kind.group(1) if kind else "?")
    own_calls = sorted(c for c in calls.get(name, ()) if not math_paths.match(c))
    math_calls = sorted(c for c in calls.get(name, ()) if math_paths.match(c))
    rows.append((pretty, regs, stack, local, ", ".join(math_calls) or "-", ", ".join(own_calls) or "-"))
    if checked.search(name) and (own_calls or (stack and not math_calls) or local):
        failures.append(pretty)
print("| kernel | registers | stack | local | math slow paths called | other calls |")
print("|---|---|---|---|---|---|")
seen = set()
for r in rows:
    if r[0] in seen:
        continue
    seen.add(r[0])
    print("| `%s` | %d | %d | %d | %s | %s |" % r)
if failures:
    print("\nfill or reduction kernels with a call or a stack frame of their own: " + ", ".join(sorted(set(failures))))
    sys.exit(1)
print("\nno fill or reduction kernel calls a function of its own or keeps a stack frame of its own")
PY
