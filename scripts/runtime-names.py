#!/usr/bin/env python3
"""The runtime API's names on the host backend.

  runtime-names.py check TOOLKIT_INCLUDE  every function, type, enumerator and macro the toolkit's
                                          runtime headers declare is offered by hostgpu's headers
                                          or listed as not offered; prints each that is neither
  runtime-names.py readme                 the README's list of what is not offered, from the list
  runtime-names.py check-readme           the README's list is what readme prints

The not-offered list is hostgpu/include/hostgpu/detail/not_offered.def. A name counts as offered
when it is declared by hostgpu's headers (cuda_runtime.h, cooperative_groups.h, cuda.h) or the C
and C++ libraries they and device code include, as the compiler's preprocessor shows them.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = os.path.join(ROOT, "hostgpu/include/hostgpu/detail/not_offered.def")
README = os.path.join(ROOT, "README.md")
HEADERS = ["cuda_runtime_api.h", "driver_types.h", "cuda_runtime.h", "vector_types.h", "device_functions.h",
           "crt/device_functions.h", "math_functions.h", "crt/math_functions.h", "cooperative_groups.h"]
SKIP_CALLS = {"sizeof", "decltype", "alignas", "defined", "static_assert", "return", "if", "while", "for",
              "switch", "operator", "__attribute__", "__declspec", "__align__", "__launch_bounds__", "noexcept",
              "__asm__", "asm", "__builtin_expect"}
KEYWORDS = {"const", "volatile", "unsigned", "signed", "int", "long", "short", "char", "float", "double", "void",
            "bool", "struct", "enum", "class", "union", "typename", "template", "static", "extern", "inline",
            "public", "private", "protected", "namespace", "using", "typedef", "return", "true", "false", "this",
            "friend", "virtual", "explicit", "constexpr", "auto", "size_t"}


def toolkit_headers(include):
    paths = [os.path.join(include, h) for h in HEADERS]
    paths += sorted(os.path.join(include, f) for f in os.listdir(include) if re.match(r"sm_\d+_intrinsics\.h$", f))
    return [p for p in paths if os.path.isfile(p)]


# The headers' own machinery, which programs do not name: helpers of the math and cooperative
# groups headers, compiler spellings, and the driver API's identifiers the runtime's headers use.
MACHINERY = re.compile(r"^(NV_|EXCLUDE_FROM_RTC$|OK$|CU|CUDART_DEVICE$|_[a-z]|__pm\d$|__func__$|__dv$|__builtin_"
                       r"|__libcpp_|__cmath_|__pow_helper$|__local_warpSize$|__static_|__single_warp|__multi_warp"
                       r"|gg$|gg_data$|tg_data$|th$|valid$|node$|graph$|hGraph$|numDependencies$|pDependencies$"
                       r"|get_type$|get_mask$|build_mask$|group_data$|laneid$|shfl_impl$|collectives_scheme$"
                       r"|sync_warps|get_scratch_location$|get_sync_location$|init_barriers$|\w*_lambda$"
                       r"|multi_warp_|internal_|\w+_impl$|\w+_internal$|thread_group_base$|static\w+BaseT$"
                       r"|verify_thread_block_tile_size$|_get_tiled_threads$|_is_multi_warp$|_packLanes$"
                       r"|\w+4_(16|32)a$|blockSizeToDynamicSMemSize$|grid_dim$|block_dim$)")


def public(name):
    # Include guards, qualifier spellings and helpers with an implementation prefix.
    if re.match(r"_[A-Z_]", name) and not re.match(r"__[a-z]", name):
        return False
    if re.match(r"__(nv|cuda|internal|cudart|device_builtin|host__|device__|global__|shared__|constant__)", name):
        return False
    return len(name) > 1 and name not in KEYWORDS and not MACHINERY.match(name)


def declared_names(text):
    """The functions, types, enumerators and macros that a header's text declares: name -> kind."""
    kinds = {}

    # A name declared twice takes its stronger kind: a function the header also defines as a
    # macro (for its per-thread default stream) is a function.
    strength = {"VALUE": 0, "TYPE": 1, "DEVICE": 2, "CALL": 2}

    def add(names, kind):
        for n in names:
            if public(n) and not n.isdigit() and strength[kind] >= strength[kinds.get(n, "VALUE")]:
                kinds[n] = kind

    add(re.findall(r"^\s*#\s*define\s+(\w+)", text, re.M), "VALUE")
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"^\s*#[^\n]*(\\\n[^\n]*)*", " ", text, flags=re.M)
    for body in re.findall(r"\benum\b[^{};]*\{([^}]*)\}", text):
        add(re.findall(r"(?:^|,)\s*(\w+)\s*(?==|,|$)", body.strip()), "VALUE")
    add(re.findall(r"\b(?:struct|enum|class|union)\s+(?:__\w+\s+)*(\w+)\s*[{:;]", text), "TYPE")
    add(re.findall(r"\btypedef\b[^;{]*?\(\s*(?:\w+\s+)?\*\s*(\w+)\s*\)", text), "TYPE")
    add(re.findall(r"\btypedef\b[^;{]*?(\w+)\s*(?:\[[^\]]*\])?\s*;", text), "TYPE")
    for statement in re.split(r"[;{}]", text):
        for word in re.findall(r"(\w+)\s*\(", statement):
            if word in SKIP_CALLS or re.match(r"^[A-Z_0-9]+$", word):
                continue
            add([word], "CALL" if word.startswith("cuda") else "DEVICE")
            break
    return kinds


def offered_names():
    """Every identifier hostgpu's headers and the libraries they include declare, and their macros."""
    source = "#include <cuda.h>\n#include <cuda_runtime.h>\n#include <cooperative_groups.h>\n" \
             "#include <cooperative_groups/reduce.h>\n#include <cmath>\n#include <cstdlib>\n#include <cstdio>\n" \
             "#include <cstring>\n#include <cassert>\n#include <ctime>\n"
    include = os.path.join(ROOT, "hostgpu/include")
    cxx = os.environ.get("CXX", "c++")
    out = subprocess.run([cxx, "-std=c++17", "-E", "-dD", "-x", "c++", "-I", include, "-I",
                          os.path.join(include, "hostgpu/cuda"), "-"], input=source, capture_output=True, text=True,
                         check=True).stdout
    return set(re.findall(r"\w+", out))


def not_offered():
    """The list's entries: (kind, name, what), in the list's order."""
    with open(LIST) as f:
        return re.findall(r'^HOSTGPU_NOT_OFFERED_(\w+)\((\w+), "([^"]*)"\)', f.read(), re.M)


def check(include):
    headers = toolkit_headers(include)
    if not headers:
        print(f"runtime-names: no toolkit headers under {include}")
        return 1
    kinds = {}
    for h in headers:
        with open(h, errors="replace") as f:
            for name, kind in declared_names(f.read()).items():
                if kinds.get(name) in (None, "VALUE"):
                    kinds[name] = kind
    wanted = set(kinds)
    listed = {name for _, name, _ in not_offered()}
    offered = offered_names()
    missing = sorted(wanted - offered - listed)
    for name in missing:
        print(f"runtime-names: {name} ({kinds[name].lower()}) is neither offered nor listed as not offered")
    print(f"runtime-names: {len(wanted)} names in {len(headers)} headers, {len(listed & wanted)} not offered, "
          f"{len(missing)} neither")
    return 1 if missing else 0


README_BEGIN = "<!-- not offered: generated by scripts/runtime-names.py readme -->"
README_END = "<!-- end of the generated list -->"


def readme_list():
    groups = {}
    for kind, name, what in not_offered():
        groups.setdefault(what, []).append(name)
    lines = [README_BEGIN]
    for what, names in groups.items():
        lines.append(f"- {what}: " + ", ".join(f"`{n}`" for n in names))
    lines.append(README_END)
    return "\n".join(lines) + "\n"


def check_readme():
    with open(README) as f:
        text = f.read()
    at, end = text.find(README_BEGIN), text.find(README_END)
    if at < 0 or end < 0:
        print("runtime-names: the README has no generated list of what is not offered")
        return 1
    if text[at:end + len(README_END) + 1] != readme_list():
        print("runtime-names: the README's list of what is not offered is stale: "
              "run scripts/runtime-names.py readme and put its output in its place")
        return 1
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "check":
        return check(argv[2])
    if len(argv) == 2 and argv[1] == "readme":
        sys.stdout.write(readme_list())
        return 0
    if len(argv) == 2 and argv[1] == "check-readme":
        return check_readme()
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
