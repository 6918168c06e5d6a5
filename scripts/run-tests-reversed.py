#!/usr/bin/python3
"""Runs every QTest program of a build folder once more with its test functions in reverse
order, so that a case that leans on what an earlier case left behind shows up.

The programs are the ones ctest knows; a program is taken for a QTest program when it answers
-functions with its list of functions (so scripts and wrapped runs are left to ctest). Each runs
with the environment, working folder and time limit ctest gives it, the functions named on its
command line last first (QTest still runs initTestCase and cleanupTestCase around them).

Usage: run-tests-reversed.py BUILD_DIR [JOBS]
"""

import concurrent.futures
import json
import os
import subprocess
import sys


def ctest_tests(build):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    for test in json.loads(listing).get("tests", []):
        command = test.get("command")
        if not command:
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        for entry in properties.get("ENVIRONMENT", []):
            name, _, value = entry.partition("=")
            env[name] = value
        yield {
            "name": test["name"],
            "command": command,
            "env": env,
            "cwd": properties.get("WORKING_DIRECTORY", build),
            "timeout": float(properties.get("TIMEOUT", 1500)),
        }


def functions_of(test):
    """The program's test functions, or None when it is no QTest program."""
    try:
        answer = subprocess.run(test["command"] + ["-functions"], cwd=test["cwd"], env=test["env"],
                                capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    lines = [line.strip() for line in answer.stdout.splitlines() if line.strip()]
    if answer.returncode != 0 or not lines or not all(line.endswith("()") for line in lines):
        return None
    return [line[:-2] for line in lines]


def run_reversed(test):
    functions = functions_of(test)
    if functions is None:
        return test["name"], None, ""
    try:
        result = subprocess.run(test["command"] + list(reversed(functions)), cwd=test["cwd"],
                                env=test["env"], capture_output=True, text=True,
                                timeout=test["timeout"])
        return test["name"], result.returncode, result.stdout + result.stderr
    except subprocess.TimeoutExpired as timeout:
        output = timeout.stdout or ""
        if isinstance(output, bytes):
            output = output.decode(errors="replace")
        return test["name"], "timeout", output


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 1
    seen = set()
    tests = []
    for test in ctest_tests(build):
        key = tuple(test["command"])
        if key in seen:
            continue
        seen.add(key)
        tests.append(test)

    failed = []
    ran = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, outcome, output in pool.map(run_reversed, tests):
            if outcome is None:
                continue
            ran += 1
            if outcome == 0:
                print(f"reversed: {name} passed", flush=True)
            else:
                failed.append(name)
                print(f"reversed: {name} FAILED ({outcome})\n{output}", flush=True)
    print(f"reversed: {ran} test programs run with their cases in reverse order, {len(failed)} failed")
    if ran == 0:
        sys.exit("reversed: no test program found")
    if failed:
        sys.exit("reversed: failed: " + " ".join(failed))


if __name__ == "__main__":
    main()
