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


def load_vlmcore(argv):
    """libvlmcore.so from the folder given as the first argument, else the native build's."""
    here = os.path.dirname(os.path.abspath(__file__))
    folder = argv[1] if len(argv) > 1 else os.path.join(here, "..", "build", "native", "bin")
    return ctypes.CDLL(os.path.join(folder, "libvlmcore.so"))
