#!/usr/bin/env bash
# Readies wine for the Windows tests: makes its prefix on first use (about
# 17 s) and keeps its server running. Without this, wine's background
# services would inherit ctest's output pipe and each test would wait for
# them (4-20 s a test, or for good).
set -euo pipefail
export WINEDEBUG=-all
# No offer to install wine's .NET and HTML engines on first start: the
# programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The first start makes the prefix; then the server is kept running, and
# one more start finds everything up.
wine cmd /c exit >/dev/null 2>&1 </dev/null
wineserver -p >/dev/null 2>&1 </dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null
