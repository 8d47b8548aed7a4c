#!/usr/bin/env bash
# Runs a command with LC_ALL=LOCALE, which gives wine's programs the ANSI
# code page of that locale (ja_JP.UTF-8: 932, ka_GE.UTF-8: UTF-8). Fails
# when the system lacks the locale: wine 8 takes the code page from the
# name alone, but what another wine does then is not known.
# Usage: in_locale.sh LOCALE COMMAND [ARGUMENT]...
set -euo pipefail
locale=$1
shift
if LC_ALL=$locale locale 2>&1 >/dev/null | grep -q .; then
    echo "FAIL: the locale $locale is missing (scripts/test-windows generates it)"
    exit 1
fi
LC_ALL=$locale exec "$@"
