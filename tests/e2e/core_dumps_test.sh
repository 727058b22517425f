#!/usr/bin/env bash
# Neither program leaves a core dump (they hold the config key and the decrypted configuration):
# each packaged program is started with core dumps allowed, in a throw-away install without a
# display, where it ends with a message on standard error. Standard error is a full pipe, so the
# program waits there, after its start; its core size limit is read from /proc/<pid>/limits then.
set -euo pipefail

build=${TAVELO_TEST_BUILD_DIR:?run through ctest}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-core-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$build/packaged/tavelo" "$build/packaged/tavelo-config" <<'PY'
import os, resource, shutil, subprocess, sys, time

work, programs = sys.argv[1], sys.argv[2:]
failures = 0


def fail(text):
    global failures
    failures += 1
    print(f"FAIL: {text}", file=sys.stderr)


def full_pipe():
    """A pipe whose buffer is full: the next write to it waits for a reader."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    for chunk in (b"x" * 4096, b"x"):
        try:
            while True:
                os.write(write_end, chunk)
        except BlockingIOError:
            pass
    os.set_blocking(write_end, True)
    return read_end, write_end


def allow_core_dumps():
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    try:
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


if resource.getrlimit(resource.RLIMIT_CORE)[1] == 0 and os.geteuid() != 0:
    print("core_dumps_test: core dumps cannot be allowed here (hard limit 0); nothing to test", file=sys.stderr)
    sys.exit(0)

for program in programs:
    name = os.path.basename(program)
    if not os.access(program, os.X_OK):
        fail(f"{program} has not been built")
        continue
    app = os.path.join(work, name)
    os.makedirs(os.path.join(app, "home"))
    shutil.copy(program, app)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(HOME=os.path.join(app, "home"), XDG_DATA_HOME=os.path.join(app, "home", "data"))
    read_end, write_end = full_pipe()
    process = subprocess.Popen([os.path.join(app, name)], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=write_end, preexec_fn=allow_core_dumps)
    os.close(write_end)
    # The program logs its failure, then waits to write it on standard error.
    logs = os.path.join(app, "log")
    for _ in range(300):
        texts = [open(os.path.join(logs, f), encoding="utf-8").read() for f in os.listdir(logs)] if os.path.isdir(logs) else []
        if any(" ERROR " in text for text in texts) or process.poll() is not None:
            break
        time.sleep(0.1)
    limits = open(f"/proc/{process.pid}/limits").read() if process.poll() is None else ""
    soft = [line.split()[4] for line in limits.splitlines() if line.startswith("Max core file size")]
    if process.poll() is not None:
        fail(f"{name} ended before its core size limit could be read (exit status {process.returncode})")
    elif soft != ["0"]:
        fail(f"{name} runs with a core size limit of {soft}; expected 0:\n{limits}")
    # Let it write and end.
    with os.fdopen(read_end, "rb") as pipe:
        message = pipe.read().lstrip(b"x").decode("utf-8", "replace")
    if process.wait(timeout=60) != 1:
        fail(f"{name} ended with {process.returncode}: {message}")

if failures:
    sys.exit(f"core_dumps_test: {failures} failure(s)")
print("core_dumps_test: all cases passed")
PY
