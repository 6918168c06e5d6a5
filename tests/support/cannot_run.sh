#!/usr/bin/env bash
# A test this machine cannot run: prints why and exits 77 (which ctest shows as skipped); in
# continuous integration (CI=true), where every test must run, it fails instead.
# Usage: cannot_run.sh REASON
echo "cannot run here: $1" >&2
[ "${CI:-}" = true ] && exit 1
exit 77
