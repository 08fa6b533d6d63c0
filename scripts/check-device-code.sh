#!/usr/bin/env bash
# Reads what nvcc made of the library's kernels in linked cuda executables (their SASS and
# resource usage, through the toolkit's cuobjdump or the one its package registry provides),
# prints for every architecture a table of registers, stack and local memory per kernel, and
# fails when, for any architecture, a fill or reduction kernel (dbuff_*_kf, dbuff_stream_kf) calls
# a function that is not one of the math library's, uses local memory, or keeps a stack frame
# larger than the one the table below allows it (none for most: only the normal fills, whose
# deviates call the math library's slow paths for rare arguments, keep the frames those need);
# and when a reduction's loop issues fewer loads before it uses the first of them than the
# bandwidth estimate in docs/performance.md is built on.
# Usage: scripts/check-device-code.sh <cuda executable>...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <cuda executable>..." >&2; exit 2; }
cuobjdump=$(command -v cuobjdump || true)
if [ -z "$cuobjdump" ]; then
  python3 -m pip install --quiet nvidia-cuda-cuobjdump >/dev/null 2>&1 || true
  cuobjdump=$(python3 -c 'import nvidia, os; print(os.path.join(list(nvidia.__path__)[0], "cu13", "bin", "cuobjdump"))' 2>/dev/null || true)
fi
[ -x "$cuobjdump" ] || { echo "cuobjdump not found, and not installable from the package registry" >&2; exit 1; }
# cuobjdump disassembles through nvdisasm, found on the PATH or beside it.
if ! command -v nvdisasm >/dev/null 2>&1 && [ ! -x "$(dirname "$cuobjdump")/nvdisasm" ]; then
  python3 -m pip install --quiet nvidia-cuda-nvdisasm >/dev/null 2>&1 || true
fi
PATH="$PATH:$(dirname "$cuobjdump")"
command -v nvdisasm >/dev/null 2>&1 || { echo "nvdisasm not found, and not installable from the package registry" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for exe in "$@"; do
  "$cuobjdump" -res-usage "$exe" >>"$work/usage.txt"
  "$cuobjdump" -elf "$exe" >>"$work/elf.txt"
  "$cuobjdump" -sass "$exe" >>"$work/sass.txt"
done
python3 - "$work/usage.txt" "$work/elf.txt" "$work/sass.txt" <<'PY'
import re, subprocess, sys

# The stack a checked kernel may keep, in bytes, by its shown name; every other one keeps none.
STACK_ALLOWED = {
    "vevorez::random::dbuff_randnf_kf": 32,
    "vevorez::dbuff_rand_dpr32n_kf": 32,
    "vevorez::random::dbuff_randn_kf": 40,
    "vevorez::random::dbuff_stream_kf<draw_randn>": 40,
    "vevorez::random::dbuff_stream_kf<draw_randnf>": 32,
}
checked = re.compile(r"dbuff_\w+_kf")
# The loads a reduction's loop must issue before it uses the first of them, by shown name: the
# counts at which the estimate of docs/performance.md reaches 70% of the bandwidth at 2^24
# elements, 0.7 x 760 GB/s x 540 ns over 4 bytes x 5,120 threads (the sum) and x 12,800 (the
# minimum and maximum). With fewer, their few thousand threads cannot keep the memory busy.
LOADS_REQUIRED = {
    "void vevorez::dbuff_sum_kf<float>": 15,
    "void vevorez::dbuff_minmax_kf<float>": 6,
}
math_paths = re.compile(r"^__(internal_|cuda_sm\d+_)")

def by_arch(text):
    """The text of each architecture's part (sections of several executables merged)."""
    parts = re.split(r"^\s*arch = (sm_\d+)\s*$", text, flags=re.M)
    merged = {}
    for arch, body in zip(parts[1::2], parts[2::2]):
        merged[arch] = merged.get(arch, "") + body
    return merged

def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout.split("\n")
    return dict(zip(names, out))

def shown(mangled, demangled):
    pretty = demangled.split("(")[0].replace("(anonymous namespace)::", "")
    if pretty.startswith("__nv_static") or "dbuff_stream_kf" in mangled:
        kind = re.search(r"draw_(\w+?)E", mangled)
        pretty = "vevorez::random::dbuff_stream_kf<draw_%s>" % (kind.group(1) if kind else "?")
    return pretty

def functions(sass):
    """The SASS of each function of one architecture's part, by mangled name."""
    parts = re.split(r"^\s*Function : (\S+)\s*$", sass, flags=re.M)
    merged = {}
    for name, body in zip(parts[1::2], parts[2::2]):
        merged.setdefault(name, body)
    return merged

def registers(operand):
    """The registers an operand names: R8.64 names R8 and R9."""
    out = set()
    for number, wide in re.findall(r"\bR(\d+)(\.64)?\b", operand):
        out.add(int(number))
        if wide:
            out.add(int(number) + 1)
    return out

def loads_in_flight(sass):
    """The most global loads any loop of the code issues before an instruction reads one's value."""
    code = [(int(a, 16), op, args) for a, op, args in
            re.findall(r"/\*([0-9a-f]{4,})\*/\s+(?:@!?U?PT?\d*\s+)?([A-Z][\w.]*)\s*([^;]*);", sass)]
    best = 0
    for end, (address, op, args) in enumerate(code):
        target = re.match(r"(?:0x)?([0-9a-f]+)\s*$", args.strip()) if op.startswith("BRA") else None
        if target is None or int(target.group(1), 16) > address:
            continue
        start = next(k for k, c in enumerate(code) if c[0] >= int(target.group(1), 16))
        pending, loads = set(), 0
        for _, op2, args2 in code[start:end + 1]:
            operands = [o.strip() for o in args2.split(",")]
            writes = not op2.startswith(("ST", "BRA", "ISETP", "FSETP", "RED", "EXIT")) and operands and operands[0].startswith("R")
            reads = set().union(*(registers(o) for o in (operands[1:] if writes else operands))) if operands else set()
            if reads & pending:
                break
            if op2.startswith("LDG"):
                pending |= registers(operands[0])
                loads += 1
        best = max(best, loads)
    return best

usage, elf = by_arch(open(sys.argv[1]).read()), by_arch(open(sys.argv[2]).read())
sass = by_arch(open(sys.argv[3]).read())
if not usage:
    sys.exit("no architecture found in the resource usage: is this a cuda executable?")
failures = []
found, in_flight = set(), {}
for arch in sorted(usage, key=lambda a: int(a[3:])):
    kernels = {}
    for name, regs, stack, local in re.findall(r"Function (\S+):\s*REG:(\d+) STACK:(\d+) SHARED:\d+ LOCAL:(\d+)",
                                             usage[arch]):
        kernels[name] = (int(regs), int(stack), int(local))
    # Calls out of each function, by the callee's name: the call relocations of its code section.
    calls = {}
    # Older architectures keep them in .rel sections as ABS47_34, sm_120 in .rela ones (with an
    # addend) as ABS55_16_34.
    for name, body in re.findall(r"\.section \.rela?\.text\.(\S+)\s+RELA?\n((?:0x\S+\s+\S+\s+\S+(?:[ \t]+\S+)?\n)*)",
                                 elf.get(arch, "")):
        calls.setdefault(name, set()).update(re.findall(r"0x\S+\s+(\S+)\s+R_CUDA_ABS(?:47_34|55_16_34)\b", body))
    names = demangle(list(kernels))
    code = functions(sass.get(arch, ""))
    rows = {}
    for name, (regs, stack, local) in kernels.items():
        pretty = shown(name, names[name])
        own = sorted(c for c in calls.get(name, ()) if not math_paths.match(c))
        math = sorted(c for c in calls.get(name, ()) if math_paths.match(c))
        rows[pretty] = (regs, stack, local, ", ".join(math) or "-", ", ".join(own) or "-")
        if not checked.search(name) or name.startswith("__cuda"):
            continue
        allowed = STACK_ALLOWED.get(pretty, 0)
        why = []
        if own:
            why.append("calls " + ", ".join(own))
        if local:
            why.append("%d bytes of local memory" % local)
        if stack > allowed:
            why.append("a stack of %d bytes where %d are allowed" % (stack, allowed))
        if pretty in LOADS_REQUIRED:
            found.add(pretty)
            loads = loads_in_flight(code.get(name, ""))
            in_flight.setdefault(pretty, []).append("%s: %d" % (arch, loads))
            if loads < LOADS_REQUIRED[pretty]:
                why.append("%d loads in flight per thread where %d are needed" % (loads, LOADS_REQUIRED[pretty]))
        if why:
            failures.append("%s on %s: %s" % (pretty, arch, "; ".join(why)))
    print("\n%s:\n" % arch)
    print("| kernel | registers | stack | local | math slow paths called | other calls |")
    print("|---|---|---|---|---|---|")
    for pretty in sorted(rows):
        print("| `%s` | %d | %d | %d | %s | %s |" % ((pretty,) + rows[pretty]))
for pretty in sorted(LOADS_REQUIRED):
    if pretty in found:
        print("\n%s, loads in flight per thread: %s" % (pretty, ", ".join(in_flight[pretty])))
    else:
        failures.append("%s: not found, so its loads in flight were not counted" % pretty)
if failures:
    print("\nfill or reduction kernels beyond what they may use:")
    for f in failures:
        print("  " + f)
    sys.exit(1)
print("\nno fill or reduction kernel calls a function of its own, uses local memory or keeps a stack beyond its allowance,"
      " on any of " + ", ".join(sorted(usage, key=lambda a: int(a[3:]))))
PY
