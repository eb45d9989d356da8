#!/usr/bin/env python3
"""compare.py: every benchmark of two builds, run turn about on the same machine.

    python3 bench/compare.py BASE_BIN NEW_BIN [--rounds N] [--filter REGEX] [--only PROGRAM]
                             [--env-base VAR=VALUE] [--env-new VAR=VALUE]

BASE_BIN and NEW_BIN are the bin folders of two native builds (say, main's and a branch's). Each
bench_* program found in both is run ROUNDS times on each side, alternating base and new, so that
the machine's drift and noise fall on both alike. The table gives each benchmark's median real
time on both sides and new / base: below 1 means the new build is faster. --env-new runs the new
side with a variable set (for instance VLM_CPU_MAX=portable to time the portable bodies against
the default dispatch of the same build: pass the same folder twice). The goal tables the programs
print are not repeated here; their exit status is ignored, since a goal missed on one run is what
this script measures over many.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile


def run_once(program, env_extra, bench_filter):
    env = dict(os.environ)
    env.update(env_extra)
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    try:
        cmd = [program, f"--benchmark_out={path}", "--benchmark_out_format=json"]
        if bench_filter:
            cmd.append(f"--benchmark_filter={bench_filter}")
        subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return {}
    finally:
        os.unlink(path)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    times = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        times[b["name"]] = b["real_time"] * scale.get(b.get("time_unit", "ns"), 1e-6)
    return times


def parse_env(pairs):
    env = {}
    for p in pairs or []:
        name, _, value = p.partition("=")
        env[name] = value
    return env


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("base")
    ap.add_argument("new")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--filter", default="")
    ap.add_argument("--only", action="append", help="a program name such as bench_convert (repeatable)")
    ap.add_argument("--env-base", action="append")
    ap.add_argument("--env-new", action="append")
    args = ap.parse_args()

    programs = sorted(n for n in os.listdir(args.new)
                      if n.startswith("bench_") and os.path.isfile(os.path.join(args.base, n)))
    if args.only:
        programs = [p for p in programs if p in args.only]
    if not programs:
        sys.exit("compare.py: no bench_* program in both folders")
    env_base, env_new = parse_env(args.env_base), parse_env(args.env_new)

    print(f"{'benchmark':44} {'base ms':>10} {'new ms':>10} {'new/base':>9}")
    worst = 0.0
    for prog in programs:
        base_runs, new_runs = {}, {}
        for _ in range(args.rounds):
            for side, folder, env in ((base_runs, args.base, env_base), (new_runs, args.new, env_new)):
                for name, t in run_once(os.path.join(folder, prog), env, args.filter).items():
                    side.setdefault(name, []).append(t)
        print(f"-- {prog}")
        for name in new_runs:
            if name not in base_runs:
                print(f"{name:44} {'-':>10} {statistics.median(new_runs[name]):10.3f} {'new':>9}")
                continue
            b, n = statistics.median(base_runs[name]), statistics.median(new_runs[name])
            ratio = n / b if b else float("nan")
            worst = max(worst, ratio)
            print(f"{name:44} {b:10.3f} {n:10.3f} {ratio:9.3f}")
    print(f"largest new/base: {worst:.3f}")


if __name__ == "__main__":
    main()
