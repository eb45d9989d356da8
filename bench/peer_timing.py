"""peer_timing.py: what the side-by-side runners share: the best-of-N timer and the library."""
import ctypes
import os
import time


def best_ms(fn, runs=7, warm_up=True):
    """The fastest of `runs` calls of fn, in milliseconds; one untimed call first warms caches."""
    if warm_up:
        fn()
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times) * 1000


def runner_args(argv, runs=7):
    """The positional arguments (the script, then the library's folder) and the --runs N count."""
    if "--runs" in argv:
        runs = int(argv[argv.index("--runs") + 1])
        argv = argv[:argv.index("--runs")] + argv[argv.index("--runs") + 2:]
    return [a for a in argv if not a.startswith("--")], runs


_library = None


def load_vlmcore(argv):
    """libvlmcore.so from the folder given as the first argument, else the native build's."""
    global _library
    here = os.path.dirname(os.path.abspath(__file__))
    folder = argv[1] if len(argv) > 1 else os.path.join(here, "..", "build", "native", "bin")
    _library = ctypes.CDLL(os.path.join(folder, "libvlmcore.so"))
    return _library


# The memory modes, as bench/memory_mode.h has them for the C++ benchmarks. They are set for the
# whole process, so both sides of a comparison get the same kind of memory: warm, every block from
# the heap and nothing given back (a block the size of a page lands where an earlier one was);
# fresh, blocks of 1 MiB and more mapped on request and unmapped when freed. The library loaded by
# load_vlmcore is told the same: warm, its frame-buffer stores come from the heap too; fresh, large
# ones straight from the system, as it makes them by default (MKDebugSystemBlockThreshold).
MODES = ("warm", "fresh")
_M_TRIM_THRESHOLD, _M_MMAP_THRESHOLD, _M_MMAP_MAX = -1, -3, -4


def use_memory_mode(mode):
    libc = ctypes.CDLL(None)
    if mode == "warm":
        libc.mallopt(_M_MMAP_MAX, 0)
        libc.mallopt(_M_TRIM_THRESHOLD, 1 << 30)
    else:
        libc.mallopt(_M_MMAP_MAX, 1 << 16)
        libc.mallopt(_M_MMAP_THRESHOLD, 1 << 20)
        libc.mallopt(_M_TRIM_THRESHOLD, 1 << 20)
        libc.malloc_trim(0)
    # A build from before the hook has no system stores to move.
    if _library is not None and hasattr(_library, "MKDebugSystemBlockThreshold"):
        threshold = _library.MKDebugSystemBlockThreshold
        threshold.argtypes, threshold.restype = [ctypes.c_size_t], ctypes.c_size_t
        threshold(ctypes.c_size_t(-1).value if mode == "warm" else 0)  # SIZE_MAX: never; 0: the default


def print_ratios(title, ours, peers):
    """One line per mode: our time, each peer's, and the fastest peer's over ours (above 1: we
    are faster). ours and peers[name] map a mode to milliseconds."""
    print(title)
    for mode in MODES:
        if mode not in ours:
            continue
        cells = ["  %-5s vlmcore %8.2f ms" % (mode, ours[mode])]
        times = {name: t[mode] for name, t in peers.items() if mode in t}
        for name, ms in times.items():
            cells.append("%s %8.2f" % (name, ms))
        if times:
            fastest = min(times, key=times.get)
            cells.append("fastest peer/vlm %.2f (%s)" % (times[fastest] / ours[mode], fastest))
        print("  ".join(cells))
